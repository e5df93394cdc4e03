// libFuzzer target for tokenizer files: the bytes after the first are read
// as a tokenizer JSON document, and a file that loads encodes a short text,
// repeated so that steps whose cost grows with the text show it, and a few
// fixed texts. Besides not crashing, it checks that every refusal is an
// orvik::Error and that encoding one text twice gives the same ids. Run it with a -timeout: a file that
// makes encoding stall is a finding too.
//
// The first byte: its low six bits are the length of the text (taken from
// the end of the input), its high two bits choose how often the text is
// repeated (1, 32, 1024 or 32768 times).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fuzz_support.h"
#include "speech-model/text/tokenizer.h"

using namespace orvik;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t text_length = std::min<std::size_t>(data[0] & 63, input.size());
    const std::size_t repeats = std::size_t{1} << (5 * (data[0] >> 6));
    // Each part in a block of its own, so that reading past the file's end
    // is not a read of the text.
    const fuzz::ExactBlock file_block(input.substr(0, input.size() - text_length));
    const std::string_view file = file_block.view();
    std::string text;
    for (std::size_t i = 0; i < repeats; ++i) text += input.substr(input.size() - text_length);

    std::optional<speech::Tokenizer> tokenizer;
    try {
        tokenizer.emplace(speech::Tokenizer::from_json(file));
    } catch (const Error&) {
        return 0;
    }
    check(tokenizer->vocab_size() > 0);
    // The input's text, then a few fixed ones: words with numbers and an
    // accent, runs of white space, an added token's look, ill-formed UTF-8.
    for (const std::string_view given : {std::string_view(text), std::string_view("Hello, world! 123 \xC3\xA9"),
                                         std::string_view("  two  spaces\tand\na line  "),
                                         std::string_view("<s>[X] <unk>"), std::string_view("\xFF\xC3 cut \xE2\x82")}) {
        const fuzz::ExactBlock sample_block(given);
        const std::string_view sample = sample_block.view();
        std::vector<std::uint32_t> first;
        bool encoded = false;
        try {
            first = tokenizer->encode(sample);
            encoded = true;
        } catch (const Error&) {
        }
        if (encoded) check(tokenizer->encode(sample) == first);
    }
    return 0;
}
