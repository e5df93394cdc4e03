// libFuzzer target for the fast voices' pronouncing dictionary
// ("cmudict.dict", which an installation puts in place): the input is read
// as the dictionary, and the dictionary then pronounces the input's own
// words (its first 512 bytes, as text to speak) and a fixed sentence with
// numbers and marks. Besides not crashing, it checks what must always hold:
// the phoneme text of UTF-8 text is UTF-8, and pronouncing a text twice
// gives the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "commands/fast_g2p/g2p.h"
#include "fuzz_support.h"

using namespace orvik;
using namespace orvik::fast_g2p;

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const PronunciationDictionary dictionary = parse_pronunciation_dict(input);
    for (const auto& [word, phonemes] : dictionary.entries) check(!word.empty() && !phonemes.empty());
    const std::string own = utf8_lossy(input.substr(0, std::min<std::size_t>(input.size(), 512)));
    for (const std::string_view given :
         {std::string_view(own),
          std::string_view("Hello, world! It's 21st of May; $5.50 at 10:30? Read reading reads.")}) {
        const fuzz::ExactBlock text_block(given);
        const std::string_view text = text_block.view();
        const std::string phonemes = text_to_phonemes(dictionary, text);
        check(is_valid_utf8(phonemes));
        check(text_to_phonemes(dictionary, text) == phonemes);
        spoken_words(text);
    }
    return 0;
}
