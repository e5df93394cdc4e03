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
#include "commands/storage/book_documents.h"
#include "commands/storage/scenes.h"
#include "library_fixture.h"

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
         [] { storage::write_book_json_document(storage::BookJsonDocument::PictureBook, kBook, json::Value::object({})); }},
        {"dictionary", "dictionary.json", "", [] { content::write_user_dictionary({"word"}); }},
        {"order", "library_order.json", "", [] { reorder_projects({"a"}); }},
    };
    for (const DamagedCase& c : cases) {
        const fs::path file = root() / c.file;
        write_text(file, "");
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(past_document)), 0) << c.name;
        c.save();
        EXPECT_LT(fs::file_size(file), past_document) << c.name;
        std::vector<std::uintmax_t> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-")) {
                kept.push_back(fs::file_size(entry.path()));
                fs::remove(entry.path());
            }
        }
        EXPECT_EQ(kept, std::vector<std::uintmax_t>{past_document}) << c.name;
    }
}

}  // namespace
}  // namespace orvik::library
