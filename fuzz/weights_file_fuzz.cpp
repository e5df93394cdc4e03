// libFuzzer target for the natural voice's safetensors files: the input is
// written to a file and opened as the model's weights file and as a voice
// file, as an installation or a user can put either in place. Besides not
// crashing, it checks what must always hold: every refusal is an
// orvik::Error; every entry's data lies inside the file's data area; a
// tensor of a float dtype reads whole under its own shape (each value read),
// also at its stored width (the same values once widened), and another shape
// is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "speech-model/tts_model/voice_state.h"
#include "speech-model/weights/safetensors.h"
#include "fuzz_support.h"

using namespace orvik;
using namespace orvik::speech;

namespace {

using fuzz::check;

bool is_float(std::string_view dtype) { return dtype == "F32" || dtype == "F16" || dtype == "BF16"; }

void read_weights(const std::filesystem::path& path, std::size_t file_size) {
    std::shared_ptr<const WeightFile> file;
    try {
        file = WeightFile::open(path);
    } catch (const Error&) {
        return;
    }
    for (const auto& [name, entry] : file->entries()) {
        check(entry.begin <= entry.end && entry.end <= file_size);
        check(file->contains(name));
        try {
            const Tensor t = file->tensor(name, entry.shape);
            check(is_float(entry.dtype) && t.shape() == entry.shape);
            float sum = 0;
            const float* values = t.data();
            for (std::int64_t i = 0; i < t.numel(); ++i) sum += values[i];
            (void)sum;
            // At the stored width: the same values, bit for bit, once widened.
            const Tensor s = file->stored(name, entry.shape);
            check(s.shape() == entry.shape && (s.dtype() == DType::F32) == (entry.dtype == "F32"));
            const std::vector<float> widened = s.to_vector();
            // An empty tensor may have no storage at all: nothing to compare.
            check(widened.size() == static_cast<std::size_t>(t.numel()) &&
                  (widened.empty() || std::memcmp(widened.data(), values, widened.size() * sizeof(float)) == 0));
        } catch (const Error&) {
            check(!is_float(entry.dtype));
        }
        Shape other = entry.shape;
        other.push_back(2);
        for (const bool stored : {false, true}) {
            try {
                stored ? file->stored(name, other) : file->tensor(name, other);
                check(false);
            } catch (const Error&) {}
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch("weights-fuzz");
    const std::filesystem::path file = scratch.path() / "input.safetensors";
    fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
    read_weights(file, size);
    try {
        const VoiceState voice = read_voice_state(file);
        check(!voice.modules.empty());
    } catch (const Error&) {
    }
    return 0;
}
