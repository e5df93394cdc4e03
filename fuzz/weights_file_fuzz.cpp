// libFuzzer target for the natural voice's safetensors files: the input is
// written to a file and opened as the model's weights file and as a voice
// file, as an installation or a user can put either in place. Besides not
// crashing, it checks what must always hold: every refusal is an
// orvik::Error; every entry's data lies inside the file's data area; a
// tensor of a float dtype reads whole under its own shape (each value read)
// and another shape is refused.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "speech-model/tts_model/voice_state.h"
#include "speech-model/weights/safetensors.h"

using namespace orvik;
using namespace orvik::speech;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One file per fuzzing process, removed when it ends.
struct Scratch {
    std::filesystem::path folder;
    std::filesystem::path file;
    Scratch() {
        char name[] = "/tmp/orvik-weights-fuzz-XXXXXX";
        check(::mkdtemp(name) != nullptr);
        folder = name;
        file = folder / "input.safetensors";
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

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
        } catch (const Error&) {
            check(!is_float(entry.dtype));
        }
        Shape other = entry.shape;
        other.push_back(2);
        try {
            file->tensor(name, other);
            check(false);
        } catch (const Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    write_input(scratch.file, data, size);
    read_weights(scratch.file, size);
    try {
        const VoiceState voice = read_voice_state(scratch.file);
        check(!voice.modules.empty());
    } catch (const Error&) {
    }
    return 0;
}
