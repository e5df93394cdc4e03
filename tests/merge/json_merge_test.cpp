// The three-way merge of JSON values and of arrays keyed by id.
#include "cloud/merge/json_merge.h"

#include <sstream>

#include <gtest/gtest.h>

#include "merge/merge_support.h"

using namespace orvik;
using namespace orvik::testing;
using orvik::merge::merge_json_value;

namespace json_merge_test {

// Pins down the three-way merge of JSON values, mostly through a table of base, mine, theirs and
// expected result. Objects are merged member by member and arrays of records by id, with a side
// that left something unchanged giving way to the other. Where both changed the same thing mine
// stays and the LeftOut report says so. Something deleted on one side but edited on the other
// survives. The later tests call the array merge directly and check the text helpers that read the
// same JSON.
struct Case {
    const char* name;
    std::string base;  // "" = absent
    std::string mine;
    std::string theirs;
    std::string expected;
    // Whether mine was kept where theirs changed the same thing otherwise.
    bool theirs_left_out = false;
};

// Arrays of records written as id letters: "a,b',c" gives
// [{"id":"a"},{"id":"b","v":1},{"id":"c"}] (a quote marks a changed element).
std::string records(const std::string& letters) {
    std::string out = "[";
    std::stringstream in(letters);
    std::string item;
    bool first = true;
    while (std::getline(in, item, ',')) {
        // Skipping empty items also guarantees that item.back() below has a character to read.
        if (item.empty()) continue;
        if (!first) out += ",";
        first = false;
        const bool changed = item.back() == '\'';
        // The quote has to go before the id is written, or it would become part of it.
        if (changed) item.pop_back();
        out += "{\"id\":\"" + item + "\"" + (changed ? ",\"v\":1" : "") + "}";
    }
    return out + "]";
}

class JsonMerge : public ::testing::TestWithParam<Case> {};

TEST_P(JsonMerge, GivesTheDefinedValue) {
    const Case& c = GetParam();
    auto base = maybe(c.base);
    EXPECT_EQ(compact(merge_json_value(ptr(base), j(c.mine), j(c.theirs))), compact(j(c.expected)));
    merge::LeftOut left_out;
    // The reporting overload must give the same value, so callers can switch between the two.
    EXPECT_EQ(compact(merge_json_value(ptr(base), j(c.mine), j(c.theirs), left_out)), compact(j(c.expected)));
    EXPECT_EQ(left_out.theirs, c.theirs_left_out);
}

// If mine changed the order of the base elements its order leads, otherwise theirs does. An
// element only the other side has goes after its predecessor there: with mine a,c,b and theirs
// a,b,c,d, d follows c and gives a,c,d,b. With no placed predecessor it goes to the front. An
// array holding an element without a usable id, even in the base, is treated as a single value, so
// mine stays whole. 1 and 1.0 count as different. A null base acts as no base.
const Case kCases[] = {
    {"both_changed_one_string_mine_wins", R"({"s":"base"})", R"({"s":"mine"})", R"({"s":"theirs"})", R"({"s":"mine"})",
     true},
    {"mine_unchanged_takes_whole_theirs", R"({"a":{"b":1,"c":2}})", R"({"a":{"b":1,"c":2}})",
     R"({"a":{"b":5,"c":2},"z":true})", R"({"a":{"b":5,"c":2},"z":true})"},
    {"theirs_unchanged_keeps_mine", R"({"a":1})", R"({"a":2,"b":3})", R"({"a":1})", R"({"a":2,"b":3})"},
    {"integer_and_float_differ", "", "1", "1.0", "1", true},
    {"integer_and_float_differ_theirs_side", "1", "1", "1.0", "1.0"},
    {"theirs_changed_member_mine_deleted", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":3})", R"({"a":1,"b":3})"},
    {"theirs_kept_member_mine_deleted", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})", R"({"a":1})"},
    {"mine_deleted_member_theirs_changed_other", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":7,"b":2})", R"({"a":7})"},
    {"key_added_on_both_sides_merged_recursively", R"({})", R"({"n":{"x":1,"k":"m"}})", R"({"n":{"y":2,"k":"t"}})",
     R"({"n":{"k":"m","x":1,"y":2}})", true},
    {"key_only_in_base_not_carried", R"({"gone":1,"a":1})", R"({"a":2})", R"({"a":3})", R"({"a":2})", true},
    {"reordered_mine_leads_and_d_after_c", records("a,b,c"), records("a,c,b"), records("a,b,c,d"), records("a,c,d,b")},
    {"mine_kept_order_theirs_leads", records("a,b"), records("a,b,x"), records("b,a"), records("b,x,a")},
    {"secondary_without_placed_predecessor_goes_front", records("a,b"), records("x,a,b"), records("a,b,y"),
     records("x,a,b,y")},
    {"deleted_against_edited_survives", records("a,b,c"), records("a,c"), records("a,b',c"), records("a,b',c")},
    {"deleted_against_unchanged_dropped", records("a,b,c"), records("a,c"), records("a,b,c"), records("a,c")},
    {"both_edit_different_elements", records("a,b,c"), records("a',b,c"), records("a,b,c'"), records("a',b,c'")},
    {"theirs_deleted_mine_unchanged_dropped", records("a,b,c"), records("a,b,c,m"), records("a,c"), records("a,c,m")},
    {"element_without_id_keeps_mine", "[]", R"([{"id":"a"},{"x":1}])", R"([{"id":"b"}])", R"([{"id":"a"},{"x":1}])",
     true},
    {"empty_id_keeps_mine", "[]", R"([{"id":""}])", R"([{"id":"b"}])", R"([{"id":""}])", true},
    {"non_object_element_keeps_mine", "", R"([1,2])", R"([3])", R"([1,2])", true},
    {"base_element_without_id_keeps_mine", R"([5])", R"([{"id":"a"}])", R"([{"id":"b"}])", R"([{"id":"a"}])", true},
    {"two_empty_arrays", "", "[]", "[]", "[]"},
    {"empty_mine_no_base_takes_theirs_in_order", "", "[]", records("c,a,b"), records("c,a,b")},
    {"null_base_counts_as_empty_array", "null", records("a"), records("b"), records("a,b")},
    {"null_base_counts_as_no_object_base", "null", R"({"a":1})", R"({"a":2,"b":1})", R"({"a":1,"b":1})", true},
    {"kinds_differ_mine", R"({"a":1})", "[1]", R"({"a":2})", "[1]", true},
    {"scalar_change_only_theirs", R"({"a":"x"})", R"({"a":"x","m":1})", R"({"a":"y"})", R"({"a":"y","m":1})"},
    {"duplicate_id_later_element_at_first_position", "[]", R"([{"id":"a","n":1},{"id":"b"},{"id":"a","n":2}])",
     R"([{"id":"b"}])", R"([{"id":"a","n":2},{"id":"b"}])"},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonMerge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonMergeKeys, ResultKeysComeOutInByteOrder) {
    // Mine lists b before a, yet the output is sorted, at the nested level too.
    auto merged = merge_json_value(nullptr, j(R"({"b":1,"a":{"z":1}})"), j(R"({"c":1,"a":{"y":2}})"));
    EXPECT_EQ(compact(merged), R"({"a":{"y":2,"z":1},"b":1,"c":1})");
}

TEST(MergeArrayById, ElementsWithoutIdShareTheEmptyId) {
    // Called directly, as the book merges do: several id-less elements
    // become one, at the first position of the empty id.
    auto merged = merge::merge_array_by_id(
        json::Array{}, j(R"([{"x":1},{"id":"a"},{"x":2}])").as_array(), j(R"([{"id":"a"}])").as_array(),
        [](const json::Value* b, const json::Value& m, const json::Value& t) { return merge_json_value(b, m, t); });
    // The later id-less element wins but takes the place of the first. merge_json_value would
    // instead have kept mine's whole array, as the table shows.
    EXPECT_EQ(compact(json::Value(merged)), R"([{"x":2},{"id":"a"}])");
}

TEST(MergeArrayById, CallsTheElementMergeOnceForEachIdOnBothSides) {
    // Static, so that the lambda can count without capturing anything.
    static int calls;
    // Reset here because the static keeps its value if the test is repeated in one process.
    calls = 0;
    auto counting = [](const json::Value* b, const json::Value& m, const json::Value& t) {
        ++calls;
        // The base element is null exactly when the id is not in the base: a and b are there,
        // "new" is not.
        EXPECT_EQ(b == nullptr, merge::element_id(m) == "new");
        return merge_json_value(b, m, t);
    };
    auto merged = merge::merge_array_by_id(j(records("a,b")).as_array(), j(records("a,b,new,mo")).as_array(),
                                           j(records("a,b',new,to")).as_array(), counting);
    // a, b and new stand on both sides. mo and to stand on one side only and are carried over
    // without a call.
    EXPECT_EQ(calls, 3);
    // Theirs leads with a,b,new,to, and mo goes in after new, its predecessor in mine.
    EXPECT_EQ(compact(json::Value(merged)), compact(j(records("a,b',new,mo,to"))));
}

TEST(AppendNodeText, TextsInDocumentOrderWithNothingBetween) {
    std::string text = ">";
    // A node's own text comes before that of its children, taken depth first. The text is appended
    // to what the string already holds, and the 7, which is no node, adds nothing.
    merge::append_node_text(j(R"({"text":"A","content":[{"text":"b"},{"content":[{"text":"c"}]},{"text":"d"},7]})"),
                            text);
    EXPECT_EQ(text, ">Abcd");
    merge::append_node_text(j(R"("not a node")"), text);
    EXPECT_EQ(text, ">Abcd");
}

// Whether a JSON file still holds every line of another's texts, each as
// many times, wherever they stand in it.
struct TextLinesHeld {
    const char* name;
    // The file that is searched; the next field is the one whose lines have to be found in it.
    const char* value;
    const char* of;
    bool held;
};

// Lines are counted over all string values, whichever member holds them: "x" needed twice but
// present once fails. Member names, numbers, flags and empty lines do not count. Extra lines and a
// changed order do no harm, but an edited line counts as lost.
TEST(HoldsEveryTextLine, CountsEachLineOfEachText) {
    // clang-format off
    const TextLinesHeld cases[] = {
        {"same", R"({"synopsis":"a\nb"})", R"({"synopsis":"a\nb"})", true},
        {"lines_added", R"({"synopsis":"a\nx\nb","notes":"y"})", R"({"synopsis":"a\nb"})", true},
        {"one_of_two_kept", R"({"t":[{"id":"2","body":"a"}]})", R"({"t":[{"id":"2","body":"z"},"a"]})", false},
        {"moved_in_an_array", R"({"t":[{"id":"2","body":"b"},{"id":"1","body":"a"}]})",
         R"({"t":[{"id":"1","body":"a"},{"id":"2","body":"b"}]})", true},
        {"line_taken_out", R"({"synopsis":"a"})", R"({"synopsis":"a\nb"})", false},
        {"text_changed", R"({"t":[{"id":"1","body":"By Ann"}]})", R"({"t":[{"id":"1","body":"By Bob"}]})", false},
        {"twice_held_once", R"({"a":"x","b":"y"})", R"({"a":"x","b":"x"})", false},
        {"numbers_and_flags_are_no_words", R"({"resolved":true,"n":2})", R"({"resolved":false,"n":1})", true},
        {"empty_lines_aside", R"({"synopsis":"a"})", R"({"synopsis":"a\n\n","subtitle":""})", true},
        {"member_names_are_no_words", R"({"b":"x"})", R"({"a":"x"})", true},
        {"not_json", "null", R"({"synopsis":"a"})", false},
    };
    // clang-format on
    for (const TextLinesHeld& c : cases)
        EXPECT_EQ(merge::holds_every_text_line_of(j(c.value), j(c.of)), c.held) << c.name;
}

}  // namespace json_merge_test
