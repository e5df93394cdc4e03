// A named pipe where a book's manifest should be: every command that reads
// the manifest refuses it or passes it over, and none waits for a writer.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/regular_file.h"
#include "book_fixture.h"
#include "commands/content/characters.h"
#include "commands/content/lore.h"
#include "commands/maps/map_files.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"
#include "commands/storage/folder_entries.h"
#include "commands/storage/manifest_file.h"
#include "support/run_process.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using testing::error_of;
using testing::expect_returns_promptly;

class PipeManifestTest : public testing::BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        fs::remove(manifest());
        testing::make_fifo(manifest());
    }
    fs::path manifest() const { return book() / "manifest.json"; }
};

TEST_F(PipeManifestTest, ReadersOfTheManifestNeverWaitForAWriter) {
    expect_returns_promptly(
        [&] {
            EXPECT_EQ(error_of([] { read_manifest(kBook); }), kNotRegularFileText);
            EXPECT_EQ(error_of([&] { read_file_bytes(manifest(), FileKind::Manifest); }), kNotRegularFileText);
            EXPECT_EQ(paths::read_manifest_record(root(), kBook), std::nullopt);
            EXPECT_TRUE(paths::list_series().empty());
            std::set<std::string> ids;
            read_book_folder_manifest(book(), ids);
            EXPECT_TRUE(ids.empty());
            // The kinds of a book whose manifest does not read stay in the book.
            EXPECT_EQ(paths::book_kind_folder(kBook, "lore"), book() / "lore");
            EXPECT_TRUE(content::list_characters(kBook).empty());
            content::write_lore_entry(kBook, records::LoreEntry{.id = "e1"});
            maps::write_map_document(maps::MapDocument::WorldMap, kBook, "e1", "map");
            EXPECT_EQ(content::list_lore_entries(kBook).size(), 1u);
            EXPECT_EQ(maps::read_map_document(maps::MapDocument::WorldMap, kBook, "e1"), "map");
        },
        {manifest()});
}

TEST_F(PipeManifestTest, TheToolAnswersAtOnce) {
    // A tool that waited would be stopped by the runner's deadline and fail.
    const testing::ProcessResult manifest_read = testing::run_invoke_tool({"read_manifest", R"({"folderName":"Book.orvikproj"})"});
    EXPECT_EQ(manifest_read.exit_status, 1);
    EXPECT_EQ(manifest_read.err, std::string(kNotRegularFileText) + "\n");
    const testing::ProcessResult series = testing::run_invoke_tool({"list_series", "{}"});
    EXPECT_EQ(series.exit_status, 0) << series.err;
    EXPECT_EQ(series.out, "[]\n");
}

}  // namespace
}  // namespace orvik::storage
