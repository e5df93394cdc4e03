// docs/commands.md names where each row is by its file alone: a row or a
// comment added to a register.cpp changes no other command's entry
// (CommandReference.MatchesTheRegistry holds the file to the generator).
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CommandReference, NamesEachRowsFileWithoutItsLine) {
    std::ifstream in(std::filesystem::path(ORVIK_SOURCE_DIR) / "docs/commands.md");
    ASSERT_TRUE(in);
    std::size_t rows = 0;
    const std::regex line_number(R"(\.cpp(:[0-9]+|#L[0-9]+))");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| `")) continue;
        if (line.find("register.cpp") != std::string::npos) ++rows;
        EXPECT_FALSE(std::regex_search(line, line_number)) << line;
    }
    EXPECT_GT(rows, 100u);
}

}  // namespace
