// The answers of `merge_projects` and `create_project`, byte for byte: the
// front end reads their members in this order and form.
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "records/book_manifest.h"
#include "records/new_book.h"
#include "support/golden_files.h"

using namespace orvik;

namespace command_answers_test {

// A manifest with kept unknown keys and escapes of every sort.
records::BookManifest golden_manifest() {
    return rec::from_bytes<records::BookManifest>(test::golden_file("records/golden", "manifest_in.json"));
}

TEST(CommandAnswers, TheMergeResultIsAnObjectOfFiveMembersInThisOrder) {
    records::MergeResult result;
    result.manifest = golden_manifest();
    result.folder_name = "Omnibus \"2\".orvikproj";
    records::MergedBookEntry first;
    first.title = "One";
    first.author = "Ann";
    first.chapter_ids = {"ch-1", "ch-2"};
    first.cover_path = "cover/a b.png";
    first.cover_seed = json::parse(R"({"z":1,"a":[2.5,-0.0,1e21]})");
    result.books.push_back(first);
    result.books.push_back(records::MergedBookEntry{"Two", "", {}, std::nullopt, json::Value(), "p-1"});
    // Objects in parts and inserts are written with their keys in byte order.
    result.parts = json::parse(R"([{"b":"\u0001é</x>","a":null},7,-3,0.1,"\u2028"])").as_array();
    result.inserts = {};

    const std::string expected = "{\"manifest\":" + rec::to_compact(result.manifest) +
                                 R"(,"folderName":"Omnibus \"2\".orvikproj","books":[)"
                                 R"({"title":"One","author":"Ann","chapterIds":["ch-1","ch-2"],)"
                                 R"("coverPath":"cover/a b.png","coverSeed":{"a":[2.5,-0.0,1e+21],"z":1},)"
                                 R"("firstPageId":null},)"
                                 R"({"title":"Two","author":"","chapterIds":[],"coverPath":null,"coverSeed":null,)"
                                 R"("firstPageId":"p-1"}],)"
                                 R"("parts":[{"a":null,"b":"\u0001é</x>"},7,-3,0.1,")" "\xE2\x80\xA8" R"("],"inserts":[]})";
    EXPECT_EQ(rec::to_compact(result), expected);
}

TEST(CommandAnswers, TheCreatedProjectIsAnArrayOfTheManifestAndTheFolderName) {
    const records::CreatedProject created{golden_manifest(), "Der Weg \\ 2.orvikproj"};
    const std::string expected =
        "[" + rec::to_compact(created.manifest) + R"(,"Der Weg \\ 2.orvikproj"])";
    EXPECT_EQ(rec::to_compact(created), expected);
}

}  // namespace command_answers_test
