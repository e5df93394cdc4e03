// A save and the book's write lock: the lock is waited for within a bound
// (a writer that never lets go makes a save fail with a clear text, never
// hang or report "saved", and what the file held stays), and a change that
// another writer put in place while the save waited is merged, not replaced.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include "app/all_commands.h"
#include "base/descriptor.h"
#include "book_fixture.h"
#include "dispatch/harness.h"
#include "json/reader.h"
#include "json/writer.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/scenes.h"
#include "commands/storage/written_scenes.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace book_write_lock_test {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::read_text;
using orvik::testing::scene_with_text;
using records::SceneFile;

// Another writer holding the book's lock, until it lets go.
class HeldLock {
public:
    explicit HeldLock(const fs::path& book) : fd_(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
    }
    void let_go() { fd_ = UniqueFd(); }

private:
    UniqueFd fd_;
};

class BookWriteLockTest : public BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        previous_ = set_book_lock_wait_limit(std::chrono::milliseconds{20});
    }
    void TearDown() override {
        set_book_lock_wait_limit(previous_);
        BookTest::TearDown();
    }
    std::chrono::milliseconds previous_{};
};

TEST_F(BookWriteLockTest, ASaveThatCantGetTheLockFailsAndChangesNothing) {
    write_scene(kBook, scene_with_text("first"));
    const std::string before = read_text(book() / "scenes" / "s1.json");
    {
        const HeldLock other(book());
        EXPECT_EQ(error_of([&] { write_scene(kBook, scene_with_text("second")); }), kBookBusyText);
        EXPECT_EQ(error_of([&] { write_book_text_document(BookTextDocument::Comments, kBook, "{}"); }), kBookBusyText);
    }
    EXPECT_EQ(read_text(book() / "scenes" / "s1.json"), before);
    EXPECT_FALSE(fs::exists(book() / "comments.json"));
    // Once the other writer lets go, saves go on.
    write_scene(kBook, scene_with_text("second"));
    EXPECT_NE(read_text(book() / "scenes" / "s1.json"), before);
}

json::Value scene_of(const std::vector<std::string>& paragraphs) {
    json::Array content;
    for (const std::string& text : paragraphs) {
        content.push_back(json::Value::object(
            {{"type", "paragraph"},
             {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", text}})})}}));
    }
    return json::Value::object(
        {{"schemaVersion", 1},
         {"id", "s1"},
         {"wordCount", 1},
         {"updatedAt", "2024-01-01T00:00:00+00:00"},
         {"doc", json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(content))}})}});
}

std::vector<std::string> paragraphs_in(const fs::path& file) {
    std::vector<std::string> out;
    const json::Value scene = json::parse(read_text(file));
    const json::Value* doc = scene.find("doc");
    if (!doc || !doc->find("content")) {
        ADD_FAILURE() << read_text(file);
        return out;
    }
    for (const json::Value& node : doc->find("content")->as_array()) {
        out.push_back(node.find("content")->as_array()[0].find("text")->as_string());
    }
    return out;
}

// The book's manifest, listing the one scene "s1" ("First").
void list_one_scene(const fs::path& book) {
    write_text(
        book / "manifest.json",
        testing::manifest_json("book-1", R"([{"id":"c1","title":"One","scenes":[{"id":"s1","title":"First"}]}])"));
}

// Whether a copy in the history of "s1" holds the paragraphs.
bool history_holds(const fs::path& book, const std::vector<std::string>& paragraphs) {
    const fs::path history = book / "history" / "s1";
    if (!fs::exists(history)) return false;
    for (const auto& entry : fs::directory_iterator(history)) {
        if (paragraphs_in(entry.path()) == paragraphs) return true;
    }
    return false;
}

// Another writer (the sync of a shared book) holds the book's lock when the
// save comes, and puts its version in place while the save waits: the save
// merges with it
// and tells so, as the sync tells of a merge, with the scene's name for a
// conflict; the other version of a conflict is kept in the history.
struct LandedCase {
    const char* name;
    std::vector<std::string> saved;
    std::vector<std::string> landed;
    std::vector<std::string> file;  // once the save is done
    const char* conflicts;
};

class SaveAfterALandedChange : public BookTest, public ::testing::WithParamInterface<LandedCase> {
protected:
    void TearDown() override {
        set_book_lock_wait_hook({});
        BookTest::TearDown();
    }
};

TEST_P(SaveAfterALandedChange, MergesAndTellsOfIt) {
    const LandedCase c = GetParam();
    list_one_scene(book());
    testing::DispatchHarness harness;
    app::register_all_commands(harness.registry());
    const fs::path file = book() / "scenes" / "s1.json";
    write_text(file, json::to_pretty(scene_of({"One", "Two", "Three"})));
    HeldLock other(book());
    set_book_lock_wait_hook([&] {
        write_text(file, json::to_pretty(scene_of(c.landed)));
        other.let_go();
    });
    const auto answer = harness.call(
        "write_scene", json::to_compact(json::Value::object({{"folderName", kBook}, {"scene", scene_of(c.saved)}})));
    set_book_lock_wait_hook({});
    EXPECT_EQ(answer.body, "null");
    EXPECT_EQ(paragraphs_in(file), c.file);
    const auto events = harness.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scene-merged");
    EXPECT_EQ(events[0].payload,
              std::string(R"({"conflicts":)") + c.conflicts + R"(,"folderName":"Book.orvikproj","sceneId":"s1"})");
    const bool landed_kept = history_holds(book(), c.landed);
    // (A merge without conflict holds it whole; the history's own rule may keep it too.)
    if (std::string(c.conflicts) != "[]") {
        EXPECT_TRUE(landed_kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveAfterALandedChange,
                         ::testing::Values(LandedCase{"apart",
                                                      {"One by Ann", "Two", "Three"},
                                                      {"One", "Two", "Three", "Bob"},
                                                      {"One by Ann", "Two", "Three", "Bob"},
                                                      "[]"},
                                           LandedCase{"conflict",
                                                      {"One", "Two", "Three by Ann"},
                                                      {"One", "Two", "Three by Bob"},
                                                      {"One", "Two", "Three by Ann"},
                                                      R"(["First"])"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save that didn't wait for the lock has nothing to merge, and says
// nothing, whatever the file holds.
TEST_F(BookWriteLockTest, ASaveOfTheFileAsItIsMergesNothing) {
    testing::DispatchHarness harness;
    app::register_all_commands(harness.registry());
    write_text(book() / "scenes" / "s1.json", json::to_pretty(scene_of({"One"})));
    const auto answer = harness.call(
        "write_scene",
        json::to_compact(json::Value::object({{"folderName", kBook}, {"scene", scene_of({"One", "Two"})}})));
    EXPECT_EQ(answer.body, "null");
    EXPECT_TRUE(harness.events().empty());
    EXPECT_EQ(paragraphs_in(book() / "scenes" / "s1.json"), (std::vector<std::string>{"One", "Two"}));
}

// A save made from a version that another writer of this process (the
// sync of a shared book) replaced before the save came, keeping it in the
// scene's history as it does: the save names the version by its stamp and
// is merged against it. Where both changed the same text, the version in
// place stays and the save goes to the history, and the event says so. A
// stamp that names no version known here (nothing in the history) leaves
// the save written as given, as does the stamp of the version in place.
struct StaleCase {
    const char* name;
    std::vector<std::string> saved;
    std::vector<std::string> in_place;
    bool read_version_kept;         // in the history, as the sync keeps it
    const char* save_stamp;         // the stamp the save comes with
    std::vector<std::string> file;  // once the save is done
    const char* event;              // the "scene-merged" payload; "" for none
};

class AStaleSave : public BookTest, public ::testing::WithParamInterface<StaleCase> {};

constexpr const char* kReadStamp = "2024-01-01T00:00:00+00:00";
constexpr const char* kInPlaceStamp = "2024-02-01T00:00:00+00:00";

TEST_P(AStaleSave, IsMergedAgainstTheVersionItWasMadeFrom) {
    const StaleCase c = GetParam();
    list_one_scene(book());
    testing::DispatchHarness harness;
    app::register_all_commands(harness.registry());
    const fs::path file = book() / "scenes" / "s1.json";
    const std::string read_version = json::to_pretty(scene_of({"One", "Two", "Three"}));
    write_text(file, read_version);
    // The other writer's steps: the version replaced goes to the history,
    // then its own is put in place.
    if (c.read_version_kept) {
        fs::create_directories(book() / "history" / "s1");
        write_text(book() / "history" / "s1" / "1700000000000.json", read_version);
    }
    json::Value in_place = scene_of(c.in_place);
    in_place["updatedAt"] = json::Value(kInPlaceStamp);
    write_text(file, json::to_pretty(in_place));
    note_scene_replaced();

    json::Value saved = scene_of(c.saved);
    saved["updatedAt"] = json::Value(c.save_stamp);
    const auto answer =
        harness.call("write_scene", json::to_compact(json::Value::object({{"folderName", kBook}, {"scene", saved}})));
    EXPECT_EQ(answer.body, "null");
    EXPECT_EQ(paragraphs_in(file), c.file);
    const auto events = harness.events();
    if (std::string(c.event).empty()) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scene-merged");
    EXPECT_EQ(events[0].payload, c.event);
    if (std::string(c.event).find("setAside") != std::string::npos) {
        EXPECT_TRUE(history_holds(book(), c.saved)) << "the save is in the history";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AStaleSave,
    ::testing::Values(StaleCase{"another_paragraph",
                                {"One by Ann", "Two", "Three"},
                                {"One", "Two", "Three by Bob"},
                                true,
                                kReadStamp,
                                {"One by Ann", "Two", "Three by Bob"},
                                R"({"conflicts":[],"folderName":"Book.orvikproj","sceneId":"s1"})"},
                      StaleCase{
                          "the_same_paragraph",
                          {"One", "Two by Ann", "Three"},
                          {"One", "Two by Bob", "Three"},
                          true,
                          kReadStamp,
                          {"One", "Two by Bob", "Three"},
                          R"({"conflicts":["First"],"folderName":"Book.orvikproj","sceneId":"s1","setAside":true})"},
                      StaleCase{"nothing_changed",
                                {"One", "Two", "Three"},
                                {"One", "Two", "Three by Bob"},
                                true,
                                kReadStamp,
                                {"One", "Two", "Three by Bob"},
                                R"({"conflicts":[],"folderName":"Book.orvikproj","sceneId":"s1"})"},
                      StaleCase{"version_not_known",
                                {"One by Ann", "Two", "Three"},
                                {"One", "Two", "Three by Bob"},
                                false,
                                kReadStamp,
                                {"One by Ann", "Two", "Three"},
                                ""},
                      StaleCase{"made_from_the_version_in_place",
                                {"One by Ann", "Two", "Three by Bob"},
                                {"One", "Two", "Three by Bob"},
                                true,
                                kInPlaceStamp,
                                {"One by Ann", "Two", "Three by Bob"},
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace book_write_lock_test
}  // namespace orvik::storage

// The versions saves kept out wait in memory for a sync that may never
// come (a book nobody shares): the newest are held, within a count and a
// size, and a version larger than the size alone is still held.
TEST(SavesKeptOver, TheNewestAreHeldWithinTheCountAndTheSize) {
    const std::string book = "/library/Kept over.orvikproj";
    const std::size_t half = orvik::storage::kKeptOverBytes / 2 + 1;
    struct Case {
        std::size_t saves;
        std::size_t bytes;
        std::size_t held;
    };
    for (const Case c : {Case{orvik::storage::kKeptOverSaves + 3, 10, orvik::storage::kKeptOverSaves}, Case{3, half, 1},
                         Case{2, 2 * half, 1}}) {
        for (std::size_t i = 0; i < c.saves; ++i) {
            orvik::storage::note_save_kept_over(
                {book, "scenes/s" + std::to_string(i) + ".json", std::string(c.bytes, 'x')});
        }
        const std::vector<orvik::storage::KeptOverSave> taken = orvik::storage::take_saves_kept_over(book);
        ASSERT_EQ(taken.size(), c.held) << c.saves << " saves of " << c.bytes << " bytes";
        EXPECT_EQ(taken.back().file, "scenes/s" + std::to_string(c.saves - 1) + ".json");
    }
}
