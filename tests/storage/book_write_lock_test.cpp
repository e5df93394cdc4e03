// The book's write lock is waited for within a bound: a writer that never
// lets go makes a save fail with a clear text, never hang, and never report
// "saved"; what the file held stays.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include "base/descriptor.h"
#include "book_fixture.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/scenes.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace book_write_lock_test {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::read_text;
using records::SceneFile;

// Another writer holding the book's lock all along.
class HeldLock {
public:
    explicit HeldLock(const fs::path& book) : fd_(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
    }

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

SceneFile scene_with_text(const std::string& text) {
    SceneFile scene;
    scene.schema_version = 1;
    scene.id = "s1";
    scene.word_count = 1;
    scene.doc = json::Value::object({{"type", "doc"}, {"text", text}});
    return scene;
}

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

}  // namespace book_write_lock_test
}  // namespace orvik::storage
