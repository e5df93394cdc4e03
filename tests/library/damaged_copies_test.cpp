// A save never throws away a damaged file that read as empty (or failed to
// read): its bytes are kept beside it as "<name>.damaged-<ms>" first.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/regular_file.h"
#include "commands/content/dictionary.h"
#include "commands/content/lore.h"
#include "commands/library/library_files.h"
#include "commands/library/shelf_layout.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/scenes.h"
#include "library_fixture.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::read_text;
using testing::write_text;

constexpr const char* kBook = "Book.orvikproj";

// The contents of the "<name>.damaged-<digits>" copies beside the file.
std::vector<std::string> damaged_copies(const fs::path& file) {
    std::vector<std::string> copies;
    const std::string prefix = file.filename().string() + ".damaged-";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        copies.push_back(read_text(entry.path()));
    }
    return copies;
}

// The sizes of the "<name>.damaged-*" entries beside the file, which are
// removed.
std::vector<std::uintmax_t> take_kept_sizes(const fs::path& file) {
    std::vector<std::uintmax_t> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-")) {
            kept.push_back(fs::file_size(entry.path()));
            fs::remove(entry.path());
        }
    }
    return kept;
}

struct DamagedCase {
    std::string name;
    fs::path file;  // relative to the library root
    std::string damaged;
    std::function<void()> save;
};

class DamagedCopies : public testing::LibraryTest {};

TEST_F(DamagedCopies, EverySaveKeepsTheDamagedFileItReplaces) {
    add_book(kBook, testing::BookMeta{.id = "b1"});
    records::SceneFile scene{1, "s1", 0, "", json::Value::object({{"type", "doc"}})};
    const std::vector<DamagedCase> cases = {
        {"scene, not a scene document", fs::path(kBook) / "scenes" / "s1.json", R"({"words":"mine"})",
         [&] { storage::write_scene(kBook, scene); }},
        {"scene, not JSON", fs::path(kBook) / "scenes" / "s1.json", "{ half a scene",
         [&] { storage::write_scene(kBook, scene); }},
        {"lore layout", fs::path(kBook) / "lore" / "_layout.cfg", "{ layout",
         [] { content::write_lore_document(content::LoreDocument::Layout, kBook, json::Value::object({})); }},
        {"lore timeline", fs::path(kBook) / "lore" / "_timeline.cfg", "[",
         [] { content::write_lore_document(content::LoreDocument::Timeline, kBook, json::Value::array({})); }},
        {"lore collections", fs::path(kBook) / "lore" / "_collections.cfg", "[1]",
         [] { content::write_lore_collections(kBook, {}); }},
        {"picture book", fs::path(kBook) / "picturebook.json", "{ pages",
         [] { storage::write_book_json_document(storage::BookJsonDocument::PictureBook, kBook, json::Value::object({})); }},
        {"order, not a list", "library_order.json", R"({"a":1})", [] { reorder_projects({"a"}); }},
        {"archive, not texts", "library_archive.json", R"(["a",2])", [] { set_project_archived("a", true); }},
        {"stacks", "library_stacks.json", R"([{"id":1}])", [] { save_library_stacks({}); }},
        {"dictionary", "dictionary.json", R"(["word",7])", [] { content::write_user_dictionary({"word"}); }},
    };
    for (const DamagedCase& c : cases) {
        const fs::path file = root() / c.file;
        write_text(file, c.damaged);
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(entry.path());
        }
        c.save();
        EXPECT_NE(read_text(file), c.damaged) << c.name;
        EXPECT_EQ(damaged_copies(file), std::vector<std::string>{c.damaged}) << c.name;
        // A sound file is replaced without a copy.
        c.save();
        EXPECT_EQ(damaged_copies(file).size(), 1u) << c.name;
    }
}

// A file too large to read (a sparse file a crash or a sync tool left, or
// one the author made) is still theirs: a save that replaces it keeps it
// whole beside it, as it keeps a damaged one.
TEST_F(DamagedCopies, AFilePastItsCapIsKeptWholeBeforeASaveReplacesIt) {
    add_book(kBook, testing::BookMeta{.id = "b1"});
    records::SceneFile scene{1, "s1", 0, "", json::Value::object({{"type", "doc"}})};
    const std::uint64_t past_document = max_file_bytes(FileKind::Document) + 1;
    const std::vector<DamagedCase> cases = {
        {"scene", fs::path(kBook) / "scenes" / "s1.json", "", [&] { storage::write_scene(kBook, scene); }},
        {"lore layout", fs::path(kBook) / "lore" / "_layout.cfg", "",
         [] { content::write_lore_document(content::LoreDocument::Layout, kBook, json::Value::object({})); }},
        {"picture book", fs::path(kBook) / "picturebook.json", "",
         [] {
             storage::write_book_json_document(storage::BookJsonDocument::PictureBook, kBook, json::Value::object({}));
         }},
        {"dictionary", "dictionary.json", "", [] { content::write_user_dictionary({"word"}); }},
        {"order", "library_order.json", "", [] { reorder_projects({"a"}); }},
    };
    for (const DamagedCase& c : cases) {
        const fs::path file = root() / c.file;
        write_text(file, "");
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(past_document)), 0) << c.name;
        c.save();
        EXPECT_LT(fs::file_size(file), past_document) << c.name;
        EXPECT_EQ(take_kept_sizes(file), std::vector<std::uintmax_t>{past_document}) << c.name;
    }
}

// A file just past the cap of the reader that reads it for the save (16 MB
// for the library's list and settings files, 256 MB for a book's documents)
// read as empty or failed, so the save keeps it, whatever a larger cap
// would have made of it. On a disk without hard links (FAT, exFAT) it is
// kept by moving it aside; the save is never refused for that.
struct PastCapCase {
    std::string name;
    fs::path file;  // relative to the library root
    FileKind reader;
    std::function<void()> save;
};

class FilesPastTheirReadersCap : public testing::LibraryTest,
                                 public ::testing::WithParamInterface<testing::NamedFileSystem> {};

TEST_P(FilesPastTheirReadersCap, AreKeptWholeBeforeASaveReplacesThem) {
    add_book(kBook, testing::BookMeta{.id = "b1"});
    records::SceneFile scene{1, "s1", 0, "", json::Value::object({{"type", "doc"}})};
    const std::vector<PastCapCase> cases = {
        {"scene", fs::path(kBook) / "scenes" / "s1.json", FileKind::Scene, [&] { storage::write_scene(kBook, scene); }},
        {"lore layout", fs::path(kBook) / "lore" / "_layout.cfg", FileKind::Document,
         [] { content::write_lore_document(content::LoreDocument::Layout, kBook, json::Value::object({})); }},
        {"picture book", fs::path(kBook) / "picturebook.json", FileKind::Document,
         [] {
             storage::write_book_json_document(storage::BookJsonDocument::PictureBook, kBook, json::Value::object({}));
         }},
        {"book notes", fs::path(kBook) / "book-notes.json", FileKind::Document,
         [] { storage::write_book_text_document(storage::BookTextDocument::Notes, kBook, "notes"); }},
        {"dictionary", "dictionary.json", FileKind::Settings, [] { content::write_user_dictionary({"word"}); }},
        {"order", "library_order.json", FileKind::Settings, [] { reorder_projects({"a"}); }},
        {"archive", "library_archive.json", FileKind::Settings, [] { set_project_archived("a", true); }},
        {"stacks", "library_stacks.json", FileKind::Settings, [] { save_library_stacks({}); }},
        {"shelf layout copy", "home-screen.json", FileKind::Settings,
         [this] { serialize_home_screen(root() / "home-screen.json", {}); }},
    };
    const testing::LimitedFileSystem file_system(GetParam().missing, root().string());
    for (const PastCapCase& c : cases) {
        const fs::path file = root() / c.file;
        const std::uint64_t past_cap = max_file_bytes(c.reader) + 1;
        if (c.reader == FileKind::Settings) {
            // A sound file, made longer by white space: whole under a larger cap.
            c.save();
            const std::string sound = read_text(file);
            write_text(file, std::string(past_cap - sound.size(), ' ') + sound);
        } else {
            write_text(file, "");
            ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(past_cap)), 0) << c.name;
        }
        EXPECT_NO_THROW(c.save()) << c.name;
        EXPECT_LT(fs::file_size(file), past_cap) << c.name;
        EXPECT_EQ(take_kept_sizes(file), std::vector<std::uintmax_t>{past_cap}) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FilesPastTheirReadersCap, ::testing::ValuesIn(testing::kEveryFileSystem),
                         testing::file_system_name<::testing::TestParamInfo<testing::NamedFileSystem>>);

}  // namespace
}  // namespace orvik::library
