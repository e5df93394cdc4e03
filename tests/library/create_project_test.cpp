// Making a new book for every kind of book.
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "commands/library/create_project.h"
#include "library_fixture.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::read_json;
using testing::read_text;

// These tests run create_project against a library folder and compare the CreatedProject it
// returns with the files it leaves on disk. They cover the folder layout by book type, the fields
// of a fresh manifest, how folder names are derived and numbered, many threads creating one title
// together, and the serialised form of the answer. Folder names depend on what the library already
// holds, so the order of calls inside a test matters.
bool is_uuid_v4(const std::string& id) {
    // The third group must start with 4 (the version) and the fourth with 8, 9, a or b (the
    // variant). Upper-case digits fail, and regex_match needs the whole string to fit. Being
    // static, the pattern is compiled only once.
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

class CreateProjectTest : public testing::LibraryTest {};

TEST_F(CreateProjectTest, LaysOutTheFolderForEachKindOfBook) {
    struct Case {
        std::string book_type;
        bool nonfiction;
    };
    // Only the exact text "nonfiction" selects the research layout. A capital letter, an empty
    // type and an unknown type all get the fiction layout, and the manifest still keeps the type
    // as it was given.
    const std::vector<Case> cases = {
        {"nonfiction", true}, {"fiction", false}, {"children", false}, {"Nonfiction", false}, {"", false}, {"poetry", false},
    };
    for (const Case& c : cases) {
        const CreatedProject created = create_project("Kind " + c.book_type, "Sub", "Ann", "Syn", c.book_type);
        const fs::path book = root() / created.folder_name;
        SCOPED_TRACE(c.book_type);
        EXPECT_TRUE(fs::is_directory(book / "scenes"));
        EXPECT_EQ(fs::is_directory(book / "research"), c.nonfiction);
        EXPECT_EQ(fs::is_directory(book / "characters"), !c.nonfiction);
        EXPECT_EQ(fs::exists(book / "lore.md"), !c.nonfiction);
        if (!c.nonfiction) { EXPECT_EQ(fs::file_size(book / "lore.md"), 0u); }

        const records::BookManifest& m = created.manifest;
        EXPECT_EQ(m.book_type, c.book_type);
        // ASSERT rather than EXPECT, because the next lines index element 0 and must not run on an
        // empty list.
        ASSERT_EQ(m.structure.size(), 1u);
        EXPECT_EQ(m.structure[0].title, "Chapter 1");
        ASSERT_EQ(m.structure[0].scenes.size(), 1u);
        EXPECT_EQ(m.structure[0].scenes[0].title, c.nonfiction ? "Chapter 1" : "Scene 1");
        // The file holds what the answer holds.
        EXPECT_EQ(read_text(book / "manifest.json"), rec::to_pretty(m));
        // Counting the entries catches leftovers that the checks by name would miss: scenes,
        // research and manifest.json make 3, while scenes, characters, lore.md and manifest.json
        // make 4.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(book)) ++entries;
        EXPECT_EQ(entries, c.nonfiction ? 3u : 4u);
    }
}

TEST_F(CreateProjectTest, WritesAFreshManifestAndItsFirstScene) {
    // 1,700,000,000 seconds after the epoch is 2023-11-14 22:13:20 UTC, and 250,000,000
    // nanoseconds give the .250. With time held still, both manifest stamps and the scene's
    // updatedAt can be compared as exact text.
    testing::ManualClock clock(Timestamp{1'700'000'000, 250'000'000});
    ScopedClock scoped(clock);
    const CreatedProject created = create_project("  Voyage  ", "S", "A", "Y", "fiction");
    EXPECT_EQ(created.folder_name, "Voyage.orvikproj");
    const records::BookManifest& m = created.manifest;
    EXPECT_EQ(m.schema_version, 1u);
    // Only the folder name is trimmed; the manifest keeps the title with its outer spaces.
    EXPECT_EQ(m.title, "  Voyage  ");
    EXPECT_EQ(m.created_at, "2023-11-14T22:13:20.250+00:00");
    EXPECT_EQ(m.updated_at, m.created_at);
    EXPECT_EQ(m.cover_image.kind, "generated");
    EXPECT_EQ(m.cover_image.path, std::nullopt);
    ASSERT_TRUE(m.cover_image.generated_seed.has_value());
    const std::string chapter = m.structure[0].id, scene = m.structure[0].scenes[0].id;
    EXPECT_EQ(m.last_edit_position.chapter_id, chapter);
    EXPECT_EQ(m.last_edit_position.scene_id, scene);
    for (const std::string& id : {m.id, chapter, scene}) EXPECT_TRUE(is_uuid_v4(id)) << id;
    // A set drops duplicates, so a size of 3 means that book, chapter and scene have different
    // ids.
    EXPECT_EQ((std::set<std::string>{m.id, chapter, scene}).size(), 3u);
    EXPECT_TRUE(m.characters.empty());
    EXPECT_FALSE(m.is_sample);
    EXPECT_FALSE(m.lore.has_content);

    const fs::path book = root() / created.folder_name;
    const json::Value file = read_json(book / "manifest.json");
    EXPECT_EQ(file.find("series"), nullptr);
    EXPECT_EQ(file.find("wordGoal"), nullptr);

    // The whole text is compared, so indentation, member order and the missing final newline are
    // part of what is checked. A change to the pretty printer shows up here.
    EXPECT_EQ(read_text(book / "scenes" / (scene + ".json")),
              "{\n"
              "  \"doc\": {\n"
              "    \"content\": [\n"
              "      {\n"
              "        \"type\": \"paragraph\"\n"
              "      }\n"
              "    ],\n"
              "    \"type\": \"doc\"\n"
              "  },\n"
              "  \"id\": \"" + scene + "\",\n"
              "  \"schemaVersion\": 1,\n"
              "  \"updatedAt\": \"2023-11-14T22:13:20.250+00:00\",\n"
              "  \"wordCount\": 0\n"
              "}");
}

// Numbering starts at 2 and goes before the suffix, so the first book keeps the plain name.
TEST_F(CreateProjectTest, TakenNamesGetTheNextNumber) {
    const CreatedProject first = create_project("Voyage", "", "", "", "fiction");
    const CreatedProject second = create_project("Voyage", "", "", "", "fiction");
    EXPECT_EQ(first.folder_name, "Voyage.orvikproj");
    EXPECT_EQ(second.folder_name, "Voyage 2.orvikproj");
    EXPECT_NE(first.manifest.id, second.manifest.id);

    // A plain file blocks a name just as a book folder does.
    testing::write_text(root() / "Plain.orvikproj", "a file");
    EXPECT_EQ(create_project("Plain", "", "", "", "fiction").folder_name, "Plain 2.orvikproj");
    // A title of white space alone trims to nothing and falls back to "Untitled Book". The empty
    // title on the next line takes the same path, finds that name taken and gets number 2.
    EXPECT_EQ(create_project(" \t ", "", "", "", "fiction").folder_name, "Untitled Book.orvikproj");
    EXPECT_EQ(create_project("", "", "", "", "fiction").folder_name, "Untitled Book 2.orvikproj");
    // The slash, colon and question mark each become an underscore, while the inner space stays.
    EXPECT_EQ(create_project("A/B: C?", "", "", "", "fiction").folder_name, "A_B_ C_.orvikproj");
}

// Books made at the same moment with one title each get a folder of their
// own: none overwrites another's manifest.
TEST_F(CreateProjectTest, BooksMadeAtOnceWithOneTitleNeverShareAFolder) {
    constexpr int kBooks = 12;
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own element, so no lock is needed. They are read after the joins.
    std::vector<std::string> folders(kBooks);
    std::vector<std::string> ids(kBooks);
    // A starting gate: each thread counts itself in and yields until the count reaches 0, so the
    // creations overlap instead of running one after another.
    std::atomic<int> waiting{kBooks};
    std::vector<std::thread> threads;
    for (int i = 0; i < kBooks; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            const CreatedProject created = create_project("Same", "", "Ann", "", "fiction");
            folders[i] = created.folder_name;
            ids[i] = created.manifest.id;
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), std::size_t{kBooks});
    for (int i = 0; i < kBooks; ++i) {
        // Distinct names alone would not reveal an overwritten manifest, so the id on disk must be
        // the one this thread was given.
        EXPECT_EQ(read_json(root() / folders[i] / "manifest.json").find("id")->as_string(), ids[i]) << folders[i];
    }
}

TEST_F(CreateProjectTest, TheAnswerIsTheManifestThenTheFolderName) {
    const CreatedProject created = create_project("Answer", "", "", "", "fiction");
    const json::Value answer = json::parse(rec::to_compact(created));
    ASSERT_TRUE(answer.is_array());
    ASSERT_EQ(answer.as_array().size(), 2u);
    EXPECT_EQ(answer.as_array()[0].find("id")->as_string(), created.manifest.id);
    EXPECT_EQ(answer.as_array()[1].as_string(), "Answer.orvikproj");
    // The raw text is checked because looking members up by name cannot show their order.
    EXPECT_TRUE(rec::to_compact(created).starts_with(R"([{"schemaVersion":1,"id":")"));
}

}  // namespace
}  // namespace orvik::library
