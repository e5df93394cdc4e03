// The scene document merge: alignment, hunks, conflicts, containers, the
// word count and the built scene.
#include "cloud/merge/scene_merge.h"

#include <random>

#include <gtest/gtest.h>

#include "merge/merge_support.h"

using namespace orvik;
using namespace orvik::testing;
using json::Array;
using json::Value;

namespace scene_merge_test {

// The builders nest: text leaves go into paragraphs, paragraphs into containers, and scene wraps
// the finished list as a document. A table row can then spell its nodes as letters, so ps("AB") is
// two paragraphs holding "A" and "B".
Value text(const std::string& t) { return Value::object({{"type", "text"}, {"text", t}}); }
Value p(const std::string& letters) {
    return Value::object({{"type", "paragraph"}, {"content", Value::array({text(letters)})}});
}
// The node starts as attrs, and type and content are then written into it. Extra keys such as the
// verse's indent therefore sit beside those two, and a type or content already in attrs would be
// replaced.
Value container(const std::string& type, Array children, Value attrs = Value(json::Object{})) {
    Value node = std::move(attrs);
    node["type"] = Value(type);
    node["content"] = Value(std::move(children));
    return node;
}
Value verse(Array children) { return container("verse", std::move(children), Value::object({{"indent", 2}})); }

// A paragraph of `letters` whose text from `at` on bears a comment mark.
Value marked(const std::string& letters, std::size_t at) {
    // Only the second text node gets the mark: marked("bcd", 1) gives a plain "b" followed by a
    // marked "cd". The split must not lie beyond the end of the letters, or substr throws.
    const Value mark = Value::array({Value::object({{"type", "comment"}, {"attrs", Value::object({{"id", "m1"}})}})});
    Value rest = text(letters.substr(at));
    rest["marks"] = mark;
    return Value::object({{"type", "paragraph"}, {"content", Value::array({text(letters.substr(0, at)), rest})}});
}

// A list of paragraphs, one per letter.
Array ps(const std::string& letters) {
    Array out;
    for (char c : letters) out.push_back(p(std::string(1, c)));
    return out;
}

// The word count is 0 whatever the nodes hold. A merged scene shows a fresh count in its place,
// while a conflict hands back mine with the 0 still there. The stamp is the same for each side
// unless a test passes its own.
Value scene(Array nodes, const std::string& updated = "2024-01-01T10:00:00+00:00") {
    return Value::object({{"schemaVersion", 1},
                          {"id", "s1"},
                          {"wordCount", 0},
                          {"updatedAt", updated},
                          {"doc", Value::object({{"type", "doc"}, {"content", Value(std::move(nodes))}})}});
}

// Both find results are followed without a check, so the scene must have a doc with content. The
// result is a reference, so the scene has to outlive its use.
const Array& content(const Value& s) { return s.find("doc")->find("content")->as_array(); }

// One row gives the three versions as top-level nodes. Rows that conflict leave expected empty,
// since the test then compares the result with mine instead.
struct Case {
    const char* name;
    Array base;
    Array mine;
    Array theirs;
    bool conflict;
    Array expected;  // when not a conflict
};

class SceneMerge : public ::testing::TestWithParam<Case> {};

// The rows pin where a change may touch another. In insertion_at_end_of_other_range, mine inserts
// X at base position 2 and theirs replaces the range from 1 up to 2 with Y; the insertion only
// meets the range's end, so the result is AYXC. In insertion_strictly_inside_other_range, theirs
// deletes from 1 up to 3, position 2 lies within that, and the merge conflicts.
TEST_P(SceneMerge, GivesTheDefinedNodes) {
    const Case& c = GetParam();
    const Value base = scene(c.base), mine = scene(c.mine), theirs = scene(c.theirs);
    auto result = merge::merge_scene_file(&base, mine, theirs);
    EXPECT_EQ(result.conflict, c.conflict);
    if (c.conflict) {
        // A conflict must give back mine whole, with no part of theirs merged in.
        EXPECT_EQ(result.scene, mine);
    } else {
        // Only the nodes are compared here; the stamp, the count and the other keys of a built
        // scene have tests of their own further down.
        EXPECT_EQ(compact(Value(content(result.scene))), compact(Value(c.expected)));
    }
}

// clang-format off
Case kCases[] = {
    {"insertions_apart", ps("ABC"), ps("AXBC"), ps("ABCY"), false, ps("AXBCY")},
    {"deletion_against_append", ps("ABC"), ps("AC"), ps("ABCY"), false, ps("ACY")},
    {"same_change_on_both_applied_once", ps("ABC"), ps("AXC"), ps("AXC"), false, ps("AXC")},
    {"different_replacements_conflict", ps("ABC"), ps("AXC"), ps("AYC"), true, {}},
    // Two insertions at one point change nothing that was there: both stay,
    // this computer's first.
    {"different_insertions_at_one_point_both_kept_mine_first", ps("ABC"), ps("AXBC"), ps("AYBC"), false, ps("AXYBC")},
    {"different_appends_both_kept_mine_first", ps("ABC"), ps("ABCXZ"), ps("ABCY"), false, ps("ABCXZY")},
    {"different_insertions_at_the_start_both_kept", ps("ABC"), ps("XABC"), ps("YABC"), false, ps("XYABC")},
    {"insertion_at_one_point_beside_a_range_at_it", ps("ABC"), ps("AXBC"), ps("AYZC"), false, ps("AXYZC")},
    {"equal_insertions_at_one_point", ps("ABC"), ps("AXBC"), ps("AXBC"), false, ps("AXBC")},
    {"insertion_at_start_of_other_range", ps("ABC"), ps("AXBC"), ps("AYC"), false, ps("AXYC")},
    {"insertion_at_end_of_other_range", ps("ABC"), ps("ABXC"), ps("AYC"), false, ps("AYXC")},
    {"insertion_strictly_inside_other_range", ps("ABCD"), ps("ABXCD"), ps("AD"), true, {}},
    {"overlapping_ranges_not_identical", ps("ABC"), ps("AXC"), ps("AXD"), true, {}},
    {"edits_far_apart", ps("ABCDEFG"), ps("AXCDEFG"), ps("ABCDEYG"), false, ps("AXCDEYG")},
    {"container_child_changed_against_append",
     {p("P"), verse(ps("QR"))}, {p("P"), verse({p("Q"), p("r")})}, {p("P"), verse(ps("QR")), p("S")}, false,
     {p("P"), verse({p("Q"), p("r")}), p("S")}},
    {"container_deleted_against_child_change", {p("P"), verse(ps("QR"))}, {p("P")}, {p("P"), verse({p("Q"), p("x")})},
     true, {}},
    {"container_emptied_from_both_sides_disappears", {p("P"), verse(ps("QR"))}, {p("P"), verse(ps("Q"))},
     {p("P"), verse(ps("R"))}, false, {p("P")}},
    {"container_empty_everywhere_disappears", {p("P"), verse({})}, {p("P"), verse({}), p("M")}, {p("P"), verse({})},
     false, {p("P"), p("M")}},
    {"list_like_container_children_merge", {container("columns", ps("AB"))}, {container("columns", ps("XAB"))},
     {container("columns", ps("ABY"))}, false, {container("columns", ps("XABY"))}},
    {"mark_only_difference_is_a_change", ps("ABC"),
     {p("A"), Value::object({{"type", "paragraph"},
                             {"content", Value::array({Value::object(
                                             {{"type", "text"}, {"text", "B"},
                                              {"marks", Value::array({Value::object({{"type", "bold"}})})}})})}}),
      p("C")},
     {p("A"), p("b"), p("C")}, true, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SceneMerge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal nodes need no base to merge. Theirs has the later stamp, 10:00 against 09:00, so the
// result bears it, and the count becomes 2, for "A" and "B", though both inputs say 0.
TEST(SceneMergeNoBase, EqualNodesMergeWithLaterStampAndCount) {
    const Value mine = scene(ps("AB"), "2024-01-01T09:00:00+00:00");
    Value theirs = scene(ps("AB"), "2024-01-01T10:00:00+00:00");
    // This key is on theirs alone and is absent from the expected text, which shows that top-level
    // keys of theirs are not carried over.
    theirs["extra"] = Value(1);
    auto result = merge::merge_scene_file(nullptr, mine, theirs);
    ASSERT_FALSE(result.conflict);
    EXPECT_EQ(compact(result.scene),
              R"({"doc":{"content":[{"content":[{"text":"A","type":"text"}],"type":"paragraph"},)"
              R"({"content":[{"text":"B","type":"text"}],"type":"paragraph"}],"type":"doc"},"id":"s1",)"
              R"("schemaVersion":1,"updatedAt":"2024-01-01T10:00:00+00:00","wordCount":2})");
}

// Without a base nothing tells which side changed the second paragraph, so differing nodes
// conflict even though the first paragraph is the same on both.
TEST(SceneMergeNoBase, DifferentNodesConflictWithMineUnchanged) {
    const Value mine = scene(ps("AB")), theirs = scene(ps("AC"));
    auto result = merge::merge_scene_file(nullptr, mine, theirs);
    EXPECT_TRUE(result.conflict);
    EXPECT_EQ(result.scene, mine);
}

TEST(SceneMergeBuild, MineStampWinsAndMissingStampsGiveEmptyText) {
    const Value base = scene(ps("A"));
    // The mirror of the test without a base: here mine has the later stamp, so the result can't
    // simply be taking the stamp from theirs.
    auto result = merge::merge_scene_file(&base, scene(ps("AB"), "2024-01-01T10:00:00+00:00"),
                                          scene(ps("A"), "2024-01-01T09:00:00+00:00"));
    EXPECT_EQ(*result.scene.find("updatedAt"), Value("2024-01-01T10:00:00+00:00"));

    // Mine has a doc with an unknown key and no type, and theirs is null, which counts as having
    // no nodes. The two are then equal, and the built doc holds just content and type: "x" is
    // gone, the missing stamps give an empty text and the count is 0.
    Value bare_mine = j(R"({"doc":{"content":[],"x":1}})");
    result = merge::merge_scene_file(nullptr, bare_mine, j("null"));
    ASSERT_FALSE(result.conflict);
    EXPECT_EQ(compact(result.scene), R"({"doc":{"content":[],"type":"doc"},"updatedAt":"","wordCount":0})");

    // Null on both sides still builds a full empty scene rather than giving null back.
    result = merge::merge_scene_file(nullptr, j("null"), j("null"));
    EXPECT_EQ(compact(result.scene), R"({"doc":{"content":[],"type":"doc"},"updatedAt":"","wordCount":0})");

    // A top-level array isn't read as an empty scene the way null is: against null it conflicts.
    result = merge::merge_scene_file(nullptr, j("[1]"), j("null"));
    EXPECT_TRUE(result.conflict);
}

TEST(SceneMergeNodes, KeyOrderIsNoChange) {
    const Value base = scene(ps("AB"));
    // The two paragraphs spell their keys in different orders, and both must count as the nodes of
    // base, which leaves the added "C" as the one change. Mine has no id, stamp or count here, so
    // only the content is compared below.
    const Value mine = j(R"({"doc":{"content":[{"type":"paragraph","content":[{"text":"A","type":"text"}]},)"
                         R"({"content":[{"type":"text","text":"B"}],"type":"paragraph"}]}})");
    auto result = merge::merge_scene_file(&base, mine, scene(ps("ABC")));
    ASSERT_FALSE(result.conflict);
    EXPECT_EQ(compact(Value(content(result.scene))), compact(Value(ps("ABC"))));
}

TEST(SceneMergeLimit, SixThousandMergeAndOneMoreBaseNodeGivesUp) {
    // The base list is left unedited, because the second half of the test adds a node to it; the
    // changes go into copies. Each side replaces one node, near opposite ends, so the two changes
    // never touch.
    Array base_nodes;
    for (int i = 0; i < 6000; ++i) base_nodes.push_back(p("n" + std::to_string(i)));
    Array mine_nodes = base_nodes, theirs_nodes = base_nodes;
    mine_nodes[10] = p("mine");
    theirs_nodes[5990] = p("theirs");
    const Value base = scene(base_nodes), mine = scene(mine_nodes), theirs = scene(theirs_nodes);
    auto result = merge::merge_scene_file(&base, mine, theirs);
    ASSERT_FALSE(result.conflict);
    EXPECT_EQ(content(result.scene)[10], p("mine"));
    EXPECT_EQ(content(result.scene)[5990], p("theirs"));

    // Both sides now lack the last base node. A deletion made alike on both sides would normally
    // be applied once, and the changes at 10 and 5990 are still far apart, so the conflict comes
    // from the size alone: 6001 base nodes instead of 6000.
    base_nodes.push_back(p("one more"));
    const Value bigger_base = scene(base_nodes);
    result = merge::merge_scene_file(&bigger_base, mine, theirs);
    EXPECT_TRUE(result.conflict);
}

TEST(WordCount, CountsTextNodesAndSkipsDeletionsAndSceneBreaks) {
    // The parsed value is a temporary that lives until the whole return expression is done, so the
    // array stays valid throughout the count.
    auto count = [](const std::string& nodes) { return merge::scene_word_count(j(nodes).as_array()); };
    EXPECT_EQ(count(R"([{"content":[{"text":"Hello"},{"text":"world"}]}])"), 2u);
    // Each text node is counted by itself: "wo" and a bold "rd" read as one word but count as 2.
    EXPECT_EQ(count(R"([{"content":[{"text":"wo"},{"text":"rd","marks":[{"type":"bold"}]}]}])"), 2u);
    // The two words marked as a suggested deletion are left out and the suggested insertion is
    // counted, which gives 1.
    EXPECT_EQ(count(R"([{"content":[{"text":"gone words","marks":[{"type":"suggestionDelete"}]},)"
                    R"({"text":"new","marks":[{"type":"suggestionInsert"}]}]}])"),
              1u);
    // The words inside the scene break are skipped. In the bare text node the no-break space, the
    // em space and the tab each end a word, so a, b, c and d make 4.
    EXPECT_EQ(count(R"([{"type":"sceneBreak","content":[{"text":"x y"}]},{"text":"a\u00a0b\u2003c\td"}])"), 4u);
}

TEST(Flatten, ContainersBecomeMarkersAroundTheirChildren) {
    // Only the top level is opened: the verse inside the columns stays one whole node between its
    // parent's markers. A start marker keeps the container's other attributes, here the indent,
    // while an end marker has just its type and "m:of". That key names the container, since verse
    // and columns share the same marker types. Three blocks become seven.
    Array flat = merge::flatten_blocks({p("A"), verse(ps("Q")), container("columns", {container("verse", ps("Z"))})});
    EXPECT_EQ(compact(Value(flat)),
              compact(j(R"([{"content":[{"text":"A","type":"text"}],"type":"paragraph"},)"
                        R"({"indent":2,"m:of":"verse","type":"m:columnsStart"},)"
                        R"({"content":[{"text":"Q","type":"text"}],"type":"paragraph"},)"
                        R"({"m:of":"verse","type":"m:columnsEnd"},)"
                        R"({"m:of":"columns","type":"m:columnsStart"},)"
                        R"({"content":[{"content":[{"text":"Z","type":"text"}],"type":"paragraph"}],"type":"verse"},)"
                        R"({"m:of":"columns","type":"m:columnsEnd"}])")));
}

// The alignment with a plain table of every cell, as the trace rule reads
// it, after the common prefix and suffix.
std::vector<std::pair<std::size_t, std::size_t>> reference_lcs(const std::vector<std::uint32_t>& base,
                                                               const std::vector<std::uint32_t>& other) {
    const std::size_t bn = base.size(), bk = other.size();
    std::size_t p = 0;
    while (p < bn && p < bk && base[p] == other[p]) ++p;
    // Both bounds stop at p, so a node already paired in the prefix can't be paired again in the
    // suffix. For base [5,5] and other [5], p is 1 and s stays 0.
    std::size_t s = 0;
    while (bn - s > p && bk - s > p && base[bn - s - 1] == other[bk - s - 1]) ++s;
    const std::vector<std::uint32_t> a(base.begin() + p, base.end() - s), b(other.begin() + p, other.end() - s);
    const std::size_t n = a.size(), k = b.size();
    // Cell t[i][jj] is the length of the longest common subsequence of a from i on and b from jj
    // on. The extra last row and column stay 0 and stand for an exhausted side.
    std::vector<std::vector<std::uint32_t>> t(n + 1, std::vector<std::uint32_t>(k + 1, 0));
    // The table is filled from the end because each cell reads the ones below and to the right.
    // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0 and an
    // empty side skips the loop.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t jj = k; jj-- > 0;) {
            t[i][jj] = a[i] == b[jj] ? t[i + 1][jj + 1] + 1 : std::max(t[i + 1][jj], t[i][jj + 1]);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < p; ++i) out.emplace_back(i, i);
    std::size_t i = 0, jj = 0;
    while (i < n && jj < k) {
        if (a[i] == b[jj]) {
            // The table starts after the common prefix, so p is added to turn its indexes back
            // into those of the full lists.
            out.emplace_back(p + i++, p + jj++);
        } else if (t[i + 1][jj] < t[i][jj + 1]) {
            // The other list moves on only when that keeps a strictly longer match. On a tie the
            // branch below passes over the base node, and this choice decides which of several
            // longest matches comes out.
            ++jj;
        } else {
            ++i;
        }
    }
    // Suffix pairs are counted from each list's own end: with lengths 3 and 2 and s of 1, the pair
    // is (2, 1).
    for (std::size_t x = 0; x < s; ++x) out.emplace_back(bn - s + x, bk - s + x);
    return out;
}

TEST(LcsMatch, PicksTheSameSubsequenceAsThePlainTable) {
    // The fixed seed gives the same lists on every run, so a round that fails can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = random() % 150, k = random() % 150;
        // One to six distinct values over as many as 149 entries make many equally long matches,
        // so the tie rule gets tested and not just the length. Lengths can also be 0, which covers
        // empty lists.
        const std::uint32_t alphabet = 1 + random() % 6;
        std::vector<std::uint32_t> a(n), b(k);
        for (auto& x : a) x = random() % alphabet;
        for (auto& x : b) x = random() % alphabet;
        ASSERT_EQ(merge::lcs_match(a, b), reference_lcs(a, b)) << "round " << round;
    }
}

TEST(LcsMatch, TiePassesOverTheBaseNodeFirst) {
    // base [1,2], other [2,1]: both single matches are longest; the trace
    // skips base's 1 and matches the 2s.
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(merge::lcs_match({1, 2}, {2, 1}), (Pairs{{1, 0}}));
    // Pairs give the base index first: base's 2 has no partner, so its 3, at index 2, pairs with
    // index 1 of the other.
    EXPECT_EQ(merge::lcs_match({1, 2, 3}, {1, 3}), (Pairs{{0, 0}, {2, 1}}));
}

TEST(DiffHunks, EmitsChangesBetweenPairs) {
    // start and end bound the range in base, from and to the range in the other list, each with
    // its end left out. The pairs cover 0 and 2 on both sides, so the single hunk replaces base
    // node 1 with node 1 of the other.
    auto hunks = merge::diff_hunks(3, {{0, 0}, {2, 2}}, 3);
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].start, 1u);
    EXPECT_EQ(hunks[0].end, 2u);
    EXPECT_EQ(hunks[0].from, 1u);
    EXPECT_EQ(hunks[0].to, 2u);
    hunks = merge::diff_hunks(2, {{0, 0}, {1, 1}}, 3);  // appended at the end
    ASSERT_EQ(hunks.size(), 1u);
    // An equal start and end mark a pure insertion: nothing of base is replaced, and the new node
    // goes in at position 2, after the last one.
    EXPECT_EQ(hunks[0].start, 2u);
    EXPECT_EQ(hunks[0].end, 2u);
    EXPECT_EQ(hunks[0].to - hunks[0].from, 1u);
}

// Whether a scene still holds the words of every block of another, each
// as many times, wherever they stand, inside containers too.
TEST(SceneBlocksHeld, CountsEachBlockByItsWords) {
    // The check runs one way: each block in `of` must be found in `scene`, which may hold more. In
    // twice_held_once, "aa" asks for two blocks "a" and the scene has one, so it fails.
    struct Held {
        const char* name;
        Array scene;
        Array of;
        bool held;
    };
    const Held cases[] = {
        {"same", ps("abc"), ps("abc"), true},
        {"moved_and_added", ps("cxab"), ps("abc"), true},
        {"one_taken_out", ps("ac"), ps("abc"), false},
        {"held_in_a_verse", Array{p("a"), verse(ps("bc"))}, ps("abc"), true},
        {"twice_held_once", ps("ab"), ps("aa"), false},
        {"nothing_to_hold", ps("a"), Array{}, true},
        // A mark over part of a word splits its text, not its words.
        {"marked_in_part", Array{p("a"), marked("bcd", 1)}, Array{p("a"), p("bcd")}, true},
        {"marked_and_changed", Array{p("a"), marked("bxd", 1)}, Array{p("a"), p("bcd")}, false},
    };
    for (const Held& c : cases) EXPECT_EQ(merge::holds_every_block_of(scene(c.scene), scene(c.of)), c.held) << c.name;
}

}  // namespace scene_merge_test
