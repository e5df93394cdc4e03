// What the command reference says of a record holds for its reader and
// writer: each member said to be required refuses its absence, each other
// member reads as the value given for its absence, the kept unknown keys are
// kept, and the array form is as short as said.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "records/lore.h"
#include "records/manifest_parts.h"
#include "records/new_book.h"
#include "records/record_info.h"
#include "records/shell_records.h"
#include "support/golden_files.h"

using namespace orvik;
using rec::MemberInfo;
using rec::Presence;
using rec::RecordInfo;

namespace record_info_test {

// The message with which reading `text` as R fails; empty when it reads.
template <class R>
std::string refusal(const std::string& text) {
    // The record itself is dropped, as only success or failure counts here.
    try {
        (void)rec::from_text<R>(text);
        return {};
    } catch (const json::ParseError& e) {
        // This text includes the position, so callers look for a part of it instead of comparing
        // it whole.
        return e.what();
    }
}

// `full` holds every member of R.
template <class R>
void expect_description_holds(const std::string& full_text) {
    // Takes the members out one at a time and compares what the reader does with what the
    // description says, then tries an unknown key and the array form. A new record needs no code
    // here, just a full example.
    const RecordInfo& info = rec::record_info<R>();
    EXPECT_EQ(info.name, R::record_name);
    const json::Value full = json::parse(full_text);
    ASSERT_TRUE(full.is_object());
    for (const MemberInfo& member : info.members) {
        SCOPED_TRACE(std::string(info.name) + "." + std::string(member.key));
        // Without this check, a member lacking from the example would be erased to no effect, and
        // the steps below would test nothing. The assertion leaves the function, which the array
        // part further down also depends on.
        ASSERT_NE(full.find(member.key), nullptr) << "the full object lacks the member";
        // Works on a copy, so exactly one member is missing in each round.
        json::Value without = full;
        without.as_object().erase(std::string(member.key));
        const std::string text = json::to_compact(without);
        // A required member has no value for its absence, so if_absent must be empty and the error
        // must name this very key.
        if (member.presence == Presence::Required) {
            EXPECT_TRUE(member.if_absent.empty());
            EXPECT_NE(refusal<R>(text).find("missing field `" + std::string(member.key) + "`"), std::string::npos);
            continue;
        }
        // This must stop the test on failure, because the next line reads the same text outside a
        // try.
        ASSERT_EQ(refusal<R>(text), "");
        const json::Value written = rec::to_value(rec::from_text<R>(text));
        if (const json::Value* value = written.find(member.key)) {
            // The expected value is given as JSON text. Parsing it and writing it compactly
            // removes differences of spacing before the comparison.
            EXPECT_EQ(json::to_compact(*value), json::to_compact(json::parse(member.if_absent)));
        } else {
            // The key may be missing from the output only if the description states a condition
            // for leaving it out.
            EXPECT_FALSE(member.left_out_when.empty()) << "left out, though said to be always written";
        }
    }

    json::Value with_unknown = full;
    // The name must not belong to a real member, or the record would write it for that reason.
    with_unknown.as_object().insert_or_assign("zzNoMember", json::Value(true));
    const json::Value written = rec::to_value(rec::from_text<R>(json::to_compact(with_unknown)));
    // Checks both directions: a record said to keep unknown keys must write this one back, and
    // another must not.
    EXPECT_EQ(written.find("zzNoMember") != nullptr, info.keeps_unknown_keys);

    if (info.reads_array_form) {
        json::Array members;
        // The elements follow the described order of members, so a description listing them in
        // another order than the reader expects can fail here.
        for (const MemberInfo& member : info.members) members.push_back(*full.find(member.key));
        const auto first = [&](std::size_t n) {
            return json::to_compact(json::Value(json::Array(members.begin(), members.begin() + n)));
        };
        EXPECT_EQ(refusal<R>(first(info.shortest_array)), "");
        // One element fewer must be refused, which proves the stated length to be the shortest.
        // For LoreEntry that is five, since title is the fifth member and required. An array of
        // length 0 cannot be shortened, so it is left out.
        if (info.shortest_array > 0) { EXPECT_NE(refusal<R>(first(info.shortest_array - 1)), ""); }
    }
}

// Each text must name every member of its record, optional ones included. When a record gains a
// member, its example here or its golden file has to gain it too.
TEST(RecordInfo, WhatTheReferenceSaysHoldsForTheReaderAndWriter) {
    expect_description_holds<records::LoreEntry>(test::golden_file("records/golden", "lore_full.json"));
    expect_description_holds<records::BookManifest>(test::golden_file("records/golden", "manifest_out.json"));
    expect_description_holds<records::CoverImage>(
        R"({"kind":"uploaded","path":"cover/a.png","generatedSeed":{"gradientFrom":"#000","gradientTo":"#fff"}})");
    expect_description_holds<records::MergedBookEntry>(
        R"({"title":"T","author":"A","chapterIds":["c"],"coverPath":"p","coverSeed":{"x":1},"firstPageId":"f"})");
    expect_description_holds<records::WindowState>(R"({"x":1,"y":2,"width":3,"height":4,"maximized":true})");
}

TEST(RecordInfo, NamesTheKindsOfMembersAndTheRecordsInside) {
    const RecordInfo& entry = rec::record_info<records::LoreEntry>();
    // Stops before the fixed positions below, up to 12, could run past the end of the list.
    ASSERT_GE(entry.members.size(), 14u);
    EXPECT_EQ(entry.members[0].key, "schemaVersion");
    EXPECT_EQ(entry.members[0].kind, "u32");
    EXPECT_EQ(entry.members[3].key, "mapKind");
    EXPECT_EQ(entry.members[3].kind, "text or null");
    EXPECT_EQ(entry.members[12].key, "fields");
    EXPECT_EQ(entry.members[12].kind, "list of LoreField");
    ASSERT_EQ(entry.members[12].records.size(), 1u);
    // The inner record is held as a function, so its description is fetched by calling it.
    EXPECT_EQ(entry.members[12].records[0]().name, "LoreField");
    EXPECT_FALSE(entry.keeps_unknown_keys);
    EXPECT_TRUE(entry.reads_array_form);

    const RecordInfo& manifest = rec::record_info<records::BookManifest>();
    // The manifest is the opposite of the entry on both counts: it keeps unknown keys and has no
    // array form.
    EXPECT_TRUE(manifest.keeps_unknown_keys);
    EXPECT_FALSE(manifest.reads_array_form);
}

// The two answers that pair values are records like the others.
TEST(RecordInfo, TheNewBookAnswersAreDescribedLikeTheOtherRecords) {
    const RecordInfo& created = rec::record_info<records::CreatedProject>();
    // This answer is written as an array, yet its members still carry key names, as the check of
    // folderName shows.
    EXPECT_TRUE(created.written_as_array);
    ASSERT_EQ(created.members.size(), 2u);
    EXPECT_EQ(created.members[0].kind, "BookManifest");
    EXPECT_EQ(created.members[1].key, "folderName");

    const RecordInfo& merged = rec::record_info<records::MergeResult>();
    EXPECT_FALSE(merged.written_as_array);
    std::vector<std::string> members;
    for (const MemberInfo& member : merged.members) members.push_back(member.kind);
    // The whole list of kinds is compared, so adding, removing or reordering a member fails here,
    // not just changing one.
    EXPECT_EQ(members, (std::vector<std::string>{"BookManifest", "text", "list of MergedBookEntry",
                                                 "list of JSON value", "list of JSON value"}));
}

}  // namespace record_info_test
