#include "base/document_arena.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sanitizer_build.h"
#if ORVIK_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

#include "json/reader.h"
#include "json/writer.h"
#include "records/record_impl.h"

namespace orvik::document_arena {
namespace {

// An array of `count` objects, each with two strings too long to be held
// within a std::string: about 250 bytes of blocks for each object, so a few
// thousand objects take several chunks.
std::string document_of(int count, int salt) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += "{\"id\":\"object number " + std::to_string(i) + " of document " + std::to_string(salt) +
                "\",\"title\":\"a title long enough to need a block of its own\"}";
    }
    return text + "]";
}

const char* first_text(const json::Value& document) {
    return document.as_array()[0].as_object().begin()->second.as_string().data();
}

class DocumentArena : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_use()) {
            GTEST_SKIP() << "The document arena is off in this build (a sanitizer or fuzzing build): every block comes "
                            "from the heap";
        }
    }
};

TEST_F(DocumentArena, BlocksComeFromItOnlyWhileAScopeIsOpen) {
    auto outside = std::make_unique<char[]>(64);
    EXPECT_FALSE(from_arena(outside.get()));
    EXPECT_FALSE(from_arena(nullptr));
    std::unique_ptr<char[]> inside, nested, after_nested, large;
    {
        const Scope scope;
        inside = std::make_unique<char[]>(64);
        {
            const Scope again;
            nested = std::make_unique<char[]>(64);
        }
        // Closing the inner scope leaves the outer one open.
        after_nested = std::make_unique<char[]>(64);
        large = std::make_unique<char[]>(64 << 10);
    }
    auto closed = std::make_unique<char[]>(64);
    EXPECT_TRUE(from_arena(inside.get()));
    EXPECT_TRUE(from_arena(nested.get()));
    EXPECT_TRUE(from_arena(after_nested.get()));
    EXPECT_FALSE(from_arena(large.get()));
    EXPECT_FALSE(from_arena(closed.get()));
}

TEST_F(DocumentArena, ReadingADocumentFromItAndDroppingItKeepsNoChunk) {
    const std::string text = document_of(20000, 1);
    const std::size_t before = census().live_chunks;
    std::size_t while_held = 0, after_drop = 0;
    // A thread of its own, so that the reader's room kept for the thread's
    // next document is made here.
    std::thread([&] {
        {
            json::Value v = json::parse(text);
            ASSERT_TRUE(from_arena(first_text(v)));
            while_held = census().live_chunks;
            EXPECT_EQ(json::to_compact(v), text);
        }
        // Record reading gathers a sequence's elements in room of its own
        // that it keeps too.
        const auto lists = rec::document_from_bytes<std::vector<std::vector<std::string>>>(
            R"([["a string long enough for a block", "and another one like it"], ["and a third one, as long"]])");
        EXPECT_EQ(lists.size(), 2u);
        // Only the chunk the thread cuts from is left, started over; the
        // room the reader keeps comes from the heap and holds none.
        after_drop = census().live_chunks;
    }).join();
    EXPECT_GE(while_held, before + 10);
    EXPECT_LE(after_drop, before + 1);
    // The thread gave its chunk back when it ended.
    EXPECT_EQ(census().live_chunks, before);
}

TEST_F(DocumentArena, AKeptStringHoldsItsChunkUntilItIsFreed) {
    const std::string text = document_of(20000, 2);
    const std::size_t before = census().live_chunks;
    std::string kept;
    std::thread([&] {
        json::Value v = json::parse(text);
        kept = std::move(v.as_array()[0].as_object().begin()->second.as_string());
    }).join();
    EXPECT_TRUE(from_arena(kept.data()));
    EXPECT_EQ(kept, "object number 0 of document 2");
    EXPECT_EQ(census().live_chunks, before + 1);
    std::string().swap(kept);
    EXPECT_EQ(census().live_chunks, before);
}

// The thread starts its chunk over only once nothing cut from it lives: a
// string kept from one document must survive the next documents read into
// the same chunk, whether its other blocks were freed on this thread or on
// another.
TEST_F(DocumentArena, AKeptStringSurvivesTheNextDocumentsReadIntoItsChunk) {
    std::string kept_here, kept_with_other_frees;
    std::vector<std::string> later;
    std::thread([&] {
        {
            json::Value v = json::parse(document_of(40, 3));
            kept_here = std::move(v.as_array()[20]["id"].as_string());
        }
        {
            json::Value v = json::parse(document_of(40, 4));
            kept_with_other_frees = std::move(v.as_array()[20]["id"].as_string());
            std::thread([dropped = std::move(v)]() mutable { dropped = json::Value(); }).join();
        }
        for (int salt = 5; salt < 9; ++salt) {
            json::Value v = json::parse(document_of(40, salt));
            later.push_back(v.as_array()[20]["id"].as_string());
        }
    }).join();
    ASSERT_TRUE(from_arena(kept_here.data()));
    EXPECT_EQ(kept_here, "object number 20 of document 3");
    EXPECT_EQ(kept_with_other_frees, "object number 20 of document 4");
    EXPECT_EQ(later.back(), "object number 20 of document 8");
}

TEST_F(DocumentArena, BeyondItsBoundBlocksComeFromTheHeapUntilChunksAreGivenBack) {
    const std::string text = document_of(20000, 9);
    std::vector<json::Value> held;
    for (int i = 0; i < 60 && (held.empty() || from_arena(first_text(held.back()))); ++i) {
        held.push_back(json::parse(text));
    }
    ASSERT_FALSE(from_arena(first_text(held.back())));
    EXPECT_GT(held.size(), 5u);
    EXPECT_LE(census().live_chunks * kChunkBytes, kMostBytesInUse);
    EXPECT_EQ(json::to_compact(held.back()), text);
    EXPECT_EQ(json::to_compact(held.front()), text);
    held.clear();
    const json::Value again = json::parse(text);
    EXPECT_TRUE(from_arena(first_text(again)));
}

// Readers on several threads hand their documents to droppers on others;
// some documents are changed first (outside any scope, so their new blocks
// come from the heap) and some are dropped only after their reader ended.
TEST_F(DocumentArena, DocumentsDroppedOnOtherThreadsInAnyOrderGiveEveryChunkBack) {
    const std::size_t before = census().live_chunks;
    constexpr int kReaders = 4;
    constexpr int kDocumentsEach = 12;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<int, json::Value>> handed;
    int readers_done = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (int d = 0; d < kDocumentsEach; ++d) {
                const int salt = r * 100 + d;
                json::Value v = json::parse(document_of(500 + 300 * d, salt));
                const std::lock_guard<std::mutex> hold(lock);
                handed.emplace_back(salt, std::move(v));
                ready.notify_all();
            }
            const std::lock_guard<std::mutex> hold(lock);
            ++readers_done;
            ready.notify_all();
        });
    }
    std::vector<json::Value> kept;
    std::vector<std::thread> droppers;
    int failures = 0;
    for (int t = 0; t < 3; ++t) {
        droppers.emplace_back([&, t] {
            for (;;) {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return !handed.empty() || readers_done == kReaders; });
                if (handed.empty()) return;
                auto [salt, v] = std::move(handed.front());
                handed.pop_front();
                if (salt % 3 == 0) {
                    kept.push_back(std::move(v));  // dropped after every reader has ended
                    continue;
                }
                hold.unlock();
                const int count = 500 + 300 * (salt % 100);
                if (salt % 3 == 1) v.as_array()[0]["id"].as_string() += std::string(200, 'x');
                json::Value expected = json::parse(document_of(count, salt));
                if (salt % 3 == 1) expected.as_array()[0]["id"].as_string() += std::string(200, 'x');
                if (v != expected || static_cast<int>(v.as_array().size()) != count) {
                    const std::lock_guard<std::mutex> again(lock);
                    ++failures;
                }
                (void)t;
            }
        });
    }
    for (auto& r : readers) r.join();
    for (auto& d : droppers) d.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kReaders * kDocumentsEach / 3));
    EXPECT_GT(census().live_chunks, before);
    // Dropped in reverse: the chunks go back whatever the order of frees.
    while (!kept.empty()) kept.pop_back();
    EXPECT_EQ(census().live_chunks, before);
}

#if ORVIK_ADDRESS_SANITIZER
// A 39-character text: read, it is a block of 40 bytes.
constexpr const char* kText39 = "a text of thirty-nine characters, read.";
static_assert(std::char_traits<char>::length(kText39) == 39);

[[gnu::noinline]] void write_past(char* block, std::size_t at) { static_cast<volatile char*>(block)[at] = 'x'; }

[[gnu::noinline]] void drop(char* block) { delete[] block; }

[[gnu::noinline]] void leak_a_block() {
    volatile char* p = new char[40];
    p[0] = 'x';
}

struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* report;  // a pattern
};

// Each misuse of a 40-byte block made while a document is read, and what
// AddressSanitizer reports about it.
const MisuseCase kMisuses[] = {
    {"an overflow of a text the JSON reader made",
     [] {
         json::Value v = json::parse(std::string("[\"") + kText39 + "\"]");
         write_past(v.as_array()[0].as_string().data(), 40);
     },
     "heap-buffer-overflow.*0 bytes (after|to the right of) 40-byte region"},
    {"an overflow of a text the record reader made",
     [] {
         auto texts = rec::document_from_bytes<std::vector<std::string>>(std::string("[\"") + kText39 + "\"]");
         write_past(texts[0].data(), 40);
     },
     "heap-buffer-overflow.*0 bytes (after|to the right of) 40-byte region"},
    {"a use after free",
     [] {
         const Scope scope;
         char* p = new char[40];
         drop(p);
         write_past(p, 0);
     },
     "heap-use-after-free"},
    {"a double free",
     [] {
         const Scope scope;
         char* p = new char[40];
         drop(p);
         drop(p);
     },
     "attempting double-free"},
    {"a leak",
     [] {
         {
             const Scope scope;
             leak_a_block();
         }
         __lsan_do_leak_check();
     },
     "Direct leak of 40 byte\\(s\\)"},
};
#endif

// In a build with AddressSanitizer (which has no arena), every block made
// while a document is read is the sanitizer's, so misusing it is reported.
TEST(DocumentArenaOff, MisusesOfBlocksMadeWhileADocumentIsReadAreReported) {
#if !ORVIK_ADDRESS_SANITIZER
    GTEST_SKIP() << "Runs only in a build with AddressSanitizer (cmake -DORVIK_SANITIZE=address,undefined)";
#else
    ASSERT_FALSE(in_use());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MisuseCase& c : kMisuses) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.misuse(), ::testing::ContainsRegex(c.report));
    }
#endif
}

}  // namespace
}  // namespace orvik::document_arena
