// A library on a file system that lacks what a local disk has: a network
// share that refuses every rename flag (NFS, CephFS, FUSE), a FAT stick
// without hard links, or one lacking both. Every command that moves a
// folder or puts a new file into place works there as on a local disk, and
// none of them replaces an entry that is already at its target.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/library/create_project.h"
#include "commands/library/file_edit.h"
#include "commands/library/folder_moves.h"
#include "commands/library/trash.h"
#include "commands/samples/sample_books.h"
#include "commands/series/membership.h"
#include "library_fixture.h"
#include "records/series.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::LimitedFileSystem;
using testing::read_text;
using testing::write_text;

class LimitedLibraryTest : public testing::LibraryTest,
                           public ::testing::WithParamInterface<testing::NamedFileSystem> {};

TEST_P(LimitedLibraryTest, EveryCommandThatMovesOrPlacesWorksAndReplacesNothing) {
    fs::create_directories(root());
    const LimitedFileSystem file_system(GetParam().missing, root().string());

    const std::string folder = create_project("Voyage", "", "", "", "fiction").folder_name;
    EXPECT_EQ(folder, "Voyage.orvikproj");
    EXPECT_EQ(create_project("Voyage", "", "", "", "fiction").folder_name, "Voyage 2.orvikproj");
    EXPECT_FALSE(samples::ensure_sample_project().empty());
    EXPECT_FALSE(samples::ensure_map_sample_project().empty());
    EXPECT_FALSE(samples::ensure_children_sample_project().empty());

    // The title of the other book: the next free name, the other book kept.
    const std::string renamed = rename_project_folder(folder, "Voyage");
    EXPECT_EQ(renamed, "Voyage 3.orvikproj");
    EXPECT_TRUE(fs::exists(root() / "Voyage 2.orvikproj" / "manifest.json"));

    // A join copies the book's records into the series and keeps its own
    // folder aside; a leave copies them back.
    write_text(root() / renamed / "characters" / "c1.json", R"({"id":"c1","name":"Mira"})");
    records::SeriesRequest request;
    request.series_id = "saga";
    request.number = 1;
    request.links.characters = true;
    EXPECT_EQ(series::set_book_series(renamed, request).copied, 1u);
    EXPECT_EQ(read_text(root() / "_series" / "saga" / "characters" / "c1.json"), R"({"id":"c1","name":"Mira"})");
    EXPECT_TRUE(fs::exists(root() / renamed / "characters.before-series" / "c1.json"));
    (void)series::set_book_series(renamed, std::nullopt);
    EXPECT_EQ(read_text(root() / renamed / "characters" / "c1.json"), R"({"id":"c1","name":"Mira"})");

    const std::string entry = delete_project(renamed);
    EXPECT_FALSE(fs::exists(root() / renamed));
    // The name is taken again meanwhile: the restore takes the next one.
    EXPECT_EQ(create_project("Voyage 3", "", "", "", "fiction").folder_name, renamed);
    EXPECT_EQ(restore_project(entry), "Voyage 3 (restored 2).orvikproj");
    EXPECT_TRUE(fs::exists(root() / "Voyage 3 (restored 2).orvikproj" / "manifest.json"));
    EXPECT_TRUE(fs::exists(root() / renamed / "manifest.json"));
    if (GetParam().missing.rename_flags) {
        EXPECT_GT(file_system.refusals(), 0);
    }
}

// A file changed in place (a book's manifest, by the listing) where the
// exchange of two names is refused too.
TEST_P(LimitedLibraryTest, AFileIsEditedInPlace) {
    write_text(root() / "manifest.json", "old");
    const LimitedFileSystem file_system(GetParam().missing, root().string());
    const FileEdit result = edit_file_in_place(root() / "manifest.json", "old", [](std::string_view bytes) {
        return std::optional<std::string>(std::string(bytes) + " and new");
    });
    EXPECT_TRUE(result.edited);
    EXPECT_EQ(read_text(root() / "manifest.json"), "old and new");
}

// A driver that refuses to rename a folder onto an empty one (fusefat) makes
// every move of a book fail; the text says the disk cannot do the step, the
// book stays whole where it was and nothing is left at the target.
class FuseFatLibraryTest : public testing::LibraryTest {};

TEST_F(FuseFatLibraryTest, MovesOnADiskThatCannotRenameOverAFolderSaySo) {
    const std::string folder = create_project("Voyage", "", "", "", "fiction").folder_name;
    const LimitedFileSystem file_system(testing::kFuseFat, root().string());
    const std::string expected =
        "This disk's file system doesn't support this step (moving a folder or file into place without replacing "
        "anything): " +
        os_error_text(EPERM);
    EXPECT_EQ(testing::error_of([&] { (void)rename_project_folder(folder, "Odyssey"); }), expected);
    EXPECT_FALSE(fs::exists(root() / "Odyssey.orvikproj"));
    EXPECT_EQ(testing::error_of([&] { (void)delete_project(folder); }), expected);
    EXPECT_TRUE(fs::is_regular_file(root() / folder / "manifest.json"));
    EXPECT_GT(file_system.refusals(), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LimitedLibraryTest, ::testing::ValuesIn(testing::kEveryFileSystem),
                         testing::file_system_name<::testing::TestParamInfo<testing::NamedFileSystem>>);

}  // namespace
}  // namespace orvik::library
