/*
 * Holds the rules for names that become files and folders, in two halves. The first checks names
 * that come in from elsewhere: one table lists what each rule allows and refuses, and the tests
 * run it through both the yes-or-no check and the throwing one. The second turns free titles into
 * folder names: bad characters are replaced, the ends trimmed, device names altered, and the
 * result is cut to fit the byte limit of a file name.
 */
#include "base/names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvik {
namespace {

// One rule with its samples. The refusal is both the rule's refusal text and the exact message of
// the Error that check_name throws.
struct RuleCases {
    NameRule rule;
    std::string refusal;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
};

// Shared by the two NameRules tests and built on the first call. A rule added here is covered by
// both, including the check that an allowed name with a NUL in it is refused.
const std::vector<RuleCases>& all_rules() {
    static const std::vector<RuleCases> rules = {
        {NameRule::BookFolder,
         "Invalid project path",
         {"Voyage.orvikproj", "a..b", "Saga....orvikproj", "..x", "x..", "...", ".hidden", " ",
          "Ünï 🚀", "a*b?"},
         {"", ".", "..", "a/b", "/", "a\\b", "C:", "a:b", "../x"}},
        {NameRule::BookFolderColonAllowed,
         "Invalid project path",
         {"Voyage.orvikproj", "a:b", "C:", ".hidden", "a..b", "Wait... what.orvikproj", "x.."},
         {"", ".", "..", "a/b", "a\\b", "../x", "x/..", std::string("a\0b", 3)}},
        {NameRule::CopiedBookFolder,
         "Invalid book folder",
         {"Voyage.orvikproj", "Wait... What_.orvikproj", "a..b", "...", ".hidden", "x.."},
         {"", ".", "..", "a/b", "a\\b", "C:", "a:b", "../x", "x/.."}},
        {NameRule::RecordId,
         "Invalid project path",
         {"b1", "0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab", "a..b", ".x", "with space"},
         {"", ".", "..", "a/b", "a\\b", "a:b"}},
        {NameRule::SceneId,
         "Invalid scene id",
         {"s1", "A-z_09", "-", "_"},
         {"", ".", "a.b", "a b", "a/b", "..", "\xC3\xA9", "a:b", "a+b"}},
        {NameRule::SeriesId,
         "Invalid project path",
         {"saga", "S-1_b"},
         {"", "a.b", "a b", "a/b", "\xC3\xA9"}},
        {NameRule::ExchangeId,
         "Invalid project path",
         {"0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab", "ABC-123"},
         {"", "a_b", "a.b", "a/b", "a b", "\xC3\xA9"}},
        {NameRule::FontFile,
         "That font file name isn't allowed.",
         {"Font.ttf", "my-font_2.otf", "a..b", "x.", "a"},
         {"", ".ttf", ".", "..", "my font.ttf", "a/b.ttf", "a\\b.ttf", "C:x.ttf", "f\xC3\xB6nt.ttf",
          "a+b.woff"}},
        {NameRule::TrashEntry,
         "Invalid trash entry",
         {"1700000000000__Voyage.orvikproj", "a:b", ".x", "1__Wait... what.orvikproj"},
         {"", ".", "..", "../x", "a/b", "a\\b"}},
        {NameRule::ImageExtension,
         "Invalid project path",
         {"", "png", "jpg.", "tar.gz", "ünï"},
         {"a/b", "a\\b", "c:"}},
    };
    return rules;
}

TEST(NameRules, EachRuleAcceptsAndRefusesItsTable) {
    for (const auto& rule : all_rules()) {
        const auto id = static_cast<int>(rule.rule);
        EXPECT_EQ(refusal_text(rule.rule), rule.refusal) << "rule " << id;
        for (const auto& name : rule.allowed) {
            EXPECT_TRUE(name_allowed(rule.rule, name)) << "rule " << id << " \"" << name << '"';
            EXPECT_NO_THROW(check_name(rule.rule, name));
        }
        for (const auto& name : rule.refused) {
            EXPECT_FALSE(name_allowed(rule.rule, name)) << "rule " << id << " \"" << name << '"';
            try {
                check_name(rule.rule, name);
                // Reached only when check_name returns. An exception of another type isn't caught
                // here and fails the test too.
                ADD_FAILURE() << "rule " << id << " accepted \"" << name << '"';
            } catch (const Error& error) {
                EXPECT_EQ(error.what(), rule.refusal);
            }
        }
    }
}

TEST(NameRules, EveryRuleRefusesNul) {
    for (const auto& rule : all_rules()) {
        for (const auto& name : rule.allowed) {
            // A C call would stop reading at the NUL and act on the shorter, allowed name: "b1"
            // passes, but "b1", NUL, "x" must not. The NUL is added as a counted string because a
            // plain literal would end at it.
            const std::string with_nul = name + std::string(1, '\0') + "x";
            EXPECT_FALSE(name_allowed(rule.rule, with_nul)) << static_cast<int>(rule.rule);
            EXPECT_FALSE(name_allowed(rule.rule, std::string(1, '\0')));
        }
    }
}

TEST(FolderStem, ReplacesForbiddenCharactersThenTrims) {
    // White space at the ends goes without leaving underscores, Unicode's own kinds such as U+3000
    // and U+2028 included. The default title stands in only when nothing but white space was
    // there: " ? " still gives "_". Dots are replaced one for one at the end and kept at the
    // start.
    const std::pair<std::string, std::string> cases[] = {
        {"Voyage", "Voyage"},
        {"", "Untitled Book"},
        {"   ", "Untitled Book"},
        {"\t\n\xE3\x80\x80\xC2\xA0", "Untitled Book"},
        {"A/B: C?", "A_B_ C_"},
        {" ? ", "_"},
        {"\\/:*?\"<>|", "_________"},
        {" \tMy  Book\t ", "My  Book"},
        {"\xE3\x80\x80Title\xE2\x80\xA8", "Title"},
        {"...Dots...", "...Dots___"},
        {std::string("\x01") + "ctrl", "_ctrl"},
        {"Ünïcödé 🚀", "Ünïcödé 🚀"},
        {std::string("a\0b", 3), "a_b"},
    };
    for (const auto& [title, expected] : cases) {
        EXPECT_EQ(project_folder_stem(title), expected) << ::testing::PrintToString(title);
    }
}

// Names that Windows file systems refuse (NTFS as desktops mount it, exFAT,
// FAT) never come out of a title: control characters, a name ending in a dot
// or a space, and the device names, whatever their case and extension.
TEST(FolderStem, ReplacesWhatWindowsFileSystemsRefuse) {
    // A device name is looked for before the first dot, spaces in front of that dot ignored, and
    // the underscore goes right after it: "CON.txt" gives "CON_.txt" and "Nul .x" gives "Nul_ .x".
    // "Con." needs no second underscore, since replacing its dot already changed the name. The
    // superscript digits in the samples count as port numbers, but "Com10" and "Con 2" are
    // ordinary names.
    const std::pair<std::string, std::string> cases[] = {
        {"And then...", "And then___"},
        {"Wait.", "Wait_"},
        {"Wait. .", "Wait_ _"},
        {"...", "___"},
        {"..", "__"},
        {" . ", "_"},
        {"Wait... what", "Wait... what"},
        {"Part\tOne", "Part_One"},
        {"Line\r\nbreak", "Line__break"},
        {"\tTitle\n", "Title"},
        {"\x1f\x7f", "_\x7f"},
        {"Con", "Con_"},
        {"con", "con_"},
        {"CON.txt", "CON_.txt"},
        {"Con.", "Con_"},
        {"Nul .x", "Nul_ .x"},
        {"Aux", "Aux_"},
        {"prn", "prn_"},
        {"Com1", "Com1_"},
        {"COM0", "COM0_"},
        {"lpt9.a.b", "lpt9_.a.b"},
        {"Com\xC2\xB9", "Com\xC2\xB9_"},
        {"LPT\xC2\xB3", "LPT\xC2\xB3_"},
        {"Conx", "Conx"},
        {"Com10", "Com10"},
        {"Con 2", "Con 2"},
        {"A Con", "A Con"},
        {"Com", "Com"},
    };
    for (const auto& [title, expected] : cases) {
        EXPECT_EQ(project_folder_stem(title), expected) << ::testing::PrintToString(title);
    }
}

TEST(FolderStem, FittedStemsAreCutBetweenCharactersAndTrimmed) {
    const std::string book = "\xE6\x9B\xB8";  // three bytes
    std::string books;
    for (int i = 0; i < 90; ++i) books += book;
    struct Case {
        std::string title;
        // Bytes kept free for what is added after the stem. The stem gets the rest of 255, so 31
        // leaves 224.
        std::size_t ending_bytes;
        std::string expected;
    };
    // Trimming, the final dot and device names have to be dealt with after the cut as well, since
    // cutting can bring them about. With 43 bytes reserved there are 212: 211 letters and ". b"
    // are cut right after the dot, which then becomes "_". "Con", 300 spaces and "x" lose the "x",
    // the spaces are trimmed, and the device name left over gets its underscore.
    const Case cases[] = {
        {"Voyage", 31, "Voyage"},
        {std::string(300, 'x'), 31, std::string(224, 'x')},
        {std::string(224, 'x'), 31, std::string(224, 'x')},
        {std::string(255, 'x'), 0, std::string(255, 'x')},
        {books, 43, books.substr(0, 70 * 3)},                       // 212 bytes of room: 70 whole characters
        {std::string(211, 'a') + " b", 43, std::string(211, 'a')},  // trimmed again after the cut
        {std::string(209, 'a') + " " + books, 43, std::string(209, 'a')},
        {"  A/B  ", 250, "A_B"},
        {".", 0, "_"},
        {std::string(211, 'a') + ". b", 43, std::string(211, 'a') + "_"},  // no dot left at the end by the cut
        {"Con" + std::string(300, ' ') + "x", 3, "Con_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitted_folder_stem(c.title, c.ending_bytes), c.expected) << c.title.size() << " " << c.ending_bytes;
    }
}

TEST(FolderStem, StandaloneNamesAreNeverTheFolderOrItsParent) {
    // Only "." and ".." change. "..." stays as it is, where project_folder_stem would give "___".
    const std::pair<std::string, std::string> cases[] = {
        {".", "_"}, {"..", "__"}, {"...", "..."}, {".x", ".x"}, {"Voyage", "Voyage"}, {"_", "_"},
    };
    for (const auto& [stem, expected] : cases) EXPECT_EQ(standalone_name(stem), expected) << stem;
}

TEST(FolderStem, SanitizeAppendsToTheGivenText) {
    // The text already there must survive, as the function adds to its output and doesn't clear
    // it.
    std::string out = "keep:";
    sanitize_folder_name("a|b", out);
    EXPECT_EQ(out, "keep:a_b");
}

}  // namespace
}  // namespace orvik
