/*
 * Checks how files are read whole, into a new string, into a reused buffer or by name under an
 * open folder, and how other kinds of file and files over a byte limit are refused. The fixture
 * writes small files into a temporary directory, where the tests also make links, folders and
 * pipes. The try_ functions report failure through an error code and read_regular_file throws an
 * Error; the tests compare either as text. Reads that could wait or go on without end run under
 * expect_returns_promptly.
 */
#include "base/regular_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "support/memory_limits.h"
#include "support/special_files.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::expect_returns_promptly;
using testing::make_fifo;

// A cap no file of these tests comes near.
constexpr std::uint64_t kAnyFile = std::uint64_t{1} << 30;

class RegularFileTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path path = dir_.path() / name;
        // Opening truncates, so a name written again holds only the new bytes. The unnamed stream
        // is destroyed at the end of this statement, which flushes and closes the file before a
        // test reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The text of the read's failure, "" when it succeeded.
    static std::string failure(const fs::path& path, std::uint64_t max_bytes = kAnyFile) {
        std::error_code error;
        const std::optional<std::string> bytes = try_read_regular_file(path, error, max_bytes);
        // The result and the error code must agree: a value comes with a clear code, no value with
        // a set one.
        EXPECT_EQ(bytes.has_value(), !error) << path;
        return bytes ? "" : error_text(error);
    }

    testing::TempDir dir_;
};

TEST_F(RegularFileTest, ReadsTheWholeFile) {
    const std::string big(300'000, 'x');
    for (const std::string& content : {std::string(), std::string("\0\1 bytes\n", 9), big}) {
        EXPECT_EQ(read_regular_file(write("f", content), FileKind::Document), content);
    }
    // A link to a regular file is followed.
    fs::create_symlink(dir_.path() / "f", dir_.path() / "link");
    // "f" still holds the last content the loop wrote, which is big.
    EXPECT_EQ(read_regular_file(dir_.path() / "link", FileKind::Document), big);
}

TEST_F(RegularFileTest, AReusedBufferHoldsOnlyTheLastFile) {
    const std::string big(300'000, 'b');
    std::string buffer;
    std::error_code error;
    // Short contents follow long ones, so bytes left from the file before would show: after
    // 300,000 bytes, "short" must leave exactly 5.
    for (const std::string& content : {big, std::string("short"), std::string(), big + "c", std::string("x")}) {
        ASSERT_TRUE(try_read_regular_file_into(write("f", content), buffer, error, kAnyFile)) << error.message();
        EXPECT_EQ(buffer, content);
    }
    EXPECT_FALSE(try_read_regular_file_into(dir_.path() / "missing", buffer, error, kAnyFile));
    EXPECT_EQ(error_text(error), os_error_text(ENOENT));
}

TEST_F(RegularFileTest, AListedFileIsReadWholeWithoutItsMetadataAndOtherKindsAreRefused) {
    // O_PATH gives a descriptor that can't be read itself but can serve as the starting point for
    // looking up names in the folder.
    const int folder = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string room;
    const auto read = [&](const char* name) -> std::string {
        std::error_code error;
        const std::optional<std::size_t> length = try_read_listed_file_at(folder, name, room, error, kAnyFile);
        EXPECT_EQ(length.has_value(), !error) << name;
        // The room is shared by all calls of this lambda, so only its first *length bytes are
        // taken as the file's content.
        return length ? room.substr(0, *length) : "error: " + error_text(error);
    };
    // Sizes around the first room (64 KiB) and far beyond it, read in turn
    // into the same room.
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{65'535}, std::size_t{65'536},
                                   std::size_t{65'537}, std::size_t{300'000}, std::size_t{3}}) {
        std::string content(size, 'a');
        // Marks every 997th byte with a letter from 'b' to 'u', so that blocks put in the wrong
        // place show up, which equal bytes would hide. Offset 0 gets 'b' and offset 997 gets 's',
        // as 997 % 20 is 17.
        for (std::size_t i = 0; i < size; i += 997) content[i] = static_cast<char>('b' + i % 20);
        write("f", content);
        EXPECT_EQ(read("f"), content) << size;
    }
    fs::create_directory(dir_.path() / "folder");
    make_fifo(dir_.path() / "pipe");
    fs::create_symlink("/dev/zero", dir_.path() / "zeros");
    EXPECT_EQ(read("missing"), "error: " + os_error_text(ENOENT));
    EXPECT_EQ(read("folder"), "error: " + os_error_text(EISDIR));
    // A pipe nobody writes to gives empty content here, while try_read_regular_file refuses it as
    // not regular.
    expect_returns_promptly([&] { EXPECT_EQ(read("pipe"), ""); }, {dir_.path() / "pipe"});
    // The link leads to a device that never reaches an end, so the refusal must not depend on
    // reading it through.
    expect_returns_promptly([&] { EXPECT_EQ(read("zeros"), std::string("error: ") + kNotRegularFileText); }, {});
    ::close(folder);
}

TEST_F(RegularFileTest, FailuresCarryTheSystemsTextOrTheirOwn) {
    fs::create_directory(dir_.path() / "folder");
    EXPECT_EQ(failure(dir_.path() / "missing"), os_error_text(ENOENT));
    EXPECT_EQ(failure(dir_.path() / "folder"), os_error_text(EISDIR));
    EXPECT_EQ(failure("/dev/null"), kNotRegularFileText);
    // The NUL would cut the path short, to the folder.
    EXPECT_EQ(failure(fs::path((dir_.path() / "folder").native() + std::string("\0x", 2))), os_error_text(EINVAL));
    // Without a file kind the text names no limit; read_error_text adds the one of the kind it is
    // given.
    EXPECT_EQ(error_text(make_error_code(ReadFileError::TooLarge)), "The file is too large.");
}

TEST_F(RegularFileTest, APipeIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = dir_.path() / "manifest.json";
    make_fifo(fifo);
    // A plain blocking open of a pipe for reading waits until a writer opens it, and no writer
    // ever comes here.
    expect_returns_promptly([&] { EXPECT_EQ(failure(fifo), kNotRegularFileText); }, {fifo});
    expect_returns_promptly([&] { EXPECT_EQ(failure(fifo, 100), kNotRegularFileText); }, {fifo});
}

TEST_F(RegularFileTest, TheLimitIncludesItsOwnSize) {
    const fs::path path = write("f", "12345");
    std::error_code error;
    EXPECT_EQ(try_read_regular_file(path, error, 5), "12345");
    EXPECT_FALSE(error);
    EXPECT_EQ(try_read_regular_file(path, error, 4), std::nullopt);
    EXPECT_EQ(error, ReadFileError::TooLarge);
    // An empty file fits even a limit of 0, as the limit is the largest size allowed: above, 5
    // bytes pass with 5 and fail with 4.
    EXPECT_EQ(try_read_regular_file(write("empty", ""), error, 0), "");
}

TEST_F(RegularFileTest, TheLimitHoldsForWhatIsReadNotOnlyForTheMetadata) {
    // Files of /proc are regular files whose metadata gives the size 0.
    const fs::path status = "/proc/self/status";
    // The rest of the test relies on this: with a size of 0 in the metadata, only counting the
    // bytes read can find that the limit of 16 is passed.
    ASSERT_EQ(fs::file_size(status), 0u);
    std::error_code error;
    EXPECT_EQ(try_read_regular_file(status, error, 16), std::nullopt);
    EXPECT_EQ(error, ReadFileError::TooLarge);
    // With room enough the same file comes back whole, so the size 0 must not be taken as its
    // length either.
    const std::optional<std::string> whole = try_read_regular_file(status, error, kAnyFile);
    ASSERT_TRUE(whole) << error_text(error);
    EXPECT_GT(whole->size(), 16u);
    EXPECT_NE(whole->find("Name:"), std::string::npos);
}

TEST_F(RegularFileTest, AFileOnePastItsKindsCapIsRefusedWithTheCapsText) {
    struct Case {
        FileKind kind;
        const char* text;
    };
    const Case cases[] = {
        {FileKind::Manifest, "The file is too large (over 64 MB)."},
        {FileKind::Scene, "The file is too large (over 256 MB)."},
        {FileKind::Settings, "The file is too large (over 16 MB)."},
        {FileKind::Picture, "The file is too large (over 64 MB)."},
        {FileKind::Document, "The file is too large (over 256 MB)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path path = write("f", "{}");
        // Growing the file this way writes no data, so where the file system supports holes even
        // 256 MB and one byte take hardly any disk space.
        fs::resize_file(path, max_file_bytes(c.kind) + 1);
        std::string message;
        // The ceiling lasts to the end of this round, so the refused read runs under it; 64 << 20
        // is 64 MiB.
        const testing::AddressSpaceCeiling ceiling(std::size_t{64} << 20);
        try {
            (void)read_regular_file(path, c.kind);
        } catch (const Error& e) {
            // If nothing is thrown, the message stays empty and the comparison below fails.
            message = e.what();
        }
        EXPECT_EQ(message, c.text);
        EXPECT_EQ(read_error_text(make_error_code(ReadFileError::TooLarge), c.kind), c.text);
    }
}

}  // namespace
}  // namespace orvik
