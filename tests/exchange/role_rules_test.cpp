// Which changes each role may make.
#include "cloud/exchange/role_rules.h"

#include <gtest/gtest.h>

#include "json/reader.h"

using namespace orvik;
using orvik::exchange::check_file_change;
using orvik::exchange::check_scene_change;

namespace {

json::Value j(const std::string& text) { return json::parse_text(text); }

struct FileCase {
    const char* role;
    const char* path;
    const char* reason;  // "" = allowed
};

class FileRule : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRule, DecidesFromThePath) {
    const auto& c = GetParam();
    EXPECT_EQ(check_file_change(c.role, c.path).value_or(""), c.reason);
}

// Role names are matched with their case: "Owner" is refused book.json although "owner" may change
// it. The article follows the first letter in both cases, as in "an Owner" and "a viewer". A
// commenter passes for scenes/a.json because the path alone can't tell a comment from an edit;
// that is left to the scene comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, FileRule,
    ::testing::Values(FileCase{"owner", "book.json", ""}, FileCase{"cowriter", "manuscript/a.png", ""},
                      FileCase{"editor", "comments.json", ""}, FileCase{"editor", "scenes/a.json", ""},
                      FileCase{"commenter", "scenes/a.json", ""},
                      FileCase{"editor", "book.json", "an editor can't change book.json"},
                      FileCase{"commenter", "picturebook.json", "a commenter can't change picturebook.json"},
                      FileCase{"editor", "manuscript/x.png", "an editor can't change manuscript/x.png"},
                      FileCase{"viewer", "comments.json", "a viewer can't change comments.json"},
                      FileCase{"viewer", "scenes/a.json", "a viewer can't change scenes/a.json"},
                      FileCase{"Owner", "book.json", "an Owner can't change book.json"},
                      FileCase{"Editor", "comments.json", "an Editor can't change comments.json"}));

// A scene of one paragraph whose text nodes are given as JSON.
json::Value scene(const std::string& inline_nodes) {
    // The argument goes between the brackets of the paragraph's content, so it may be several
    // nodes separated by commas but must not bring brackets of its own.
    return j(R"({"id":"s","doc":{"type":"doc","content":[{"type":"paragraph","content":[)" + inline_nodes + "]}]}}");
}

struct SceneCase {
    const char* name;
    const char* role;
    // The scenes are std::string because many rows are built by appending nodes to kPlain, which a
    // const char* couldn't hold.
    std::string base;  // "" = no base
    std::string changed;
    const char* reason;
};

class SceneRule : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneRule, ComparesTheScenes) {
    const auto& c = GetParam();
    std::optional<json::Value> base;
    // With no base text the pointer passed below is null, which is how a newly added scene is
    // presented to the rule.
    if (!c.base.empty()) base = scene(c.base);
    EXPECT_EQ(check_scene_change(c.role, base ? &*base : nullptr, scene(c.changed)).value_or(""), c.reason);
}

const std::string kPlain = R"({"type":"text","text":"The cat sat."})";
constexpr const char* kDirect = "it changed the text directly instead of suggesting the change";
constexpr const char* kOnlyComments = "a commenter can only add comments";

// The editor rows turn on the text outside suggestionInsert marks, with text marked
// suggestionDelete still counted. Accepting " New." drops its mark, so "The cat sat." becomes "The
// cat sat. New." and is refused; rejecting it leaves "The cat sat." on both sides and passes. For
// a commenter, marks count too: bold is refused while comment marks may come and go. The table
// must stay below kPlain, since objects in one source file are initialised in order.
const SceneCase kSceneCases[] = {
    {"editor_suggests_insertion", "editor", kPlain,
     kPlain + R"(,{"type":"text","text":" New.","marks":[{"type":"suggestionInsert"}]})", ""},
    {"editor_suggests_deletion", "editor", kPlain,
     R"({"type":"text","text":"The "},{"type":"text","text":"cat","marks":[{"type":"suggestionDelete"}]},{"type":"text","text":" sat."})",
     ""},
    {"editor_accepts_suggestion", "editor",
     kPlain + R"(,{"type":"text","text":" New.","marks":[{"type":"suggestionInsert"}]})",
     kPlain + R"(,{"type":"text","text":" New."})", kDirect},
    {"editor_rejects_suggestion", "editor",
     kPlain + R"(,{"type":"text","text":" New.","marks":[{"type":"suggestionInsert"}]})", kPlain, ""},
    {"editor_carries_out_deletion", "editor",
     R"({"type":"text","text":"The "},{"type":"text","text":"cat","marks":[{"type":"suggestionDelete"}]},{"type":"text","text":" sat."})",
     R"({"type":"text","text":"The  sat."})", kDirect},
    {"editor_makes_bold", "editor", kPlain,
     R"({"type":"text","text":"The "},{"type":"text","text":"cat","marks":[{"type":"bold"}]},{"type":"text","text":" sat."})",
     ""},
    {"editor_types_directly", "editor", kPlain, R"({"type":"text","text":"The dog sat."})", kDirect},
    {"editor_adds_scene", "editor", "", kPlain, "an editor can't add scenes"},
    {"commenter_adds_scene", "commenter", "", kPlain, "a commenter can't add scenes"},
    {"commenter_marks_two_words", "commenter", kPlain,
     R"({"type":"text","text":"The "},{"type":"text","text":"cat sat","marks":[{"type":"comment","attrs":{"id":"c1"}}]},{"type":"text","text":"."})",
     ""},
    {"commenter_removes_mark", "commenter",
     R"({"type":"text","text":"The "},{"type":"text","text":"cat","marks":[{"type":"comment"}]},{"type":"text","text":" sat."})",
     kPlain, ""},
    {"commenter_changes_character", "commenter", kPlain, R"({"type":"text","text":"The cat sat!"})", kOnlyComments},
    {"commenter_adds_bold", "commenter", kPlain,
     R"({"type":"text","text":"The "},{"type":"text","text":"cat","marks":[{"type":"bold"}]},{"type":"text","text":" sat."})",
     kOnlyComments},
    {"commenter_key_order_does_not_matter", "commenter", R"({"type":"text","text":"x","marks":[{"type":"b"},{"type":"i"}]})",
     R"({"text":"x","marks":[{"type":"b"},{"type":"i"}],"type":"text"})", ""},
    {"commenter_mark_order_matters", "commenter", R"({"type":"text","text":"x","marks":[{"type":"b"},{"type":"i"}]})",
     R"({"type":"text","text":"x","marks":[{"type":"i"},{"type":"b"}]})", kOnlyComments},
    {"viewer_called_directly", "viewer", kPlain, kPlain, "this role can't make changes"},
    {"owner_may_do_anything", "owner", "", R"({"type":"text","text":"anything"})", ""},
};

// The name function gives each case its own label in place of an index. GoogleTest needs these
// labels unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SceneRule, ::testing::ValuesIn(kSceneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SceneRuleEditor, SplittingAParagraphKeepsTheText) {
    const json::Value base = j(R"({"doc":{"content":[{"type":"paragraph","content":[{"type":"text","text":"One two"}]}]}})");
    // The first half keeps its trailing space: "One " and "two" join to "One two" again, whereas
    // "One" and "two" would read as a change of text.
    const json::Value split = j(R"({"doc":{"content":[{"type":"paragraph","content":[{"type":"text","text":"One "}]},)"
                                R"({"type":"paragraph","content":[{"type":"text","text":"two"}]}]}})");
    EXPECT_EQ(check_scene_change("editor", &base, split), std::nullopt);
}

TEST(BookJsonPage, EqualExceptPage) {
    using exchange::book_json_equal_except_page;
    // The page member may differ even in kind, here an object against a number, and in the next
    // check it is missing on one side.
    EXPECT_TRUE(book_json_equal_except_page(j(R"({"title":"A","page":{"x":1}})"), j(R"({"title":"A","page":2})")));
    EXPECT_TRUE(book_json_equal_except_page(j(R"({"title":"A","page":{"x":1}})"), j(R"({"title":"A"})")));
    EXPECT_FALSE(book_json_equal_except_page(j(R"({"title":"A"})"), j(R"({"title":"B"})")));
    // Values that aren't objects have no page member to leave out, so two different arrays stay
    // unequal.
    EXPECT_FALSE(book_json_equal_except_page(j("[1]"), j("[2]")));
}

// The runs "a" and "b" both lack marks and become "ab", and the second run's extra member x is
// lost in the joining. An empty marks array doesn't count as equal to no marks, so "c" stays
// apart. The node without text is passed through in its place.
TEST(JoinTextRuns, JoinsNeighboursWithTheSameMarks) {
    auto joined = exchange::join_text_runs(
        j(R"([{"text":"a"},{"text":"b","x":1},{"text":"c","marks":[]},{"type":"hard"},{"text":"d"}])").as_array());
    EXPECT_EQ(json::Value(joined), j(R"([{"text":"ab"},{"text":"c","marks":[]},{"type":"hard"},{"text":"d"}])"));
}

}  // namespace
