// The order, archive and stacks files of the library root.
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/library/library_files.h"
#include "library_fixture.h"
#include "support/run_process.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::read_text;
using testing::write_text;

class LibraryFilesTest : public testing::LibraryTest {
protected:
    // Some tests call a command before they write any file, so the root has to exist from the
    // start.
    void SetUp() override { fs::create_directories(root()); }
};

TEST_F(LibraryFilesTest, IdListsThatAreNotArraysOfTextReadAsEmptyAndStayUntouched) {
    // One wrong element spoils the whole list: ["a", 1] reads as empty, not as "a" alone. Text
    // after the closing bracket or a missing bracket does the same.
    const std::vector<std::string> damaged = {
        R"({"a":"b"})", R"(["a", 1])", R"(["a"] x)", "[\"a\"", "", R"(["a", null])",
    };
    for (const std::string& content : damaged) {
        write_text(root() / "library_order.json", content);
        EXPECT_TRUE(read_id_list_file(root(), kOrderFile).empty()) << content;
        // Reading must not repair or clear the file, or what could still be rescued from it by
        // hand would be lost.
        EXPECT_EQ(read_text(root() / "library_order.json"), content);
    }
    // Space around the array is allowed, and the reader keeps order and repeats: b, a, b stays
    // three entries. Dropping repeats is left to the callers.
    write_text(root() / "library_order.json", " \n[\"b\", \"a\", \"b\"]\n ");
    EXPECT_EQ(read_id_list_file(root(), kOrderFile), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_TRUE(read_id_list_file(root(), "missing.json").empty());
}

TEST_F(LibraryFilesTest, ReorderWritesTheListAsGivenPretty) {
    // An empty list is still written, as "[]" on one line. A filled one takes a line for each id,
    // two spaces deep, with no newline at the end.
    reorder_projects({});
    EXPECT_EQ(read_text(root() / "library_order.json"), "[]");
    reorder_projects({"x", "y", "x"});
    EXPECT_EQ(read_text(root() / "library_order.json"), "[\n  \"x\",\n  \"y\",\n  \"x\"\n]");
}

TEST_F(LibraryFilesTest, ArchiveMarksMoveToTheEndAndAreKeptOnce) {
    // Taking away a mark that was not there still leaves a file behind, holding an empty list.
    set_project_archived("a", false);
    EXPECT_EQ(read_text(root() / "library_archive.json"), "[]");

    // Marking removes each earlier "a" and appends one: a, b, a, c becomes b, c and then b, c, a.
    // Unmarking "c" then leaves b, a with the order of the rest unchanged.
    write_text(root() / "library_archive.json", R"(["a", "b", "a", "c"])");
    set_project_archived("a", true);
    EXPECT_EQ(read_library_archive(), (std::vector<std::string>{"b", "c", "a"}));
    set_project_archived("c", false);
    EXPECT_EQ(read_library_archive(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(LibraryFilesTest, ADamagedFileIsKeptBesideItBeforeItIsReplaced) {
    write_text(root() / "library_archive.json", R"(["a", "b")");
    // The damaged list reads as empty, so the change starts from nothing and the new file holds
    // "c" alone; "a" and "b" live on only in the kept copy.
    set_project_archived("c", true);
    EXPECT_EQ(read_library_archive(), (std::vector<std::string>{"c"}));
    int kept = 0;
    // The end of the copy's name is not fixed, so it is looked for by its prefix. There must be
    // exactly one, with the damaged bytes unchanged.
    for (const auto& entry : fs::directory_iterator(root())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("library_archive.json.damaged-")) {
            ++kept;
            EXPECT_EQ(read_text(entry.path()), R"(["a", "b")");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(LibraryFilesTest, StacksRoundTripAndOneBadStackEmptiesTheList) {
    EXPECT_TRUE(list_library_stacks().empty());
    records::LibraryStack stack;
    stack.id = "s1";
    stack.name = "Saga";
    stack.books = {"b2", "b1"};
    // The front is the second of the books, so a reader that simply took the first one would be
    // caught.
    stack.front = "b1";
    stack.follow_last = true;
    save_library_stacks({stack});
    const std::vector<records::LibraryStack> read = list_library_stacks();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].books, stack.books);
    EXPECT_EQ(read[0].front, "b1");
    EXPECT_TRUE(read[0].follow_last);

    // The first stack is readable even without a name or front, so it is the number used as an id
    // in the second that empties the whole list.
    write_text(root() / "library_stacks.json", R"([{"id":"s1","books":[]},{"id":7,"books":[]}])");
    EXPECT_TRUE(list_library_stacks().empty());
    save_library_stacks({});
    EXPECT_EQ(read_text(root() / "library_stacks.json"), "[]");
}

TEST_F(LibraryFilesTest, LayoutWriteStopsAtTheFirstFailure) {
    write_text(root() / "library_stacks.json", "[]");
    fs::create_directories(root() / "library_archive.json");  // a rename over a folder fails
    records::ShelfLayout layout;
    layout.order = {"a"};
    layout.archive = {"a"};
    // Designated initializers must follow the order in which LibraryStack declares its fields, so
    // name comes after front here.
    layout.stacks = {records::LibraryStack{.id = "s", .books = {"a"}, .front = "a", .name = "n"}};
    // The files are written in the order order, archive, stacks. The first is already in place
    // when the second fails and is not taken back; the third is not reached and keeps its "[]".
    EXPECT_NE(testing::error_of([&] { write_library_layout(root(), layout); }), "");
    EXPECT_EQ(read_id_list_file(root(), kOrderFile), std::vector<std::string>{"a"});
    EXPECT_EQ(read_text(root() / "library_stacks.json"), "[]");
}

TEST_F(LibraryFilesTest, LayoutReadsEachFileOnItsOwn) {
    write_text(root() / "library_order.json", R"(["o"])");
    write_text(root() / "library_archive.json", "not json");
    write_text(root() / "library_stacks.json", R"([{"id":"s","books":["o"]}])");
    // The damaged archive stands between two good files and must empty only its own part of the
    // layout.
    const records::ShelfLayout layout = read_library_layout(root());
    EXPECT_EQ(layout.order, std::vector<std::string>{"o"});
    EXPECT_TRUE(layout.archive.empty());
    ASSERT_EQ(layout.stacks.size(), 1u);
    EXPECT_EQ(layout.stacks[0].books, std::vector<std::string>{"o"});
}

}  // namespace
}  // namespace orvik::library

namespace orvik::library {
namespace {

// Read-modify-writes of the archive from many threads and from processes of
// their own at the same moment lose none of the changes.
TEST_F(LibraryFilesTest, ArchivingAtOnceFromThreadsAndProcessesKeepsEveryMark) {
    fs::create_directories(root());
    constexpr int kThreads = 20;
    constexpr int kProcesses = 6;
    // A starting gate: each thread counts down from 26 and spins until zero, so the changes begin
    // together. The number must match the threads started below, or they would spin for ever.
    std::atomic<int> waiting{kThreads + kProcesses};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The loop variable is copied because it moves on while the thread runs. The gate is
        // shared by reference, which holds because the threads are joined before the function
        // ends.
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            set_project_archived("t" + std::to_string(i), true);
        });
    }
    for (int i = 0; i < kProcesses; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            // The change is made in a process of its own, where a lock held only inside this
            // process would not help. The ids p0 to p5 do not clash with t0 to t19.
            testing::invoke_ok("set_project_archived", R"({"id":"p)" + std::to_string(i) + R"(","archived":true})");
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<std::string> archived = testing::strings_of(testing::read_json(root() / "library_archive.json"));
    const std::set<std::string> unique(archived.begin(), archived.end());
    // Fewer than 26 entries would mean that one writer overwrote another's change; fewer distinct
    // ids than entries would mean a mark written twice.
    EXPECT_EQ(archived.size(), std::size_t{kThreads + kProcesses});
    EXPECT_EQ(unique.size(), std::size_t{kThreads + kProcesses});
}

}  // namespace
}  // namespace orvik::library
