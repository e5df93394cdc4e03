// The pure steps of a merge: finding identifiers, replacing them in one pass,
// deciding which get new ones, and merging two JSON documents.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/merge/book_files.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::merge {
namespace {

// Checks the building blocks of merging one book into another: UUIDs are collected from text,
// clashing ones are given replacements, the replacements are applied, and files are placed side by
// side. Identifiers are handled as exact spellings throughout. Where two contents disagree, what
// is already in the target wins.
constexpr const char* kLower = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

// Collecting into a set means that an identifier found twice counts once.
IdSet ids_in(const std::string& text) {
    IdSet ids;
    collect_uuids_in_text(text, ids);
    return ids;
}

TEST(IdentifierScan, FindsIdsWhereverTheyStandAndNothingShorter) {
    const std::string id = kLower;
    EXPECT_EQ(ids_in(id), IdSet{id});
    EXPECT_TRUE(ids_in(id.substr(0, 35)).empty());
    EXPECT_EQ(ids_in("scenes/" + id + ".json"), IdSet{id});
    // No boundary is needed around an identifier. Matching at the first two offsets fails, as the
    // hyphens are out of place, and the third offset succeeds.
    EXPECT_EQ(ids_in("ff" + id + "ff"), IdSet{id});                   // inside a longer run of hex digits
    // The spelling is kept as found and not lowered, which the replacement relies on.
    EXPECT_EQ(ids_in("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), IdSet{"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"});
    EXPECT_EQ(ids_in(id + id), IdSet{id});
    EXPECT_EQ(ids_in(id + "," + kOther).size(), 2u);
    EXPECT_TRUE(ids_in("0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d").empty());
    EXPECT_TRUE(ids_in("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g").empty());
}

TEST(IdentifierReplacement, ReplacesEveryExactOccurrenceInOnePass) {
    const IdRemap remap = {{kLower, kOther}};
    const std::string id = kLower;
    EXPECT_EQ(replace_ids_in_text("a " + id + " b " + id, remap), std::string("a ") + kOther + " b " + kOther);
    EXPECT_EQ(replace_ids_in_text("x" + id + "y", remap), std::string("x") + kOther + "y");
    // Only the spelling that was found: the upper-case copy stays.
    const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    EXPECT_EQ(replace_ids_in_text(upper, remap), upper);
    EXPECT_EQ(replace_ids_in_text("no ids here", remap), "no ids here");
    EXPECT_EQ(replace_ids_in_text(id, {}), id);
}

TEST(RemapPlan, RenamesClashesButKeepsSharedRecordsExceptForTheStructure) {
    const IdSet used = {"a-used", "b-shared", "c-structure-shared"};
    const IdSet book = {"a-used", "b-shared", "c-structure-shared", "d-new"};
    // An identifier already in use gets a new one, as "a-used" does. "b-shared" is in use too but
    // belongs to a shared record, so it stays. Being part of the structure overrides sharing, so
    // "c-structure-shared" is renamed. "d-new" clashes with nothing.
    const IdRemap remap = plan_id_remap(book, used, {"c-structure-shared"}, {"b-shared", "c-structure-shared"});
    EXPECT_TRUE(remap.contains("a-used"));
    EXPECT_FALSE(remap.contains("b-shared"));
    EXPECT_TRUE(remap.contains("c-structure-shared"));
    EXPECT_FALSE(remap.contains("d-new"));
    EXPECT_EQ(ids_in(remap.at("a-used")).size(), 1u);  // a fresh UUID

    IdSet now_used = used;
    // Records a kept identifier as it is and a renamed one under its new value, so that a later
    // plan avoids both.
    record_used_ids(book, remap, now_used);
    EXPECT_TRUE(now_used.contains("d-new"));
    EXPECT_TRUE(now_used.contains(remap.at("a-used")));
}

TEST(JsonMerge, ObjectsByMemberArraysByIdAndTheTargetsScalarsWin) {
    struct Case {
        const char* target;
        const char* incoming;
        const char* merged;
    };
    // Array elements with an id pair up by it and others by equality; unmatched ones go to the
    // end. A null target is filled, but a target of another kind stays. Two incoming elements with
    // one id merge with each other.
    const std::vector<Case> cases = {
        {R"({"a":1,"b":{"x":1}})", R"({"a":2,"b":{"y":2},"c":3})", R"({"a":1,"b":{"x":1,"y":2},"c":3})"},
        {R"([{"id":"1","v":1},{"id":"2"}])", R"([{"id":"2","v":2},{"id":"3"}])",
         R"([{"id":"1","v":1},{"id":"2","v":2},{"id":"3"}])"},
        {R"([1,{"k":1}])", R"([1,2,{"k":1},{"k":2}])", R"([1,{"k":1},2,{"k":2}])"},
        {R"([])", R"([{"id":"a","n":1},{"id":"a","m":2}])", R"([{"id":"a","n":1,"m":2}])"},
        {R"(null)", R"({"a":1})", R"({"a":1})"},
        {R"({"a":null})", R"({"a":[1]})", R"({"a":[1]})"},
        {R"({"a":"text"})", R"({"a":{"b":1}})", R"({"a":"text"})"},
        {R"([1])", R"({"a":1})", R"([1])"},
    };
    for (const Case& c : cases) {
        json::Value target = json::parse(c.target);
        merge_json_into(target, json::parse(c.incoming));
        EXPECT_EQ(target, json::parse(c.merged)) << c.target << " + " << c.incoming;
    }
}

TEST(FilePlacement, NewSameAndDifferentContents) {
    FileSet merged;
    place_file(merged, "a.json", R"({"x":1})");
    place_file(merged, "a.json", R"({"x":1})");
    // Equal contents leave the text untouched, without reformatting.
    EXPECT_EQ(merged.at("a.json"), R"({"x":1})");
    place_file(merged, "a.json", R"({"x":2,"y":3})");
    EXPECT_EQ(json::parse(merged.at("a.json")), json::parse(R"({"x":1,"y":3})"));
    // A real merge writes the JSON anew, indented by two spaces and with no final newline.
    EXPECT_EQ(merged.at("a.json"), "{\n  \"x\": 1,\n  \"y\": 3\n}");
    place_file(merged, "b.txt", "first");
    // Text that is not JSON cannot be merged, so the first one placed stays.
    place_file(merged, "b.txt", "second");
    EXPECT_EQ(merged.at("b.txt"), "first");
}

}  // namespace
}  // namespace orvik::merge
