// The three steps that folder walks apply to one entry each.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/folder_entries.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::manifest_json;
using orvik::testing::TempDir;
using orvik::testing::write_text;

class FolderEntriesTest : public ::testing::Test {
protected:
    fs::path at(std::string_view name) const { return dir_.path() / std::string(name); }
    void book(std::string_view name, std::optional<std::string> manifest) const {
        fs::create_directories(at(name));
        if (manifest) write_text(at(name) / "manifest.json", *manifest);
    }
    // Every entry is handed over, files included, so the function has to pass over what is no
    // book. The set merges equal ids and makes the order of the walk irrelevant.
    std::set<std::string> ids_of_folder() const {
        std::set<std::string> ids;
        for (const auto& entry : fs::directory_iterator(dir_.path())) read_book_folder_manifest(entry.path(), ids);
        return ids;
    }

    TempDir dir_;
};

TEST_F(FolderEntriesTest, CollectsTheIdsOfBooksWithReadableManifests) {
    // Only A, B and Same count, and A and Same share the id x. The others lack a manifest, the
    // exact extension, a folder or required keys, and D has an extra x after its JSON. The name
    // .orvikproj is all stem: a leading dot starts no extension.
    book("A.orvikproj", manifest_json("x"));
    book("B.orvikproj", manifest_json("y"));
    book("Same.orvikproj", manifest_json("x"));
    book("C.orvikproj", std::nullopt);
    book("notes", manifest_json("not-a-book"));
    book("D.orvikproj", manifest_json("garbage") + "x");
    book("E.orvikproj", R"({"id":"missing-keys"})");
    book("F.ORVIKPROJ", manifest_json("capitals"));
    book(".orvikproj", manifest_json("dot-only"));
    write_text(at("G.orvikproj"), "a plain file");
    EXPECT_EQ(ids_of_folder(), (std::set<std::string>{"x", "y"}));
}

TEST_F(FolderEntriesTest, ABookFolderIsAFolderWithTheExactExtension) {
    // No manifest is needed for the answer. In a.b.orvikproj the extension starts at the last dot.
    book("A.orvikproj", std::nullopt);
    book("B.ORVIKPROJ", std::nullopt);
    book(".orvikproj", std::nullopt);
    book("a.b.orvikproj", std::nullopt);
    write_text(at("X.orvikproj"), "file");
    EXPECT_TRUE(is_book_folder_entry(at("A.orvikproj")));
    EXPECT_TRUE(is_book_folder_entry(at("a.b.orvikproj")));
    EXPECT_FALSE(is_book_folder_entry(at("B.ORVIKPROJ")));
    EXPECT_FALSE(is_book_folder_entry(at(".orvikproj")));
    EXPECT_FALSE(is_book_folder_entry(at("X.orvikproj")));
    EXPECT_FALSE(is_book_folder_entry(at("missing.orvikproj")));
}

TEST_F(FolderEntriesTest, NameOrTitleOfARecordFile) {
    // The result is trimmed and lower-cased, beyond ASCII too, and inner double spaces stay. The
    // title counts only when there is no name: in c.json the name is the number 3, which gives
    // nullopt and not the title. An array, trailing text and a missing file also give nullopt.
    write_text(at("a.json"), R"({"name":"  Mixed Case  Name ","title":"T"})");
    write_text(at("b.json"), R"({"title":"\tÄrger"})");
    write_text(at("c.json"), R"({"name":3,"title":"ignored"})");
    write_text(at("d.json"), R"(["name"])");
    write_text(at("e.json"), R"({"name":"x"} y)");
    EXPECT_EQ(read_entry_name_or_title(at("a.json")), "mixed case  name");
    EXPECT_EQ(read_entry_name_or_title(at("b.json")), "ärger");
    EXPECT_EQ(read_entry_name_or_title(at("c.json")), std::nullopt);
    EXPECT_EQ(read_entry_name_or_title(at("d.json")), std::nullopt);
    EXPECT_EQ(read_entry_name_or_title(at("e.json")), std::nullopt);
    EXPECT_EQ(read_entry_name_or_title(at("missing.json")), std::nullopt);
}

}  // namespace
}  // namespace orvik::storage
