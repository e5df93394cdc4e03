// A library on a file system that lacks what a local disk has: a network
// share that refuses every rename flag (NFS, CephFS, FUSE), a FAT stick
// without hard links, or one lacking both. Every command that moves a
// folder or puts a new file into place works there as on a local disk, and
// none of them replaces an entry that is already at its target.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/library/create_project.h"
#include "commands/library/file_edit.h"
#include "commands/library/folder_moves.h"
#include "commands/library/listing.h"
#include "commands/library/trash.h"
#include "commands/merge/merge_projects.h"
#include "commands/paths/series_folders.h"
#include "commands/samples/sample_books.h"
#include "commands/series/membership.h"
#include "library_fixture.h"
#include "records/series.h"
#include "base/no_replace_rename.h"
#include "base/paths.h"
#include "support/file_faults.h"
#include "support/real_disk.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::FileCall;
using testing::FileFault;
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

// A command stopped at every step that changes a file or a name, by a kill
// or a full disk, then asked again: after every stop every book lists with
// its record whole, nothing half made stands at a book's name, and the
// retry finishes the work.
constexpr const char* kMira = R"({"id":"c1","name":"Mira"})";

struct SweptCommand {
    const char* label;
    std::function<void()> setup;  // in an empty library
    std::function<void()> run;    // the command, as asked the first time
    std::function<void()> retry;  // as asked again, after the stop
    std::function<void()> expect_done;
    bool with_record = true;  // the book "Voyage" holds the character c1
    int stride = 1;           // every this many calls is stopped at (the samples make hundreds)
};

// The trash entry of the book "Voyage", or empty when there is none.
std::string trash_entries_of_voyage() {
    const fs::path trash = library_root() / ".trash";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(trash, error)) {
        const std::string name = entry.path().filename();
        if (name.ends_with("Voyage.orvikproj")) return name;
    }
    return {};
}

records::SeriesRequest saga_with_characters() {
    records::SeriesRequest request;
    request.series_id = "saga";
    request.number = 1;
    request.links.characters = true;
    return request;
}

void make_voyage() {
    (void)create_project("Voyage", "", "", "", "fiction");
    write_text(library_root() / "Voyage.orvikproj" / "characters" / "c1.json", kMira);
}

void expect_mira_in(const std::string& folder) {
    const fs::path shown = paths::book_kind_folder(folder, "characters") / "c1.json";
    EXPECT_EQ(fs::exists(shown) ? read_text(shown) : "(missing)", kMira) << folder;
}

std::vector<SweptCommand> swept_commands() {
    const auto voyage_exists = [] { return fs::exists(library_root() / "Voyage.orvikproj"); };
    return {
        {"create", [] {}, [] { (void)create_project("Voyage", "", "", "", "fiction"); },
         [] { (void)create_project("Voyage", "", "", "", "fiction"); },
         [] { EXPECT_TRUE(fs::exists(library_root() / "Voyage.orvikproj" / "manifest.json")); }, false},
        {"rename", make_voyage, [] { (void)rename_project_folder("Voyage.orvikproj", "Harbour"); },
         [voyage_exists] {
             if (voyage_exists()) {
                 EXPECT_EQ(rename_project_folder("Voyage.orvikproj", "Harbour"), "Harbour.orvikproj");
             }
         },
         [] { expect_mira_in("Harbour.orvikproj"); }},
        {"trash", make_voyage, [] { (void)delete_project("Voyage.orvikproj"); },
         [voyage_exists] {
             if (voyage_exists()) (void)delete_project("Voyage.orvikproj");
         },
         [voyage_exists] { EXPECT_FALSE(voyage_exists()); }},
        {"restore from the trash",
         [] {
             make_voyage();
             (void)delete_project("Voyage.orvikproj");
         },
         [] { (void)restore_project(trash_entries_of_voyage()); },
         [] {
             if (const std::string entry = trash_entries_of_voyage(); !entry.empty()) (void)restore_project(entry);
         },
         [] { expect_mira_in("Voyage.orvikproj"); }},
        {"samples", [] {}, [] { (void)samples::ensure_sample_project(); },
         [] { (void)samples::ensure_sample_project(); },
         [] {
             const std::string folder = samples::ensure_sample_project();
             EXPECT_TRUE(fs::exists(library_root() / folder / "manifest.json")) << folder;
         },
         false, 4},
        {"series join", make_voyage, [] { (void)series::set_book_series("Voyage.orvikproj", saga_with_characters()); },
         [] { (void)series::set_book_series("Voyage.orvikproj", saga_with_characters()); },
         [] {
             expect_mira_in("Voyage.orvikproj");
             EXPECT_TRUE(fs::exists(library_root() / "_series" / "saga" / "characters" / "c1.json"));
         }},
        {"series leave",
         [] {
             make_voyage();
             (void)series::set_book_series("Voyage.orvikproj", saga_with_characters());
         },
         [] { (void)series::set_book_series("Voyage.orvikproj", std::nullopt); },
         [] { (void)series::set_book_series("Voyage.orvikproj", std::nullopt); },
         [] {
             expect_mira_in("Voyage.orvikproj");
             EXPECT_EQ(read_text(library_root() / "Voyage.orvikproj" / "characters" / "c1.json"), kMira);
         }},
        {"merge",
         [] {
             make_voyage();
             (void)create_project("Harbour", "", "", "", "fiction");
         },
         [] {
             (void)merge::merge_projects("Omnibus", {"Voyage.orvikproj", "Harbour.orvikproj"}, {});
         },
         [] {
             if (!fs::exists(library_root() / "Omnibus.orvikproj" / "manifest.json")) {
                 (void)merge::merge_projects("Omnibus", {"Voyage.orvikproj", "Harbour.orvikproj"}, {});
             }
         },
         [] { expect_mira_in("Omnibus.orvikproj"); }},
    };
}

// Where the library lies: the local disk, one where every move takes its
// two-step forms, and real exFAT and NTFS disks through their FUSE drivers.
const testing::TestDisk kSweptDisks[] = {{"LocalDisk", {}, std::nullopt},
                                         {"NeitherFlagsNorLinks", testing::kBareFileSystem, std::nullopt},
                                         {"exFAT", {}, testing::RealFileSystem::ExFat},
                                         {"NTFS", {}, testing::RealFileSystem::Ntfs}};

class StepSweepTest : public testing::LibraryTest,
                      public ::testing::WithParamInterface<std::tuple<testing::TestDisk, int>> {
protected:
    void SetUp() override {
        std::string why_not;
        if (!testing::place_documents_on(std::get<0>(GetParam()), temp_home_, disk_, why_not)) {
            GTEST_SKIP() << why_not;
        }
    }

    fs::path root() const { return library_root(); }

    void start_afresh(const SweptCommand& command) const {
        fs::remove_all(root());
        fs::create_directories(root());
        command.setup();
    }

    // Every listed book whole, the record of each book that had it in view,
    // and nothing half made at a book's name.
    void expect_every_book_whole(bool with_record) const {
        std::vector<records::BookSummary> books;
        EXPECT_NO_THROW(books = list_projects());
        for (const auto& book : books) {
            EXPECT_TRUE(fs::exists(root() / book.folder_name / "manifest.json")) << book.folder_name;
            if (with_record && (book.title == "Voyage" || book.title == "Omnibus")) expect_mira_in(book.folder_name);
        }
    }

    void expect_no_placeholder_after_the_retry() const {
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename();
            if (name.ends_with(".orvikproj")) {
                EXPECT_FALSE(is_move_placeholder(entry.path())) << name;
            }
        }
    }

    void sweep(FileCall call, bool killed) const {
        const auto& [disk, index] = GetParam();
        const SweptCommand command = swept_commands().at(static_cast<std::size_t>(index));
        {
            for (int n = 1;; n += command.stride) {
                SCOPED_TRACE(std::string(command.label) + ", stopped at call " + std::to_string(n));
                start_afresh(command);
                const LimitedFileSystem file_system = disk.limits_under(root());
                if (killed) {
                    if (!testing::killed_at(call, root().string(), n, command.run)) break;
                } else {
                    const FileFault fault(call, root().string(), n, ENOSPC);
                    try {
                        command.run();
                    } catch (const std::exception&) {}
                    if (!fault.struck()) break;
                }
                expect_every_book_whole(command.with_record);
                command.retry();
                command.expect_done();
                expect_no_placeholder_after_the_retry();
                expect_every_book_whole(command.with_record);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }

    std::unique_ptr<testing::RealDisk> disk_;
};

TEST_P(StepSweepTest, AKillAtAnyRenameOrWriteThenARetryLeavesEveryBookWhole) {
    sweep(FileCall::Rename, true);
    sweep(FileCall::Write, true);
}

TEST_P(StepSweepTest, AFullDiskAtAnyWriteThenARetryLeavesEveryBookWhole) { sweep(FileCall::Write, false); }

INSTANTIATE_TEST_SUITE_P(Commands, StepSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kSweptDisks),
                                            ::testing::Range(0, static_cast<int>(swept_commands().size()))),
                         [](const ::testing::TestParamInfo<std::tuple<testing::TestDisk, int>>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_";
                             for (const char c : std::string(
                                      swept_commands().at(static_cast<std::size_t>(std::get<1>(info.param))).label)) {
                                 if (c != ' ') name += c;
                             }
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(FileSystems, LimitedLibraryTest, ::testing::ValuesIn(testing::kEveryFileSystem),
                         testing::file_system_name<::testing::TestParamInfo<testing::NamedFileSystem>>);

}  // namespace
}  // namespace orvik::library
