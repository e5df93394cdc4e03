// The user dictionary file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/dictionary.h"
#include "content_fixture.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using testing::error_of;
using testing::read_text;
using testing::write_text;

class DictionaryTest : public testing::ContentTest {
protected:
    fs::path file() const { return root() / "dictionary.json"; }
};

TEST_F(DictionaryTest, AMissingFileIsAnEmptyDictionaryAndIsNotMade) {
    // With no file on disk the read gives an empty list instead of an error, and the next check
    // holds that reading does not create the file either.
    EXPECT_TRUE(read_user_dictionary().empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DictionaryTest, WordsAreStoredCompactInTheGivenOrder) {
    // Unsorted words, a repeat, an empty string, a non-ASCII letter and quotes: the writer keeps
    // order and repeats, and escapes the quotes but not the Ä.
    const std::vector<std::string> words = {"zebra", "Äpfel", "apple", "zebra", "", "say \"hi\""};
    write_user_dictionary(words);
    EXPECT_EQ(read_text(file()), R"(["zebra","Äpfel","apple","zebra","","say \"hi\""])");
    EXPECT_EQ(read_user_dictionary(), words);
}

TEST_F(DictionaryTest, AnEmptyListIsStoredAsAnEmptyArray) {
    write_user_dictionary({"x"});
    // The file already holds "x" here, so an empty list has to replace the old content.
    write_user_dictionary({});
    EXPECT_EQ(read_text(file()), "[]");
    EXPECT_TRUE(read_user_dictionary().empty());
}

TEST_F(DictionaryTest, WhitespaceAroundTheArrayIsAccepted) {
    write_text(file(), " [ \"a\" ,\t\"b\" ]\r\n");
    EXPECT_EQ(read_user_dictionary(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DictionaryTest, AFileThatIsNotAnArrayOfStringsIsAnErrorAndStays) {
    // Columns count from 1: in ["a",1] the integer is the sixth character, and in ["a"] x the
    // stray x is the seventh.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 7"},
        {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"(["a"] x)", "trailing characters at line 1 column 7"},
        {R"(["a")", "EOF while parsing a list at line 1 column 4"},
    };
    for (const auto& [content, error] : cases) {
        SCOPED_TRACE(content);
        write_text(file(), content);
        EXPECT_EQ(error_of([] { read_user_dictionary(); }), error);
        // A failed read must leave the user's bytes exactly as they were.
        EXPECT_EQ(read_text(file()), content);
    }
}

}  // namespace
}  // namespace orvik::content
