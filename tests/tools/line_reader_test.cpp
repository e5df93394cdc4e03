// The batch tool's line reader on a file: its lines are those a stream of
// the same bytes gives, from any place the file is opened at, with or without
// a last line break; what the file grows by after the reader began is read
// after it, and a file cut short meanwhile ends its lines at the cut.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_lines.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using orvik::invoke_tool::InputLine;
using orvik::invoke_tool::LineReader;

namespace {

// The lines of `bytes` as the reader gives them: the text between line
// breaks, a last one without its break, no line for a break that ends it.
std::vector<std::string> lines_in(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(bytes.substr(start, at - start));
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// Lines of many lengths, one of them longer than the reader's block, about
// `size` bytes in all.
std::string lines_of_size(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::size_t length = i == 3 ? (std::size_t{3} << 19) : (i * 7919) % 5000;
        text += std::string(std::min(length, size - text.size()), static_cast<char>('a' + i % 26));
        text += '\n';
    }
    return text;
}

class LineReaderOnAFile : public orvik::testing::TempHomeTest {};

}  // namespace

TEST_F(LineReaderOnAFile, GivesTheLinesFromAnyPlaceAndWhatTheFileGrowsBy) {
    struct Case {
        std::size_t size;   // of the file when the reader begins
        std::size_t start;  // where the file is opened at
        bool last_break;    // whether the file ends in a line break
        std::string grown;  // appended once the reader has given a line
    };
    const std::size_t mib = std::size_t{1} << 20;
    const std::vector<Case> cases = {
        {100'000, 0, true, ""},
        {100'000, 0, false, "its end\nand a line\n"},
        {mib - 1, 0, true, ""},
        {mib, 0, true, ""},
        {mib, 0, false, ""},
        {mib + 1, 1, true, "x\n"},
        {3 * mib, 0, true, ""},
        {3 * mib, 0, false, ""},
        {3 * mib, 0, false, " ends here\n{\"cmd\":\"list_projects\"}"},
        {3 * mib, 0, true, "a line\nand a part"},
        {3 * mib, 4095, true, ""},
        {3 * mib, 4097, false, "\n"},
        {3 * mib + 12345, 2 * mib + 3, true, std::string(2 * mib, 'g') + "\n"},
    };
    const fs::path file = temp_home_.home() / "lines.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes from " << c.start << ", break " << c.last_break
                                          << ", grown by " << c.grown.size());
        std::string bytes = lines_of_size(c.size);
        bytes.resize(c.size);
        if (!bytes.empty()) bytes.back() = c.last_break ? '\n' : 'z';
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(c.start), SEEK_SET), static_cast<off_t>(c.start));
        const std::vector<std::string> expected = lines_in(bytes.substr(c.start) + c.grown);
        std::vector<std::string> got;
        {
            LineReader reader(fd);
            InputLine line;
            while (reader.next(line)) {
                got.emplace_back(line.text);
                if (got.size() == 1) std::ofstream(file, std::ios::binary | std::ios::app) << c.grown;
                // As the tool does: a line let go of before the next.
                line = {};
            }
        }
        ::close(fd);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
    }
}

TEST_F(LineReaderOnAFile, ALineHeldKeepsItsTextWhileTheNextAreRead) {
    // The batch tool's answers may hold a request's text (its arguments
    // kept as text) past the next line.
    const std::string bytes = lines_of_size(3u << 20);
    const fs::path file = temp_home_.home() / "held.jsonl";
    std::ofstream(file, std::ios::binary) << bytes << "tail";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<InputLine> held;
    {
        LineReader reader(fd);
        InputLine line;
        while (reader.next(line)) held.push_back(line);
    }
    ::close(fd);
    const std::vector<std::string> expected = lines_in(bytes + "tail");
    ASSERT_EQ(held.size(), expected.size());
    for (std::size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i].text, expected[i]) << "line " << i;
}

TEST_F(LineReaderOnAFile, AFileCutShortWhileItsLinesAreReadEndsThemAtTheCut) {
    // Whoever writes the requests may cut the file while the tool reads it:
    // the lines end there, as a stream's would, and nothing stops the tool.
    const std::size_t mib = std::size_t{1} << 20;
    for (const std::size_t size : {mib + 10, 3 * mib, 9 * mib}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        const std::string bytes = lines_of_size(size);
        const fs::path file = temp_home_.home() / "cut.jsonl";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<std::string> got;
        {
            LineReader reader(fd);
            InputLine line;
            while (reader.next(line)) {
                got.emplace_back(line.text);
                if (got.size() == 1) ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(mib / 2)), 0);
                line = {};
            }
        }
        ::close(fd);
        // What was given is the file's lines up to some place, the last one
        // perhaps cut.
        const std::vector<std::string> whole = lines_in(bytes);
        ASSERT_FALSE(got.empty());
        ASSERT_LE(got.size(), whole.size());
        for (std::size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], whole[i]) << "line " << i;
        EXPECT_TRUE(whole[got.size() - 1].starts_with(got.back()));
    }
}
