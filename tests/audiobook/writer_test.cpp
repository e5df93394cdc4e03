// The WAV and MP3 audio file writers.
#include "commands/audiobook/audio_writer.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/speech/conventions.h"
#include "morvane_lame.h"
#include "support/file_helpers.h"
#include "support/mp3_frames.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

using audiobook::AudioWriter;
namespace fs = std::filesystem;

// Reads four bytes as a little-endian number, starting from the highest byte so that each shift
// makes room for the next lower one. The cast to unsigned char matters: where char is signed, a
// byte such as 0xBB would otherwise sign-extend and set all the higher bits. The caller must know
// that offset + 4 lies within the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

TEST(WavWriter, HeaderSizesFollowTheData) {
    TempDir dir;
    struct Case {
        // The RIFF size counts everything after its own eight bytes, so it is 36 more than the
        // data: 48000 gives 48036. The odd length 7 gives 43, with no padding byte added.
        std::size_t bytes;
        std::uint32_t riff, data;
    } cases[] = {{0, 36, 0}, {48000, 48036, 48000}, {7, 43, 7}, {20000, 20036, 20000}};
    for (const auto& c : cases) {
        const fs::path file = dir.path() / "deep" / "er" / (std::to_string(c.bytes) + ".wav");
        auto writer = AudioWriter::open(file.string(), nullptr);
        // Several writes, across the write buffer's size.
        std::string pcm(c.bytes, '\x11');
        // The split falls at a third, so 20000 bytes go out as 6666 and 13334, and the case of 0
        // makes two empty writes.
        writer->write(std::string_view(pcm).substr(0, c.bytes / 3));
        writer->write(std::string_view(pcm).substr(c.bytes / 3));
        writer->finish();
        const std::string content = read_text(file);
        ASSERT_EQ(content.size(), 44 + c.bytes);
        EXPECT_EQ(content.substr(0, 44), AudioWriter::wav_header(c.bytes));
        EXPECT_EQ(u32_at(content, 4), c.riff);
        EXPECT_EQ(u32_at(content, 40), c.data);
        EXPECT_EQ(content.substr(44), pcm);
    }
}

TEST(WavWriter, CanonicalHeaderAndClampedSizes) {
    const std::string h = AudioWriter::wav_header(0);
    // The length 44 is passed because the literal holds zero bytes, at the first of which a plain
    // conversion would stop. Read little-endian, c0 5d is 24000 samples a second and 80 bb is
    // 48000 bytes a second, for one channel of 16 bits.
    EXPECT_EQ(h, std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\xc0\x5d\0\0\x80\xbb\0\0\x02\0\x10\0data\0\0\0\0", 44));
    const std::string big = AudioWriter::wav_header(5'000'000'000ull);
    // The data size stops at 4294967295 - 36, so that the RIFF size, 36 larger, still fits in 32
    // bits.
    EXPECT_EQ(u32_at(big, 40), 4294967259u);
    EXPECT_EQ(u32_at(big, 4), 4294967295u);
}

TEST(WavWriter, ReleasedUnfinishedKeepsTheOpenHeader) {
    TempDir dir;
    const fs::path file = dir.path() / "a.wav";
    {
        // Leaving the block destroys the writer without finish(). The 100 bytes must still reach
        // the file, but the header keeps the sizes it was opened with.
        auto writer = AudioWriter::open(file.string(), nullptr);
        writer->write(std::string(100, '\1'));
    }
    const std::string content = read_text(file);
    ASSERT_EQ(content.size(), 144u);
    EXPECT_EQ(content.substr(0, 44), AudioWriter::wav_header(0));
}

TEST(WavWriter, AFailedWriteLeavesTheFileAsCounted) {
    // The file system fills up during one write (a file size limit: the
    // write stores what fits, then fails); once there is room again the
    // writer goes on, and the file holds exactly the pieces that succeeded.
    struct Case {
        std::size_t piece;    // bytes of each write
        std::size_t failing;  // index of the write that meets the full disk
        rlim_t room;          // the file's size limit during that write
    } cases[] = {
        {48000, 1, 44 + 48000 + 24000},  // written directly, cut half-way
        {10000, 1, 44 + 10000 + 5000},
        {3000, 2, 4000},  // the write buffer going out, cut half-way
        {3000, 2, 44},
        {3000, 2, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir.path() / (std::to_string(c.piece) + "-" + std::to_string(c.room) + ".wav");
        auto writer = AudioWriter::open(file.string(), nullptr);
        std::string expected;
        // Runs two writes past the failing one, to show that the writer recovers and puts the
        // later pieces in the right place.
        for (std::size_t i = 0; i < c.failing + 3; ++i) {
            // Each piece has its own letter, so a lost, repeated or half-kept piece shows in the
            // comparison.
            const std::string pcm(c.piece, static_cast<char>('a' + i));
            if (i == c.failing) {
                // The limit lasts only for this block, and the continue ends it before the next
                // write.
                FileSizeLimit full(c.room);
                EXPECT_EQ(error_of([&] { writer->write(pcm); }), "Couldn't write the audiobook: " + os_error_text(EFBIG));
                continue;
            }
            writer->write(pcm);
            expected += pcm;
        }
        writer->finish();
        // The header must count the successful pieces only: in the first case pieces 0, 2 and 3,
        // which is 144000 bytes.
        EXPECT_EQ(read_text(file), AudioWriter::wav_header(expected.size()) + expected) << file;
    }
}

TEST(AudioWriter, CreateFailureNamesThePath) {
    TempDir dir;
    // A plain file stands where the path needs a folder, which makes the system answer ENOTDIR,
    // number 20.
    write_text(dir.path() / "file", "x");
    const std::string path = (dir.path() / "file" / "a.wav").string();
    EXPECT_EQ(error_of([&] { AudioWriter::open(path, nullptr); }), "Couldn't create " + path + ": Not a directory (os error 20)");
}

TEST(Mp3Writer, FileIsTheLibraryStream) {
    TempDir dir;
    auto library = audiobook::load_mp3_encoder();
    std::string pcm;
    for (int i = 0; i < 30000; ++i) {
        pcm += static_cast<char>(i * 7);
        pcm += static_cast<char>((i * 13) % 64);
    }
    const fs::path file = dir.path() / "a.mp3";
    auto writer = AudioWriter::open(file.string(), library);
    writer->write(std::string_view(pcm).substr(0, 20001));  // an odd byte: the whole samples only
    // Sample 10000 is lost between the two writes: its first byte was the odd one dropped above,
    // and its second is skipped here. This write therefore starts cleanly on sample 10001.
    writer->write(std::string_view(pcm).substr(20002));
    writer->finish();

    // The same samples straight through the library.
    auto samples = speech::pcm16_samples(pcm);
    samples.erase(samples.begin() + 10000);
    Mp3EncoderHandle* h = ml_open(24000, 44100, 192);
    std::string expected(3 * samples.size() + 14400, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(expected.data());
    // Encodes in two calls split at sample 10000, as the writer was fed. The room given is 3 bytes
    // a sample plus 7200, here 37200.
    int n = ml_encode(h, samples.data(), 10000, out, 37200);
    n += ml_encode(h, samples.data() + 10000, static_cast<int>(samples.size() - 10000), out + n, 3 * 20000 + 7200);
    n += ml_flush(h, out + n, 7200);
    ml_close(h);
    expected.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(read_text(file), expected);
    auto frames = mp3_frames(expected);
    ASSERT_TRUE(frames && !frames->empty());
    EXPECT_EQ(frames->front().kbps, 192u);
    EXPECT_EQ(frames->front().sample_rate, 44100u);
}

TEST(Mp3Writer, AFailedWriteLeavesTheOtherCallsStream) {
    TempDir dir;
    auto library = audiobook::load_mp3_encoder();
    std::string pcm;
    for (int i = 0; i < 48000; ++i) {
        pcm += static_cast<char>(i * 7);
        pcm += static_cast<char>((i * 13) % 64);
    }
    const fs::path file = dir.path() / "a.mp3";
    auto writer = AudioWriter::open(file.string(), library);
    writer->write(pcm);
    {
        // The disk fills up 1000 bytes into the next write.
        FileSizeLimit full(fs::file_size(file) + 1000);
        EXPECT_EQ(error_of([&] { writer->write(pcm); }), "Couldn't write the audiobook: " + os_error_text(EFBIG));
    }
    writer->write(pcm);
    writer->finish();

    // The file is the library's stream without the failed call's bytes:
    // nothing of them is left, and nothing is written twice.
    const auto samples = speech::pcm16_samples(pcm);
    const int count = static_cast<int>(samples.size());
    Mp3EncoderHandle* h = ml_open(24000, 44100, 192);
    std::string out(3 * samples.size() + 7200, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    std::string expected;
    for (int call = 0; call < 3; ++call) {
        const int n = ml_encode(h, samples.data(), count, bytes, static_cast<int>(out.size()));
        ASSERT_GE(n, 0);
        // The encoder carries state from call to call, so the failed call's samples must be
        // encoded here too. Only its output is dropped.
        if (call != 1) expected.append(out, 0, static_cast<std::size_t>(n));
    }
    // Flushing reuses the start of the buffer, which is fine because the last call's bytes were
    // already appended.
    const int tail = ml_flush(h, bytes, 7200);
    ml_close(h);
    ASSERT_GE(tail, 0);
    expected.append(out, 0, static_cast<std::size_t>(tail));
    EXPECT_EQ(read_text(file), expected);
}

}  // namespace
}  // namespace orvik::testing
