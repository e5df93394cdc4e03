// Documents one byte past the cap of their kind (a sparse file, as a crash
// or a sync tool can leave): a command that reads one names its size, and a
// listing leaves it out and lists the others.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/regular_file.h"
#include "commands/content/arguments.h"
#include "commands/content/beats.h"
#include "commands/content/characters.h"
#include "commands/content/dictionary.h"
#include "commands/content/library_documents.h"
#include "commands/content/lore.h"
#include "commands/content/research.h"
#include "content_fixture.h"
#include "json/value.h"
#include "records/record.h"
#include "records/beat_card.h"
#include "support/memory_limits.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

// Room for what the commands read besides, far short of a capped file.
constexpr std::size_t kHeadroom = std::size_t{1} << 30;

// Makes the file one byte longer than its kind allows, the bytes past its
// content holding nothing on disk.
void grow_past_cap(const fs::path& path, FileKind kind) { fs::resize_file(path, max_file_bytes(kind) + 1); }

// The text of whatever the action throws ("" when nothing).
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// One record of every kind that a book or the library lists, each stored by
// its own command under the id given.
void write_records(std::string_view book, const std::string& id) {
    write_beat(book, records::BeatCard{.id = id});
    write_argument(book, records::ArgumentCard{.id = id});
    write_lore_entry(book, records::LoreEntry{.id = id});
    write_research_entry(book, records::ResearchEntry{.id = id});
    write_character(book, records::CharacterFile{.id = id});
    write_note(records::NoteEntry{.id = id});
    write_todo(records::TodoItem{.id = id});
}

class HugeDocumentsTest : public testing::ContentTest {};

TEST_F(HugeDocumentsTest, ACommandReadingADocumentPastItsCapNamesTheCap) {
    join_series(kBook, "s1", true, false, false);
    write_records(kBook, "r1");
    write_user_dictionary({"word"});
    write_lore_document(LoreDocument::Layout, kBook, json::Value::object({{"x", 1}}));
    write_lore_collections(kBook, {});
    struct Case {
        const char* name;
        fs::path file;
        FileKind kind;
        std::function<void()> action;
    };
    const std::vector<Case> cases = {
        {"reordering beats", book() / "beats" / "r1.json", FileKind::Document,
         [] { reorder_beats(kBook, {records::BeatOrderUpdate{"r1", std::nullopt, 1, 1}}); }},
        {"reordering arguments", book() / "arguments" / "r1.json", FileKind::Document,
         [] { reorder_arguments(kBook, {records::ArgumentOrderUpdate{"r1", std::nullopt, 1}}); }},
        {"the dictionary", root() / "dictionary.json", FileKind::Settings, [] { read_user_dictionary(); }},
        {"a lore layout", book() / "lore" / "_layout.cfg", FileKind::Document,
         [] { read_lore_document(LoreDocument::Layout, kBook); }},
        {"the lore collections", book() / "lore" / "_collections.cfg", FileKind::Document,
         [] { read_lore_collections(kBook); }},
        {"making a series character local", series_folder("s1", "characters") / "r1.json", FileKind::Document,
         [] { make_character_local(kBook, "r1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::is_regular_file(c.file));
        grow_past_cap(c.file, c.kind);
        const testing::AddressSpaceCeiling ceiling(kHeadroom);
        EXPECT_EQ(failure_of(c.action), too_large_text(c.kind));
    }
}

TEST_F(HugeDocumentsTest, AListingLeavesOutADocumentPastItsCap) {
    join_series(kBook, "s1", true, false, false);
    write_records(kBook, "good");
    write_records(kBook, "huge");
    // The book's own characters beside the series' ones.
    fs::create_directories(book() / "characters");
    for (const char* id : {"own", "huge"}) {
        testing::write_text(book() / "characters" / (std::string(id) + ".json"),
                            rec::to_pretty(records::CharacterFile{.id = id}));
    }
    for (const fs::path& folder : {book() / "beats", book() / "arguments", book() / "lore", book() / "research",
                                   book() / "characters", series_folder("s1", "characters"), root() / "notes",
                                   root() / "todos"}) {
        grow_past_cap(folder / "huge.json", FileKind::Document);
    }
    const testing::AddressSpaceCeiling ceiling(kHeadroom);
    EXPECT_EQ(list_beats(kBook).size(), 1u);
    EXPECT_EQ(list_arguments(kBook).size(), 1u);
    EXPECT_EQ(list_lore_entries(kBook).size(), 1u);
    EXPECT_EQ(list_research_entries(kBook).size(), 1u);
    EXPECT_EQ(list_characters(kBook).size(), 2u);  // the book's own and the series' "good"
    EXPECT_EQ(list_notes().size(), 1u);
    EXPECT_EQ(list_todos().size(), 1u);
}

}  // namespace
}  // namespace orvik::content
