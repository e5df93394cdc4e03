// "manifest.json": the read and write commands, the kept unknown keys and the
// stamp that every write sets.
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/manifest_file.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::manifest_json;
using orvik::testing::no_such_file_text;
using orvik::testing::read_text;
using orvik::testing::write_text;

// Runs read_manifest and write_manifest against real files in the fixture's book folder and
// compares the resulting record, the exact file text or the error text. The round trip passes a
// record through memory between read and write, so it shows what the record carries along, and it
// fixes the clock because the write stamps the time. The other tests cover an absent file, extra
// text after the JSON, an absent book folder and folder names refused before any path is resolved.
class ManifestFileTest : public BookTest {};

// Unknown keys come first and unsorted here; the write puts them after the
// record's own keys, sorted, each written as it was read.
constexpr const char* kStored = R"({"zeta":{"b":1,"a":[1.0,2]},"schemaVersion":3,"id":"book-1","title":"Tï",
"subtitle":"","author":"A","synopsis":"","coverImage":{"kind":"uploaded","path":"cover.jpg","generatedSeed":null},
"createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-02T00:00:00+00:00",
"lastEditPosition":{"chapterId":"c1","sceneId":null},
"structure":[{"id":"c1","title":"One","scenes":[{"id":"s1","title":"Start"}]}],
"characters":[],"lore":{"hasContent":true},"alpha":"kept","wordGoal":50000})";

// Four keys absent from kStored appear here with default values: isSample, boardColumns,
// argumentBoardColumns and bookType. wordGoal stands with the record's own keys although it came
// last on input, and 1.0 keeps its decimal point. Sorting reaches inside zeta, so "a" comes before
// "b". No newline follows the last brace.
constexpr const char* kWritten = R"({
  "schemaVersion": 3,
  "id": "book-1",
  "title": "Tï",
  "subtitle": "",
  "author": "A",
  "synopsis": "",
  "coverImage": {
    "kind": "uploaded",
    "path": "cover.jpg",
    "generatedSeed": null
  },
  "createdAt": "2024-01-01T00:00:00+00:00",
  "updatedAt": "2024-03-01T12:00:00.500+00:00",
  "lastEditPosition": {
    "chapterId": "c1",
    "sceneId": null
  },
  "structure": [
    {
      "id": "c1",
      "title": "One",
      "scenes": [
        {
          "id": "s1",
          "title": "Start"
        }
      ]
    }
  ],
  "characters": [],
  "lore": {
    "hasContent": true
  },
  "isSample": false,
  "boardColumns": [],
  "argumentBoardColumns": [],
  "bookType": "fiction",
  "wordGoal": 50000,
  "alpha": "kept",
  "zeta": {
    "a": [
      1.0,
      2
    ],
    "b": 1
  }
})";

TEST_F(ManifestFileTest, RoundTripKeepsUnknownKeysAndRestamps) {
    write_text(book() / "manifest.json", kStored);
    records::BookManifest manifest = read_manifest(kBook);
    EXPECT_EQ(manifest.book_type, "fiction");
    // If the write kept the caller's updated_at, this text would turn up in the file and the
    // comparison with kWritten would fail.
    manifest.updated_at = "sent by the front end";

    // 2024-03-01T12:00:00.5Z
    orvik::testing::ManualClock clock(Timestamp{1'709'294'400, 500'000'000});
    // The clock must be in place before the write, which takes its stamp from it: 500'000'000
    // nanoseconds become the ".500" in kWritten.
    ScopedClock scoped(clock);
    write_manifest(kBook, manifest);
    EXPECT_EQ(read_text(book() / "manifest.json"), kWritten);

    clock.advance_millis(1);
    // The record is unchanged, yet one millisecond later the stamp moves from .500 to .501.
    write_manifest(kBook, read_manifest(kBook));
    EXPECT_EQ(read_manifest(kBook).updated_at, "2024-03-01T12:00:00.501+00:00");
}

TEST_F(ManifestFileTest, AMissingManifestIsAnErrorAndAWriteCreatesIt) {
    fs::remove(book() / "manifest.json");
    EXPECT_EQ(error_of([] { read_manifest(BookTest::kBook); }), no_such_file_text());
    // The seed has another name so that manifest.json is still absent when write_manifest runs.
    write_text(book() / "seed.json", manifest_json("new-id"));
    write_manifest(kBook, rec::from_bytes<records::BookManifest>(read_text(book() / "seed.json")));
    EXPECT_EQ(read_manifest(kBook).id, "new-id");
}

TEST_F(ManifestFileTest, AManifestFollowedByMoreTextDoesNotRead) {
    write_text(book() / "manifest.json", manifest_json("a") + " {}");
    EXPECT_NE(error_of([] { read_manifest(BookTest::kBook); }).find("trailing characters at line 1"),
              std::string::npos);
    // Whitespace after the closing brace doesn't count as trailing characters.
    write_text(book() / "manifest.json", manifest_json("a") + "\n\t ");
    EXPECT_EQ(read_manifest(kBook).id, "a");
}

TEST_F(ManifestFileTest, AWriteIntoAMissingBookFolderFailsAndCreatesNothing) {
    const records::BookManifest manifest = read_manifest(kBook);
    EXPECT_EQ(error_of([&] { write_manifest("Gone.orvikproj", manifest); }), no_such_file_text());
    EXPECT_FALSE(fs::exists(root() / "Gone.orvikproj"));
}

TEST_F(ManifestFileTest, FolderNamesThatLeaveTheLibraryAreRefusedBeforeTheRoot) {
    // With no home the library root cannot be resolved; the name check comes first.
    temp_home_.environment().unset("HOME");
    temp_home_.environment().unset("XDG_CONFIG_HOME");
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:book"}) {
        EXPECT_EQ(error_of([&] { read_manifest(name); }), "Invalid project path") << name;
    }
    // The length is given because a plain literal would end at the NUL and arrive as just "x".
    EXPECT_EQ(error_of([] { read_manifest(std::string_view("x\0y", 3)); }), "Invalid project path");
    // Dots inside a name pass the check, so this call gets as far as the root and fails there.
    // That proves the root can't be resolved, and so that the refusals above came first.
    EXPECT_EQ(error_of([] { read_manifest("Saga...orvikproj"); }), "unknown path");
}

}  // namespace
}  // namespace orvik::storage
