// libFuzzer target for the audio that commands take: the narration of a
// video (a raw body of Speech PCM with its "x-rate" header), the PCM of
// encode_mp3 with its sample rate, and the PCM an audiobook's WAV file
// receives. The input's first line (at most 32 bytes, without its line
// break) is the rate header's text; the rest is the body.
//
// Besides not crashing, it checks what must always hold: every refusal is an
// orvik::Error; the narration takes exactly a body of whole samples with a
// rate of digits; PCM turned into samples and back is the body without a
// last odd byte; a WAV file written in pieces of the body is the header for
// its size followed by the body.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/audiobook/audio_writer.h"
#include "commands/audiobook/mp3_encoder.h"
#include "commands/speech/conventions.h"
#include "commands/video/video_export.h"
#include "fuzz_support.h"

using namespace orvik;

namespace {

using fuzz::check;

// The narration's temporary files and the WAV file go to a folder of the
// fuzzing process.
struct Scratch {
    fuzz::ScratchFolder folder{"audio-fuzz"};
    std::filesystem::path wav = folder.path() / "book.wav";
    bool mp3 = false;
    Scratch() {
        check(::setenv("TMPDIR", folder.path().c_str(), 1) == 0);
        try {
            audiobook::load_mp3_encoder();
            mp3 = true;
        } catch (const Error& e) {
            std::fprintf(stderr, "the MP3 encoder is not tried: %s\n", e.what());
        }
    }
};

// What the "x-rate" header must be: optional "+", then only digits, within
// 32 bits.
bool plain_rate(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    std::uint32_t rate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    return error == std::errc() && end == text.data() + text.size();
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void narration(std::string_view rate, std::string_view body) {
    bool taken = false;
    try {
        video::video_encode_audio(body, rate);
        taken = true;
    } catch (const Error&) {
    }
    check(taken == (plain_rate(rate) && body.size() % 2 == 0));
    video::video_encode_cancel();
}

void samples(std::string_view body) {
    const std::vector<std::int16_t> values = speech::pcm16_samples(body);
    check(values.size() == body.size() / 2);
    check(speech::pcm16_bytes(values) == body.substr(0, body.size() - body.size() % 2));
}

void wav_file(const std::filesystem::path& path, std::string_view body) {
    auto writer = audiobook::AudioWriter::open(path.string(), nullptr);
    // In pieces of 1, 2, 3 ... bytes, as the audiobook's speech arrives.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < body.size(); ++piece) {
        const std::size_t n = std::min(piece, body.size() - at);
        writer->write(body.substr(at, n));
        at += n;
    }
    writer->finish();
    check(file_bytes(path) == audiobook::AudioWriter::wav_header(body.size()) + std::string(body));
}

void mp3(std::string_view rate, std::string_view body) {
    std::uint32_t sample_rate = 0;
    if (rate.starts_with('+')) rate.remove_prefix(1);
    std::from_chars(rate.data(), rate.data() + rate.size(), sample_rate);
    try {
        const std::span<const std::uint8_t> pcm(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        audiobook::encode_mp3(pcm, sample_rate);
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.substr(0, 33).find('\n');
    // The rate and the body each in a block of its own, so that reading
    // past the rate's end is not a read of the body.
    const fuzz::ExactBlock rate_block(line_end == std::string_view::npos ? std::string_view()
                                                                         : input.substr(0, line_end));
    const fuzz::ExactBlock body_block(line_end == std::string_view::npos ? input : input.substr(line_end + 1));
    const std::string_view rate = rate_block.view();
    const std::string_view body = body_block.view();
    narration(rate, body);
    samples(body);
    wav_file(scratch.wav, body);
    if (scratch.mp3) mp3(rate, body);
    return 0;
}
