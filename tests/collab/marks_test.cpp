// Filtering a node's marks by type before scene versions are compared.
#include <gtest/gtest.h>

#include "cloud/exchange/role_rules.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::testing {
namespace {

// Runs lists of marks, written as JSON text, through the type filter and compares what is left as
// compact JSON, so that both order and content count. The last test goes one step up, to a whole
// node whose marks are filtered.
struct MarksCase {
    const char* name;
    const char* marks;
    std::vector<std::string_view> types;
    const char* kept;
};

class DropMarks : public ::testing::TestWithParam<MarksCase> {};

TEST_P(DropMarks, KeepsCopiesOfTheOthersInOrder) {
    const MarksCase& c = GetParam();
    const json::Value input = json::parse(c.marks);
    // Types are matched exactly, and an entry with no text under "type" matches nothing, so the
    // number 5, a bare string and null all pass through.
    const json::Array kept = exchange::drop_marks_of_types(input.as_array(), c.types);
    EXPECT_EQ(json::to_compact(json::Value(kept)), c.kept);
    EXPECT_EQ(json::to_compact(input), json::to_compact(json::parse(c.marks))) << "the input is unchanged";
}

// The row's name becomes part of the test's name, so each row needs a different one.
INSTANTIATE_TEST_SUITE_P(
    Table, DropMarks,
    ::testing::Values(
        MarksCase{"suggestions_and_comments",
                  R"([{"type":"bold"},{"type":"comment","attrs":{"id":"c1"}},{"type":"suggestionDelete"}])",
                  {"suggestionDelete", "comment"}, R"([{"type":"bold"}])"},
        MarksCase{"other_case_is_kept", R"([{"type":"Comment"},{"type":"comment"}])", {"comment"},
                  R"([{"type":"Comment"}])"},
        MarksCase{"no_or_odd_type_is_kept", R"([{"attrs":{}},{"type":5},"comment",null])", {"comment"},
                  R"([{"attrs":{}},{"type":5},"comment",null])"},
        MarksCase{"empty", R"([])", {"comment"}, R"([])"},
        MarksCase{"all_dropped", R"([{"type":"comment"},{"type":"comment"}])", {"comment"}, R"([])"}),
    [](const auto& info) { return std::string(info.param.name); });

// The "marks" key itself must go: a node left with an empty list would differ from one that never
// had marks.
TEST(StripMarks, RemovesTheMemberWhenNothingIsLeft) {
    const json::Value node = json::parse(R"({"marks":[{"type":"comment"}],"text":"a","type":"text"})");
    EXPECT_EQ(json::to_compact(exchange::strip_marks(node, {"comment"})), R"({"text":"a","type":"text"})");
}

}  // namespace
}  // namespace orvik::testing
