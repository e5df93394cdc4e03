// A record saved while its book joins or leaves a series: the save is found
// afterwards wherever the book now keeps that kind, never in a folder the
// move set aside.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/content/characters.h"
#include "commands/content/lore.h"
#include "commands/series/membership.h"
#include "commands/storage/book_write_lock.h"
#include "library_fixture.h"
#include "records/series.h"

namespace fs = std::filesystem;

namespace orvik::series {
namespace {

using records::SeriesLinks;
using records::SeriesRequest;
using testing::BookMeta;
using testing::write_text;

constexpr const char* kBook = "B.orvikproj";

// Runs `save` on a thread of its own at the moment the move's records are
// copied, and lets the move go on once the save is done or is held up by
// the book's lock (then it finishes after the move).
class SaveDuringMove {
public:
    template <class Save>
    explicit SaveDuringMove(Save save) {
        previous_wait_ = storage::set_book_lock_wait_hook([this] { settle(); });
        previous_copied_ = set_records_copied_hook([this, save] {
            saver_ = std::thread([this, save] {
                try {
                    save();
                } catch (const std::exception& failure) {
                    error_ = failure.what();
                }
                settle();
            });
            std::unique_lock lock(mutex_);
            settled_.wait(lock, [this] { return done_; });
        });
    }
    ~SaveDuringMove() {
        if (saver_.joinable()) saver_.join();
        set_records_copied_hook(std::move(previous_copied_));
        storage::set_book_lock_wait_hook(std::move(previous_wait_));
    }
    // Waits for the save; its error text, if it failed.
    std::optional<std::string> finish() {
        if (saver_.joinable()) saver_.join();
        return error_;
    }
    bool ran() const { return saver_.joinable() || error_ || done_; }

private:
    void settle() {
        const std::lock_guard lock(mutex_);
        done_ = true;
        settled_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable settled_;
    bool done_ = false;
    std::thread saver_;
    std::optional<std::string> error_;
    storage::BookLockWaitHook previous_wait_;
    RecordsCopiedHook previous_copied_;
};

records::CharacterFile character(const std::string& name) {
    records::CharacterFile file;
    file.schema_version = 1;
    file.id = "c1";
    file.name = name;
    return file;
}

records::LoreEntry lore_entry(const std::string& title) {
    records::LoreEntry entry;
    entry.id = "l1";
    entry.title = title;
    return entry;
}

SeriesRequest sharing(const std::string& series_id) {
    SeriesRequest request;
    request.series_id = series_id;
    request.number = 1;
    request.links = SeriesLinks{true, true, false};
    return request;
}

struct MoveCase {
    const char* name;
    bool joins;  // else the book leaves the series it shares with
};

class SeriesConcurrentSaveTest : public testing::LibraryTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void SetUp() override {
        testing::LibraryTest::SetUp();
        write_text(root() / "_series" / "saga" / "series.json", R"({"id":"saga","name":"Saga"})");
        const bool joins = GetParam().joins;
        add_book(
            kBook,
            BookMeta{
                .id = "b",
                .more_members =
                    joins ? "" : R"("series":{"seriesId":"saga","number":1,"links":{"characters":true,"lore":true}})"});
        // Where the book keeps them now: its own folders, or the series'.
        content::write_character(kBook, character("Old"));
        content::write_lore_entry(kBook, lore_entry("Old"));
    }
    void move() const {
        if (GetParam().joins) {
            set_book_series(kBook, sharing("saga"));
        } else {
            set_book_series(kBook, std::nullopt);
        }
    }
};

TEST_P(SeriesConcurrentSaveTest, ACharacterSavedDuringTheMoveIsTheOneTheBookShows) {
    SaveDuringMove save([] { content::write_character(kBook, character("New")); });
    move();
    EXPECT_EQ(save.finish(), std::nullopt);
    const std::vector<records::CharacterFile> characters = content::list_characters(kBook);
    ASSERT_EQ(characters.size(), 1u);
    EXPECT_EQ(characters[0].name, "New");
}

TEST_P(SeriesConcurrentSaveTest, ALoreEntrySavedDuringTheMoveIsTheOneTheBookShows) {
    SaveDuringMove save([] { content::write_lore_entry(kBook, lore_entry("New")); });
    move();
    EXPECT_EQ(save.finish(), std::nullopt);
    const std::vector<records::LoreEntry> entries = content::list_lore_entries(kBook);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "New");
}

INSTANTIATE_TEST_SUITE_P(Moves, SeriesConcurrentSaveTest,
                         ::testing::Values(MoveCase{"Join", true}, MoveCase{"Leave", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::series
