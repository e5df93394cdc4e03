// Pipes and other special files where a document is expected: listings pass
// them over and reads refuse them, without ever waiting for a writer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/arguments.h"
#include "commands/content/beats.h"
#include "commands/content/characters.h"
#include "commands/content/dictionary.h"
#include "commands/content/library_documents.h"
#include "commands/content/lore.h"
#include "commands/content/record_folder.h"
#include "commands/content/research.h"
#include "content_fixture.h"
#include "records/beat_card.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using testing::error_of;
using testing::expect_returns_promptly;
using testing::make_fifo;
using testing::write_text;

// Puts named pipes where record files, documents and a portrait are expected, and checks that the
// commands come back at once. Opening a pipe to read normally blocks until some process opens it
// to write, so a command that opened one carelessly would hang. Each test creates its pipes first
// and runs the calls inside expect_returns_promptly, which is also given the list of pipes.
// Listings skip a pipe, while a command that needs one particular file reports that it is not a
// regular file.
class SpecialFilesTest : public testing::ContentTest {};

TEST_F(SpecialFilesTest, ListingsPassOverPipesNamedLikeRecords) {
    // With characters shared, pipes go into both the book's and the series' characters folder, so
    // the listing meets one in either place.
    join_series(kBook, "s1", true, false, false);
    const std::vector<fs::path> fifos = {
        book() / "beats" / "p.json",           book() / "arguments" / "p.json",
        book() / "lore" / "p.json",            book() / "research" / "p.json",
        book() / "characters" / "p.json",      series_folder("s1", "characters") / "p.json",
        root() / "notes" / "p.json",           root() / "todos" / "p.json",
        root() / "todo_boards" / "p.json",
    };
    // The names end in ".json", so the file name alone would let each pipe pass as a record. It
    // has to be rejected by its type.
    for (const auto& fifo : fifos) make_fifo(fifo);
    // A link to a pipe is passed over too.
    fs::create_symlink(book() / "beats" / "p.json", book() / "beats" / "link.json");

    expect_returns_promptly(
        [&] {
            // Empty results also show that a pipe does not turn a listing into an error.
            EXPECT_TRUE(list_beats(kBook).empty());
            EXPECT_TRUE(list_arguments(kBook).empty());
            EXPECT_TRUE(list_lore_entries(kBook).empty());
            EXPECT_TRUE(list_research_entries(kBook).empty());
            EXPECT_TRUE(list_characters(kBook).empty());
            EXPECT_TRUE(list_notes().empty());
            EXPECT_TRUE(list_todos().empty());
            EXPECT_TRUE(list_todo_boards().empty());
        },
        fifos);
}

TEST_F(SpecialFilesTest, ReadsOfANamedFileRefuseAPipe) {
    // These files are addressed by an id or a fixed name, so skipping them would hide the problem
    // from the caller.
    const std::vector<fs::path> fifos = {book() / "beats" / "b1.json", book() / "arguments" / "a1.json",
                                         root() / "dictionary.json", book() / "lore" / "_layout.cfg",
                                         book() / "lore" / "_collections.cfg"};
    for (const auto& fifo : fifos) make_fifo(fifo);
    expect_returns_promptly(
        [&] {
            // Reordering has to read the stored beat before it can change its position, which is
            // how this call reaches the pipe.
            EXPECT_EQ(error_of([&] { reorder_beats(kBook, {records::BeatOrderUpdate{"b1", std::nullopt, 1, 1}}); }),
                      kNotRegularFileText);
            EXPECT_EQ(error_of([&] {
                          reorder_arguments(kBook, {records::ArgumentOrderUpdate{"a1", std::nullopt, 1}});
                      }),
                      kNotRegularFileText);
            EXPECT_EQ(error_of([] { read_user_dictionary(); }), kNotRegularFileText);
            EXPECT_EQ(error_of([&] { read_lore_document(LoreDocument::Layout, kBook); }), kNotRegularFileText);
            EXPECT_EQ(error_of([&] { read_lore_collections(kBook); }), kNotRegularFileText);
        },
        fifos);
}

TEST_F(SpecialFilesTest, MakeLocalNeitherWaitsForNorCopiesAPipe) {
    join_series(kBook, "s1", true, false, false);
    const fs::path series = series_folder("s1", "characters");
    // A readable record whose portrait path leads to the pipe made below, so the record is fine
    // and its image is not.
    write_text(series / "c1.json",
               R"({"schemaVersion":1,"id":"c1","name":"A","fields":[],"portraitPath":"characters/p.png"})");
    make_fifo(series / "p.png");
    make_fifo(series / "c2.json");
    const std::vector<fs::path> fifos = {series / "p.png", series / "c2.json"};
    expect_returns_promptly(
        [&] {
            // The copy succeeds without the portrait: an unusable image does not hold back the
            // character.
            make_character_local(kBook, "c1");
            // Here the record itself is the pipe, so there is nothing to copy and the call is
            // refused.
            EXPECT_EQ(error_of([&] { make_character_local(kBook, "c2"); }), kNotRegularFileText);
        },
        fifos);
    // Neither the image nor anything for c2 arrived, not even as an empty file.
    EXPECT_EQ(testing::entry_names(book() / "characters"), std::vector<std::string>{"c1.json"});
}

}  // namespace
}  // namespace orvik::content
