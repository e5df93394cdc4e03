// The MP3 encoder library's C interface, called directly.
#include "morvane_lame.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_helpers.h"
#include "support/mp3_frames.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

std::vector<std::int16_t> tone(std::size_t samples, std::uint32_t rate) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<std::int16_t>(8000.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
    return out;
}

// Encodes the samples in one call and flushes; the stream as bytes.
std::string encode_all(Mp3EncoderHandle* h, const std::vector<std::int16_t>& pcm) {
    // LAME's documented worst case is 1.25 bytes per sample plus 7200. Going from 24 kHz to 44.1
    // kHz turns one input sample into 1.8375, which needs about 2.3 bytes, so a factor of 3 leaves
    // room.
    std::string out(3 * pcm.size() + 7200, '\0');
    const int n = ml_encode(h, pcm.data(), static_cast<int>(pcm.size()), reinterpret_cast<std::uint8_t*>(out.data()),
                            static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    std::string flush(7200, '\0');
    // The encoder holds back samples that do not yet fill a frame, and the flush writes them out.
    // The handle stays open; closing it is left to the caller.
    const int f = ml_flush(h, reinterpret_cast<std::uint8_t*>(flush.data()), 7200);
    EXPECT_GE(f, 0);
    // A failed call returns -1, and the EXPECT above lets the test go on. Without the clamp to 0,
    // -1 would become a huge count and the whole zero-filled buffer would join the stream.
    return out.substr(0, static_cast<std::size_t>(std::max(n, 0))) + flush.substr(0, static_cast<std::size_t>(std::max(f, 0)));
}

TEST(Mp3Library, VersionIsOne) { EXPECT_EQ(ml_version(), 1); }

TEST(Mp3Library, BitRateRuleAndFirstFrameHeaders) {
    // Six rates are kept as asked; the others fall back to 192, even 224, which is a regular MP3
    // rate. The last request, 4000000000, does not fit a signed 32-bit integer.
    struct Case {
        std::uint32_t requested, used;
    } cases[] = {{64, 64},   {96, 96},   {128, 128}, {160, 160}, {192, 192}, {256, 256},
                 {320, 320}, {224, 192}, {288, 192}, {100, 192}, {0, 192},   {4000000000u, 192}};
    const auto pcm = tone(24000, 24000);
    for (const auto& c : cases) {
        Mp3EncoderHandle* h = ml_open(24000, 44100, c.requested);
        ASSERT_NE(h, nullptr) << c.requested;
        const std::string mp3 = encode_all(h, pcm);
        // Closed before the assertions, since a failing ASSERT leaves the test at once and would
        // leak the handle.
        ml_close(h);
        auto frames = mp3_frames(mp3);
        ASSERT_TRUE(frames && !frames->empty()) << c.requested;
        // Checking each frame, not just the first, shows that the bit rate stays constant through
        // the stream.
        for (const auto& f : *frames) {
            EXPECT_EQ(f.kbps, c.used) << c.requested;
            EXPECT_EQ(f.sample_rate, 44100u);
            EXPECT_TRUE(f.mono);
        }
    }
}

TEST(Mp3Library, SampleRates) {
    // An input rate of 0 and an output rate that MPEG audio does not have both give a null handle.
    EXPECT_EQ(ml_open(0, 44100, 192), nullptr);
    EXPECT_EQ(ml_open(24000, 12345, 192), nullptr);
    // An output rate of 0 lets LAME choose; for 24 kHz input it keeps 24 kHz (MPEG-2).
    Mp3EncoderHandle* h = ml_open(24000, 0, 64);
    ASSERT_NE(h, nullptr);
    auto frames = mp3_frames(encode_all(h, tone(24000, 24000)));
    ml_close(h);
    ASSERT_TRUE(frames && !frames->empty());
    EXPECT_EQ(frames->front().sample_rate, 24000u);
}

TEST(Mp3Library, RefusesBadArguments) {
    Mp3EncoderHandle* h = ml_open(24000, 44100, 96);
    ASSERT_NE(h, nullptr);
    std::int16_t pcm[1152] = {};
    std::uint8_t out[8192];
    // Each call breaks one argument and leaves the others valid, so a -1 can be traced to that
    // argument.
    EXPECT_EQ(ml_encode(nullptr, pcm, 1152, out, sizeof out), -1);
    EXPECT_EQ(ml_encode(h, nullptr, 1152, out, sizeof out), -1);
    EXPECT_EQ(ml_encode(h, pcm, 1152, nullptr, sizeof out), -1);
    EXPECT_EQ(ml_encode(h, pcm, -1, out, sizeof out), -1);
    EXPECT_EQ(ml_encode(h, pcm, 1152, out, -1), -1);
    // A size of 0 means "unlimited" to LAME; the library refuses it instead.
    EXPECT_EQ(ml_encode(h, pcm, 1152, out, 0), -1);
    // No samples is valid input: the result is 0 bytes written, not the error -1.
    EXPECT_EQ(ml_encode(h, pcm, 0, out, sizeof out), 0);
    // Too small a buffer is LAME's failure, collapsed into -1; the handle stays usable.
    for (int i = 0; i < 20; ++i) ml_encode(h, pcm, 1152, out, sizeof out);
    // The 20 calls before it feed 23040 samples, so the encoder is past its start-up delay and has
    // frames to write, which one byte cannot hold.
    EXPECT_EQ(ml_encode(h, pcm, 1152, out, 1), -1);
    EXPECT_EQ(ml_flush(nullptr, out, sizeof out), -1);
    EXPECT_EQ(ml_flush(h, nullptr, sizeof out), -1);
    EXPECT_EQ(ml_flush(h, out, -1), -1);
    EXPECT_EQ(ml_flush(h, out, 0), -1);
    EXPECT_GE(ml_flush(h, out, sizeof out), 0);
    ml_close(h);
    // Closing null must do nothing; a crash here would fail the test.
    ml_close(nullptr);
}

TEST(Mp3Library, OutputSizesOfKnownInput) {
    // Ten seconds at 24 kHz resampled to 44.1 kHz at 192 kbit/s: whole frames
    // of 626 or 627 bytes, about 44100 × 10 / 1152 of them.
    Mp3EncoderHandle* h = ml_open(24000, 44100, 192);
    ASSERT_NE(h, nullptr);
    const std::string mp3 = encode_all(h, tone(240000, 24000));
    ml_close(h);
    auto frames = mp3_frames(mp3);
    ASSERT_TRUE(frames);
    // 441000 / 1152 is about 382.8; the range leaves room for the encoder's delay and the padding
    // of the last frame.
    EXPECT_GE(frames->size(), 380u);
    EXPECT_LE(frames->size(), 384u);
    // A frame takes 144 × 192000 / 44100 = 626.9 bytes, so frames of 626 bytes are mixed with
    // padded ones of 627.
    for (const auto& f : *frames) EXPECT_TRUE(f.size == 626 || f.size == 627) << f.size;

    // Encoding in pieces gives the same stream as one call.
    h = ml_open(24000, 44100, 192);
    const auto pcm = tone(240000, 24000);
    std::string pieces;
    std::vector<std::uint8_t> out(3 * 1000 + 7200);
    // 240000 is a multiple of 1000, so the last piece is full and the fixed count never reads past
    // the end. 1000 is not a multiple of 1152, so the encoder must carry part of a frame from call
    // to call.
    for (std::size_t i = 0; i < pcm.size(); i += 1000) {
        const int n = ml_encode(h, pcm.data() + i, 1000, out.data(), static_cast<int>(out.size()));
        ASSERT_GE(n, 0);
        pieces.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    }
    const int f = ml_flush(h, out.data(), 7200);
    pieces.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(f));
    ml_close(h);
    EXPECT_EQ(pieces, mp3);
}

TEST(Mp3Library, FfprobeDecodesTheStream) {
    TempDir dir;
    Mp3EncoderHandle* h = ml_open(24000, 44100, 128);
    ASSERT_NE(h, nullptr);
    const auto file = dir.path() / "tone.mp3";
    write_text(file, encode_all(h, tone(48000, 24000)));
    ml_close(h);
    // The wrappers are turned off so that the output is plain key=value lines, which the searches
    // below match.
    const ProcessResult probe =
        run_process("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate",
                                "-of", "default=noprint_wrappers=1", file.string()});
    ASSERT_EQ(probe.exit_status, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=mp3"), std::string::npos) << probe.out;
    // The output rate given to ml_open, not the 24000 Hz of the samples.
    EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("channels=1"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("bit_rate=128000"), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace orvik::testing
