// The merges of book.json and comments.json.
#include "cloud/merge/book_merge.h"

#include <gtest/gtest.h>

#include "merge/merge_support.h"

using namespace orvik;
using namespace orvik::testing;

namespace {

// Runs tables of three-way merges for book.json and comments.json. A case gives the common base,
// the two changed sides and the expected result as JSON text; the parameterised tests parse them,
// merge and compare compact printouts. Each case goes through the merge both with and without a
// LeftOut report, which must not alter the result. In general a side that alone changed something
// wins, and mine wins where both did, but several members have rules of their own, which the
// tables pin down. The last test builds its input in a loop to check the order of many replies.
struct Case {
    const char* name;
    std::string base;  // "" = absent
    std::string mine;
    std::string theirs;
    std::string expected;
    // Whether the merge kept mine where theirs changed the same thing to
    // something else (so that whoever made theirs is to be told).
    bool theirs_left_out = false;
};

// Adds nothing to the base class. The separate type gives this table a suite of its own, apart
// from the comments table that uses the same Case.
class BookJsonMerge : public ::testing::TestWithParam<Case> {};

TEST_P(BookJsonMerge, GivesTheDefinedValue) {
    const Case& c = GetParam();
    auto base = maybe(c.base);
    // The expected text goes through the same parser and printer as the result, so spacing in the
    // table does not matter.
    EXPECT_EQ(compact(merge::merge_book_json(ptr(base), j(c.mine), j(c.theirs))), compact(j(c.expected)));
    // Made anew for each case, so a flag raised by one cannot leak into the next.
    merge::LeftOut left_out;
    EXPECT_EQ(compact(merge::merge_book_json(ptr(base), j(c.mine), j(c.theirs), left_out)), compact(j(c.expected)));
    // Also checks the false cases: a change by theirs that was taken, or one that mine made alike,
    // must not be reported.
    EXPECT_EQ(left_out.theirs, c.theirs_left_out);
}

// Title, subtitle and synopsis keep mine when theirs merely lacks them, yet a chapter title that
// theirs lacks becomes null. A synopsis deleted by mine stays deleted even if theirs edited it,
// and that is reported; a page in the same position comes back instead. The document is merged by
// member: from a=1, b=1, with a=2 in mine and b=3 in theirs, comes a=2, b=3. Members outside these
// rules are taken from mine without a report. The result has a structure array even when no input
// does, and a merged chapter has its scenes array.
const Case kBookCases[] = {
    {"both_changed_title_mine_stays", R"({"title":"B"})", R"({"title":"M"})", R"({"title":"T"})",
     R"({"title":"M","structure":[]})", true},
    {"theirs_changed_title", R"({"title":"B"})", R"({"title":"B"})", R"({"title":"T"})",
     R"({"title":"T","structure":[]})"},
    {"theirs_deleted_synopsis_mine_stays", R"({"synopsis":"S"})", R"({"synopsis":"S"})", R"({})",
     R"({"synopsis":"S","structure":[]})"},
    {"no_base_subtitle_only_theirs_taken", "", R"({})", R"({"subtitle":"T"})", R"({"subtitle":"T","structure":[]})"},
    {"no_base_subtitle_both_mine_stays", "", R"({"subtitle":"M"})", R"({"subtitle":"T"})",
     R"({"subtitle":"M","structure":[]})", true},
    {"page_deleted_by_mine_theirs_same_as_base", R"({"page":{"bookPage":true}})", R"({})",
     R"({"page":{"bookPage":true}})", R"({"structure":[]})"},
    {"page_deleted_by_mine_theirs_changed_comes_back", R"({"page":{"bookPage":true}})", R"({})",
     R"({"page":{"bookPage":false}})", R"({"page":{"bookPage":false},"structure":[]})"},
    {"document_merged_as_value", R"({"document":{"a":1,"b":1}})", R"({"document":{"a":2,"b":1}})",
     R"({"document":{"a":1,"b":3}})", R"({"document":{"a":2,"b":3},"structure":[]})"},
    {"document_theirs_lacks_keeps_mine", R"({"document":{"a":1}})", R"({"document":{"a":2}})", R"({})",
     R"({"document":{"a":2},"structure":[]})"},
    {"other_members_always_mine", R"({"bookType":"novel"})", R"({"bookType":"novel"})",
     R"({"bookType":"children","extra":1})", R"({"bookType":"novel","structure":[]})"},
    {"structure_absent_everywhere", R"({})", R"({})", R"({})", R"({"structure":[]})"},
    {"chapter_renamed_by_theirs_while_mine_reordered",
     R"({"structure":[{"id":"c1","title":"One","scenes":[]},{"id":"c2","title":"Two","scenes":[]}]})",
     R"({"structure":[{"id":"c2","title":"Two","scenes":[]},{"id":"c1","title":"One","scenes":[]}]})",
     R"({"structure":[{"id":"c1","title":"Uno","scenes":[]},{"id":"c2","title":"Two","scenes":[]}]})",
     R"({"structure":[{"id":"c2","title":"Two","scenes":[]},{"id":"c1","title":"Uno","scenes":[]}]})"},
    {"chapter_title_changed_on_both_mine_stays", R"({"structure":[{"id":"c","title":"B"}]})",
     R"({"structure":[{"id":"c","title":"M"}]})", R"({"structure":[{"id":"c","title":"T"}]})",
     R"({"structure":[{"id":"c","title":"M","scenes":[]}]})", true},
    {"unchanged_title_theirs_lacks_becomes_null", R"({"structure":[{"id":"c","title":"B"}]})",
     R"({"structure":[{"id":"c","title":"B"}]})", R"({"structure":[{"id":"c"}]})",
     R"({"structure":[{"id":"c","title":null,"scenes":[]}]})"},
    {"scene_moved_between_chapters_by_theirs",
     R"({"structure":[{"id":"c1","title":"1","scenes":[{"id":"s","title":"S"}]},{"id":"c2","title":"2","scenes":[]}]})",
     R"({"structure":[{"id":"c1","title":"1","scenes":[{"id":"s","title":"S"}]},{"id":"c2","title":"2","scenes":[]}]})",
     R"({"structure":[{"id":"c1","title":"1","scenes":[]},{"id":"c2","title":"2","scenes":[{"id":"s","title":"S"}]}]})",
     R"({"structure":[{"id":"c1","title":"1","scenes":[]},{"id":"c2","title":"2","scenes":[{"id":"s","title":"S"}]}]})"},
    {"scene_renamed_by_theirs_added_by_mine",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"S"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"S"},{"id":"n","title":"New"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"S2"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"S2"},{"id":"n","title":"New"}]}]})"},
    {"document_member_changed_on_both_mine_stays", R"({"document":{"a":1}})", R"({"document":{"a":2}})",
     R"({"document":{"a":3}})", R"({"document":{"a":2},"structure":[]})", true},
    {"synopsis_deleted_by_mine_changed_by_theirs", R"({"synopsis":"B"})", R"({})", R"({"synopsis":"T"})",
     R"({"structure":[]})", true},
    {"synopsis_changed_by_mine_deleted_by_theirs", R"({"synopsis":"B"})", R"({"synopsis":"M"})", R"({})",
     R"({"synopsis":"M","structure":[]})"},
    {"synopsis_changed_alike_on_both", R"({"synopsis":"B"})", R"({"synopsis":"S"})", R"({"synopsis":"S"})",
     R"({"synopsis":"S","structure":[]})"},
    {"scene_title_changed_on_both_mine_stays",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"B"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"M"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"T"}]}]})",
     R"({"structure":[{"id":"c","title":"1","scenes":[{"id":"s","title":"M"}]}]})", true},
    {"non_object_chapter_in_mine_kept", "", R"({"structure":[5]})", R"({"structure":[6]})", R"({"structure":[5]})",
     true},
};

// GoogleTest builds the test name from this string, so each name must be unique in its table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BookJsonMerge, ::testing::ValuesIn(kBookCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CommentsMerge : public ::testing::TestWithParam<Case> {};

TEST_P(CommentsMerge, GivesTheDefinedValue) {
    const Case& c = GetParam();
    auto base = maybe(c.base);
    // Calls the overload without a report first, then the one with it, and both must give the same
    // file.
    EXPECT_EQ(compact(merge::merge_comments_file(ptr(base), j(c.mine), j(c.theirs))), compact(j(c.expected)));
    merge::LeftOut left_out;
    EXPECT_EQ(compact(merge::merge_comments_file(ptr(base), j(c.mine), j(c.theirs), left_out)), compact(j(c.expected)));
    // A reply edited on both sides keeps mine without raising this flag, unlike a thread body: see
    // the case that sorts replies by time.
    EXPECT_EQ(left_out.theirs, c.theirs_left_out);
}

// The output is rebuilt with schemaVersion 1 and the threads, so other top-level members are lost.
// A thread present on both sides gets resolved and replies filled in, while one found on a single
// side is carried over as it stands. Replies are united by id, so one deleted on a single side
// returns. They are then sorted by createdAt, where a missing or non-string time comes first: the
// reply without a time, then the one with 7, then "5". Replies without an id count as the same
// reply, so mine's "5" replaces theirs' "1".
const Case kCommentCases[] = {
    {"extra_top_level_members_dropped", "", R"({"schemaVersion":3,"x":1,"threads":[]})", R"({"y":2})",
     R"({"schemaVersion":1,"threads":[]})"},
    {"resolved_on_mine_reopened_on_theirs_stays_resolved", R"({"threads":[{"id":"t","resolved":false}]})",
     R"({"threads":[{"id":"t","resolved":true}]})", R"({"threads":[{"id":"t","resolved":false}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","resolved":true,"replies":[]}]})"},
    {"replies_merged_by_id_sorted_by_time", R"({"threads":[{"id":"t"}]})",
     R"({"threads":[{"id":"t","replies":[{"id":"r1","createdAt":"10:00","who":"m"},{"id":"r3","createdAt":"12:00"}]}]})",
     R"({"threads":[{"id":"t","replies":[{"id":"r1","createdAt":"10:00","who":"t"},{"id":"r2","createdAt":"11:00"}]}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","resolved":false,"replies":[{"id":"r1","createdAt":"10:00","who":"m"},{"id":"r2","createdAt":"11:00"},{"id":"r3","createdAt":"12:00"}]}]})"},
    {"body_edited_on_theirs_taken", R"({"threads":[{"id":"t","body":"B"}]})", R"({"threads":[{"id":"t","body":"B"}]})",
     R"({"threads":[{"id":"t","body":"T"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","body":"T","resolved":false,"replies":[]}]})"},
    {"body_edited_on_both_mine_stays", R"({"threads":[{"id":"t","body":"B"}]})",
     R"({"threads":[{"id":"t","body":"M"}]})", R"({"threads":[{"id":"t","body":"T"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","body":"M","resolved":false,"replies":[]}]})", true},
    {"body_deleted_on_theirs_becomes_null", R"({"threads":[{"id":"t","body":"B"}]})",
     R"({"threads":[{"id":"t","body":"B"}]})", R"({"threads":[{"id":"t"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","body":null,"resolved":false,"replies":[]}]})"},
    {"deleted_reply_comes_back_from_other_side", R"({"threads":[{"id":"t","replies":[{"id":"r","createdAt":"1"}]}]})",
     R"({"threads":[{"id":"t","replies":[]}]})", R"({"threads":[{"id":"t","replies":[{"id":"r","createdAt":"1"}]}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","resolved":false,"replies":[{"id":"r","createdAt":"1"}]}]})"},
    {"replies_without_id_match_each_other_and_missing_time_sorts_first", "",
     R"({"threads":[{"id":"t","replies":[{"createdAt":"5"},{"id":"a"}]}]})",
     R"({"threads":[{"id":"t","replies":[{"createdAt":"1"},{"id":"b","createdAt":7}]}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","resolved":false,"replies":[{"id":"a"},{"id":"b","createdAt":7},{"createdAt":"5"}]}]})"},
    {"body_deleted_on_mine_edited_on_theirs", R"({"threads":[{"id":"t","body":"B"}]})", R"({"threads":[{"id":"t"}]})",
     R"({"threads":[{"id":"t","body":"T"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","resolved":false,"replies":[]}]})", true},
    {"body_edited_on_mine_deleted_on_theirs", R"({"threads":[{"id":"t","body":"B"}]})",
     R"({"threads":[{"id":"t","body":"M"}]})", R"({"threads":[{"id":"t"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"t","body":"M","resolved":false,"replies":[]}]})"},
    {"thread_added_on_each_side", "", R"({"threads":[{"id":"m"}]})", R"({"threads":[{"id":"t"}]})",
     R"({"schemaVersion":1,"threads":[{"id":"m"},{"id":"t"}]})"},
};

INSTANTIATE_TEST_SUITE_P(Table, CommentsMerge, ::testing::ValuesIn(kCommentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unstable sort may still keep equal items in order when the list is short, so 24 replies with
// only two distinct times are used. Sorting ties by id would fail as well, since "m10" comes
// before "m2" as text.
TEST(CommentsMergeReplies, MoreThanTwentySortStably) {
    std::string mine = R"({"threads":[{"id":"t","replies":[)";
    // Copied before any reply is added, so both sides start with the same thread.
    std::string theirs = mine;
    // Neither side gives a resolved member, so the merge fills in false.
    std::string expected = R"({"schemaVersion":1,"threads":[{"id":"t","resolved":false,"replies":[)";
    std::string mine_part, theirs_part, expected_a, expected_b;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes before each reply except the first. The std::string is needed because two
        // character pointers cannot be added.
        mine_part += (i ? "," : "") + std::string(R"({"id":"m)") + n + R"(","createdAt":"T"})";
        theirs_part += (i ? "," : "") + std::string(R"({"id":"t)") + n + R"(","createdAt":"S"})";
    }
    mine += mine_part + "]}]}";
    theirs += theirs_part + "]}]}";
    // Theirs' replies sort first ("S" < "T"), each side keeping its order.
    expected += theirs_part + "," + mine_part + "]}]}";
    // The null base makes every reply an addition, so all 24 must survive.
    EXPECT_EQ(compact(merge::merge_comments_file(nullptr, j(mine), j(theirs))), compact(j(expected)));
}

}  // namespace
