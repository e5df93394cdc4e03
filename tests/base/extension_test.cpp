/*
 * Pins down where a file name's extension begins, with tables of names and the results expected
 * for them. The lower-cased form, the exact match and the stem are held to the same reading as the
 * raw extension: a lone dot that opens the name starts none, and a trailing dot gives an empty
 * one. Image extensions handed over on their own follow a looser rule, checked last.
 */
#include "base/extension.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using std::nullopt;

// No extension and an empty one are different results: "a" gives nullopt, "a." gives "". In
// "..json" the last dot is the second character, so "json" counts, while ".." gives nullopt
// although its last dot is also the second one.
TEST(FileExtension, IsTheTextAfterTheLastDotThatDoesNotStartTheName) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"a.json", "json"},
        {"a.b.json", "json"},
        {"s1.JSON", "JSON"},
        {"Voyage 2.orvikproj", "orvikproj"},
        {"a.", ""},
        {"x..", ""},
        {"..json", "json"},
        {".s1.json.tmp-0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab", "tmp-0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab"},
        {"a", nullopt},
        {".json", nullopt},
        {".orvikproj", nullopt},
        {".", nullopt},
        {"..", nullopt},
        {"", nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto actual = file_extension(name);
        EXPECT_EQ(actual ? std::optional<std::string>(std::string(*actual)) : nullopt, expected)
            << '"' << name << '"';
    }
}

TEST(FileExtension, OfAPathIsThatOfItsLastComponent) {
    // Dots in parent folders don't count, so "/lib/book.d/.hidden" has none, and a trailing slash
    // still leaves "a.json" as the last component.
    const std::pair<std::filesystem::path, std::optional<std::string>> cases[] = {
        {"/lib/Book.orvikproj/scenes/s1.json", "json"},
        {"/lib/Book.orvikproj", "orvikproj"},
        {"/lib/Book.orvikproj/scenes", nullopt},
        {"/lib/book.d/.hidden", nullopt},
        {"notes/a.json/", "json"},
        {"/lib/.json", nullopt},
        {"/a/..", nullopt},
        {"/", nullopt},
        {"", nullopt},
    };
    for (const auto& [path, expected] : cases) {
        const auto actual = file_extension(path);
        EXPECT_EQ(actual ? std::optional<std::string>(std::string(*actual)) : nullopt, expected)
            << path;
    }
}

TEST(FileExtension, LowerCasedFormIsFullUnicodeAndNeedsValidText) {
    EXPECT_EQ(file_extension_lower("Font.TTF"), "ttf");
    // The literals are split so that the letter after the escape isn't read as another hex digit.
    EXPECT_EQ(file_extension_lower("map.\xC3\x84" "B"), "\xC3\xA4" "b");
    EXPECT_EQ(file_extension_lower(std::filesystem::path("/x/CITY.Png")), "png");
    EXPECT_EQ(file_extension_lower("a."), "");
    EXPECT_EQ(file_extension_lower("a"), nullopt);
    EXPECT_EQ(file_extension_lower(".TTF"), nullopt);
    // The byte FF can't occur in UTF-8, so there is no lower-cased form to give.
    EXPECT_EQ(file_extension_lower("a.\xFF"), nullopt);
}

TEST(FileExtension, ExactMatchIsCaseSensitive) {
    EXPECT_TRUE(has_extension("b1.json", "json"));
    EXPECT_FALSE(has_extension("b1.JSON", "json"));
    EXPECT_FALSE(has_extension(".json", "json"));
    // The extension here is "tmp-x", so a temporary copy isn't taken for the finished file.
    EXPECT_FALSE(has_extension("b1.json.tmp-x", "json"));
    EXPECT_FALSE(has_extension("b1", "json"));
    EXPECT_TRUE(has_extension("b1.", ""));  // the empty extension is still one
    EXPECT_FALSE(has_extension("b1", ""));
}

TEST(FileExtension, StemIsTheNameWithoutTheExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"map.png", "map"}, {"a.b.c", "a.b"}, {"map", "map"}, {".png", ".png"},
        {"map.", "map"},    {"..", ".."},     {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(file_stem(name), expected) << name;
}

TEST(ImageExtension, DropsLeadingDotsAndLowerCases) {
    const std::pair<std::string, std::string> cases[] = {
        {"PNG", "png"}, {".png", "png"}, {"..Jpg", "jpg"}, {"", ""},
        {"...", ""},    {"a.B", "a.b"},  {".WEBP.", "webp."},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(normalize_image_extension(given), expected) << given;
    }
}

}  // namespace
}  // namespace orvik
