// The merge of a text file by lines, and which merge a shared file gets.
#include "cloud/merge/text_merge.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cloud/exchange/file_merge.h"

using namespace orvik;

namespace text_merge_test {

// An absent base differs from an empty one. From an empty base, "m" and "t" are two insertions and
// both stay; with no base, two differing texts conflict.
struct Case {
    const char* name;
    std::optional<std::string> base;
    std::string mine;
    std::string theirs;
    std::optional<std::string> expected;  // none: a conflict
};

class TextMerge : public ::testing::TestWithParam<Case> {};

// The rows also pin the edges of a line. In final_break_taken_from_the_side_that_changed_it,
// theirs only adds the last break and mine only adds "x" in front, so the result has both. Bytes
// that aren't UTF-8, in any of the three texts, give no result even where the edits alone would
// merge.
TEST_P(TextMerge, GivesTheDefinedText) {
    const Case& c = GetParam();
    // The merge takes the base as a pointer, with null for none, so the optional is turned into
    // the address of its text only when it holds one.
    EXPECT_EQ(merge::merge_text_lines(c.base ? &*c.base : nullptr, c.mine, c.theirs), c.expected);
}

// clang-format off
Case kCases[] = {
    {"changes_apart", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", "A\nb\nc\nD\n"},
    {"appends_both_kept_mine_first", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\n"},
    {"insertions_at_one_point_both_kept", "a\nz\n", "a\nb\nz\n", "a\nc\nd\nz\n", "a\nb\nc\nd\nz\n"},
    {"appends_after_a_last_line_without_a_break", "a\nb", "a\nb\nc", "a\nb\nd", "a\nb\nc\nd"},
    {"same_change_applied_once", "a\nb\n", "a\nB\n", "a\nB\n", "a\nB\n"},
    {"deletion_against_append", "a\nb\nc\n", "a\nc\n", "a\nb\nc\nd\n", "a\nc\nd\n"},
    {"same_line_changed_differently", "a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", std::nullopt},
    {"insertion_inside_the_others_range", "a\nb\nc\nd\n", "a\nb\nX\nc\nd\n", "a\nd\n", std::nullopt},
    {"crlf_lines_are_lines", "a\r\nb\r\n", "a\r\nM\r\nb\r\n", "a\r\nb\r\nT\r\n", "a\r\nM\r\nb\r\nT\r\n"},
    {"final_break_taken_from_the_side_that_changed_it", "a\nb", "x\na\nb", "a\nb\n", "x\na\nb\n"},
    {"from_empty_both_kept", "", "m\n", "t\n", "m\nt\n"},
    {"no_base_equal", std::nullopt, "a\n", "a\n", "a\n"},
    {"no_base_different", std::nullopt, "a\n", "b\n", std::nullopt},
    {"mine_not_utf8", "a\n", "a\n\xff\n", "a\nb\n", std::nullopt},
    {"theirs_not_utf8", "a\n", "a\nb\n", "a\n\xc3\n", std::nullopt},
    {"base_not_utf8", "\xfe\n", "\xfe\nb\n", "c\n\xfe\n", std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, TextMerge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sync and an opened share file both merge through merge_shared_file:
// a manuscript text file by lines, other files as before.
struct FileCase {
    // Rows expect bytes only when the merge yields a new text. Where they are absent, this
    // computer's version stays and a warning goes with it.
    const char* name;
    const char* path;
    std::string base;
    std::string mine;
    std::string theirs;
    std::optional<std::string> bytes;  // none: this computer's version kept
    bool warned;
};

class SharedFileMerge : public ::testing::TestWithParam<FileCase> {};

// Being under the manuscript folder isn't enough to merge by lines: the picture there is kept
// whole, just like a text whose same line was changed on both sides.
TEST_P(SharedFileMerge, MergesByKind) {
    const FileCase& c = GetParam();
    const exchange::SharedFileMerge merged = exchange::merge_shared_file(c.path, &c.base, c.mine, c.theirs);
    // No bytes is a result of its own, distinct from an empty merged file: it says that this
    // computer's version is to stay.
    EXPECT_EQ(merged.bytes, c.bytes);
    EXPECT_EQ(merged.warning.has_value(), c.warned);
    // Whoever wrote the version left out is to be told.
    EXPECT_EQ(merged.replaced_theirs, c.warned);
    if (c.warned) EXPECT_EQ(*merged.warning, std::string(c.path) + " was changed by both of you; yours was kept.");
}

// clang-format off
FileCase kFileCases[] = {
    {"manuscript_text_by_lines", "manuscript/notes.md", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\n", false},
    {"manuscript_text_in_a_folder", "manuscript/part/one.txt", "a\n", "m\na\n", "a\nt\n", "m\na\nt\n", false},
    {"manuscript_same_line_kept_whole", "manuscript/notes.md", "a\n", "b\n", "c\n", std::nullopt, true},
    {"manuscript_binary_kept_whole", "manuscript/cover.png", "\x89PNG\x01", "\x89PNG\x02", "\x89PNG\x03",
     std::nullopt, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SharedFileMerge, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a text still holds every line of another, each as many times,
// wherever they stand.
struct HeldCase {
    // `text` is the side searched and `lines` the side that must be found in it; extra lines in
    // `text` do no harm.
    const char* name;
    const char* text;
    const char* lines;
    bool held;
};

class HoldsEveryLine : public ::testing::TestWithParam<HeldCase> {};

// Order doesn't matter but number does: "b, x, a" holds "a, b", while "a, b" doesn't hold "a, a",
// because one "a" can't stand for two. A last line without a break still counts as that line, and
// an empty `lines` is held by whatever text is given.
TEST_P(HoldsEveryLine, CountsEachLine) {
    const HeldCase& c = GetParam();
    EXPECT_EQ(merge::holds_every_line_of(c.text, c.lines), c.held);
}

// clang-format off
HeldCase kHeldCases[] = {
    {"same", "a\nb\n", "a\nb\n", true},
    {"moved_and_added", "b\nx\na\n", "a\nb\n", true},
    {"one_taken_out", "a\n", "a\nb\n", false},
    {"changed", "a\nb2\n", "a\nb\n", false},
    {"twice_held_once", "a\nb\n", "a\na\n", false},
    {"no_final_break", "a\nb", "a\nb\n", true},
    {"nothing_to_hold", "a\n", "", true},
    {"empty_text", "", "a\n", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HoldsEveryLine, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace text_merge_test
