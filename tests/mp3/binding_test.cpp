// Loading and binding the MP3 encoder library, and encode_mp3 through the
// headless tool.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/audiobook/mp3_encoder.h"
#include "json/reader.h"
#include "morvane_lame.h"
#include "support/file_helpers.h"
#include "support/mp3_frames.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

using audiobook::bind_mp3_encoder;

// Three ways of failing must be told apart by their text: a library of another version, one that
// lacks a function, and a file that can't be loaded. The second must also name the function it
// lacks, ml_flush.
TEST(Mp3Binding, RefusesOtherVersionsAndIncompleteLibraries) {
    EXPECT_EQ(error_of([] { bind_mp3_encoder(FAKE_LAME_VERSION2); }), audiobook::kMp3WrongVersionText);
    const std::string partial = error_of([] { bind_mp3_encoder(FAKE_LAME_PARTIAL); });
    EXPECT_TRUE(partial.starts_with("The MP3 encoder isn't the right one: ")) << partial;
    EXPECT_NE(partial.find("ml_flush"), std::string::npos) << partial;
    const std::string missing = error_of([] { bind_mp3_encoder("/nonexistent/libmorvane_lame.so"); });
    EXPECT_TRUE(missing.starts_with("Couldn't load the MP3 encoder: ")) << missing;
}

// Equality of the two results shows that the second call hands out the encoder already loaded
// instead of binding it again.
TEST(Mp3Binding, LoadsOnceFromTheBuildTree) {
    auto first = audiobook::load_mp3_encoder();
    auto second = audiobook::load_mp3_encoder();
    EXPECT_EQ(first, second);
    // The call goes through the bound function itself. An input rate of 0 must give a null handle,
    // which is also what lies behind the start failure expected of encode_mp3 at the end.
    EXPECT_EQ(first->ml_open(0, 44100, 96), nullptr);
}

std::string pcm_json(const std::string& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Without the cast a byte such as 0xFF could come out as -1 where char is signed; the
        // command expects numbers from 0 to 255.
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out + "]";
}

// The stream of ml_open(rate, 44100, 96), one encode and one flush.
std::string direct_stream(const std::string& pcm_bytes, std::uint32_t rate) {
    // The division drops an odd last byte, so 24001 bytes still give 12000 samples and a single
    // byte gives none.
    std::vector<std::int16_t> samples(pcm_bytes.size() / 2);
    // An empty vector may have a null data pointer; reserving room for one sample gives the copy
    // and the encoder real storage even when there are no samples.
    samples.reserve(1);
    std::memcpy(samples.data(), pcm_bytes.data(), samples.size() * 2);
    Mp3EncoderHandle* h = ml_open(rate, 44100, 96);
    std::string out(3 * samples.size() + 7200, '\0');
    int n = ml_encode(h, samples.data(), static_cast<int>(samples.size()), reinterpret_cast<std::uint8_t*>(out.data()),
                      static_cast<int>(out.size()));
    std::string flush(7200, '\0');
    int f = ml_flush(h, reinterpret_cast<std::uint8_t*>(flush.data()), 7200);
    ml_close(h);
    // Both buffers are larger than what gets written, so each is cut to the number of bytes its
    // call returned before the two are joined.
    return out.substr(0, n) + flush.substr(0, f);
}

TEST(EncodeMp3, MatchesTheLibraryAtEveryRate) {
    TempHome home;
    std::string pcm;
    for (int i = 0; i < 12000; ++i) {
        // The values run from -10000 to 9999 and so fit 16 bits. Each is stored low byte first:
        // the first, -10000, is 0xD8F0 and goes in as F0, then D8.
        const auto v = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
        pcm += static_cast<char>(v & 0xFF);
        pcm += static_cast<char>((v >> 8) & 0xFF);
    }
    // The last three rows cover input that isn't whole samples: an odd extra byte, nothing at all,
    // and half a sample. Each must still give the same stream as the library called directly.
    struct Case {
        std::string pcm;
        std::uint32_t rate;
    } cases[] = {{pcm, 24000}, {pcm, 22050}, {pcm, 44100}, {pcm + "\x05", 24000}, {"", 24000}, {"\x01", 24000}};
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each request writes its sound to a file of its own, and the answer itself only reports
        // the size under "raw".
        requests.push_back(R"({"cmd":"encode_mp3","args":{"pcm":)" + pcm_json(cases[i].pcm) +
                           R"(,"sampleRate":)" + std::to_string(cases[i].rate) + R"(},"answerFile":")" +
                           (home.home() / ("out" + std::to_string(i))).string() + R"("})");
    }
    // The three requests that must fail come after the good ones, so their answers start at index
    // n below: a value too large for a byte, a missing rate, and a rate that parses but that the
    // encoder refuses.
    requests.push_back(R"({"cmd":"encode_mp3","args":{"pcm":[1,256],"sampleRate":24000}})");
    requests.push_back(R"({"cmd":"encode_mp3","args":{"pcm":[1,2]}})");
    requests.push_back(R"({"cmd":"encode_mp3","args":{"pcm":[1,2],"sampleRate":0}})");
    const auto answers = invoke_batch(requests);
    // The loops below index the answers by request, so a short batch has to stop the test here.
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string mp3 = read_text(home.home() / ("out" + std::to_string(i)));
        const std::string expected = direct_stream(cases[i].pcm, cases[i].rate);
        EXPECT_EQ(answers[i], json::parse(R"({"raw":)" + std::to_string(expected.size()) + "}")) << i;
        EXPECT_EQ(mp3, expected) << i;
        auto frames = mp3_frames(mp3);
        ASSERT_TRUE(frames) << i;
        for (const auto& f : *frames) {
            EXPECT_EQ(f.sample_rate, 44100u);
            EXPECT_EQ(f.kbps, 96u);
        }
    }
    // The comparison above would also hold if both streams were empty, so the first one is checked
    // to have content.
    EXPECT_FALSE(read_text(home.home() / "out0").empty());
    const auto err = [&](std::size_t i) { return answers[i].find("err") ? answers[i].find("err")->as_string() : ""; };
    const std::size_t n = std::size(cases);
    EXPECT_TRUE(err(n).starts_with("invalid args `pcm` for command `encode_mp3`")) << err(n);
    EXPECT_TRUE(err(n + 1).starts_with("invalid args `sampleRate` for command `encode_mp3`")) << err(n + 1);
    EXPECT_EQ(err(n + 2), audiobook::kMp3StartFailedText);
}

}  // namespace
}  // namespace orvik::testing
