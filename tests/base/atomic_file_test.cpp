/*
 * Checks, mostly on files in a temporary folder, that a write replaces its target whole or leaves
 * it as it was, and that no temporary file stays behind. The helpers read, write and list files
 * with the standard library, so results are judged without the functions being tested. Failures
 * are real ones from the system: a missing folder, a folder in the target's place, a file size
 * limit. The try_ functions and the staging calls return an error code that is false on success,
 * which is why success is written as ASSERT_FALSE.
 */
#include "base/atomic_file.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace atomic_file_test {

using testing::FileSizeLimit;
using testing::TempDir;

// A file that can't be opened reads as an empty string, so a check for empty content must also
// check that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, const std::string& content) {
    // The stream is a temporary object, closed at the end of the statement, so the bytes are in
    // the file before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator gives entries in no set order; sorting lets tests compare with a list
    // written in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

// Matches the marker anywhere in the name, more loosely than is_atomic_temporary_name, so a
// leftover with a malformed name is found too.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : names_in(folder)) {
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(AtomicFile, CreatesAndReplacesWholeLeavingNothingElse) {
    TempDir dir;
    put_file(dir.path() / "other.json", "untouched");
    const fs::path target = dir.path() / "s1.json";

    ASSERT_FALSE(try_write_file_atomic(target, "first"));
    EXPECT_EQ(read_file(target), "first");

    // The explicit length keeps all 6 bytes; built from the literal alone, the string would end at
    // the leading NUL and be empty.
    const std::string binary("\0\x01\xFF{}\n", 6);
    ASSERT_FALSE(try_write_file_atomic(target, binary));
    EXPECT_EQ(read_file(target), binary);

    // 3,145,745 bytes: the odd 17 keeps the size from being a whole number of blocks, so a lost
    // last piece would show.
    const std::string large(3 * 1024 * 1024 + 17, 'x');
    ASSERT_FALSE(try_write_file_atomic(target, large));
    EXPECT_EQ(read_file(target), large);

    ASSERT_FALSE(try_write_file_atomic(target, ""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);

    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json", "s1.json"}));
    EXPECT_EQ(read_file(dir.path() / "other.json"), "untouched");
}

TEST(AtomicFile, TemporaryNameSitsBesideTheTargetAndNeverEndsInJson) {
    const std::string uuid = "0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab";
    // The cases are a plain path, a name without a folder (the temporary goes to "./"), a path
    // whose last component is ".." (the name becomes "file"), and a byte that is not valid UTF-8,
    // which turns into the three bytes of U+FFFD.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/lib/B.orvikproj/scenes/s1.json", "/lib/B.orvikproj/scenes/.s1.json.tmp-" + uuid},
        {"s1.json", "./.s1.json.tmp-" + uuid},
        {"/lib/sub/..", "/lib/sub/.file.tmp-" + uuid},
        {"/lib/caf\xE9.txt", "/lib/.caf\xEF\xBF\xBD.txt.tmp-" + uuid},
    };
    for (const auto& [target, expected] : cases) {
        const fs::path temporary = atomic_temporary_path(target, uuid);
        EXPECT_EQ(temporary, expected);
        // The name ends in the UUID, so code that picks files by their json extension passes a
        // temporary by.
        EXPECT_FALSE(has_extension(temporary.filename().native(), "json")) << temporary;
    }
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    const fs::path target = dir.path() / "scenes" / "s1.json";
    const std::error_code error = try_write_file_atomic(target, "x");
    EXPECT_EQ(error_text(error), os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(dir.path() / "scenes"));
    EXPECT_TRUE(names_in(dir.path()).empty());

    try {
        write_file_atomic(target, "x");
        // Reached only if the call above returns, that is, if the throwing form swallowed the
        // error.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), os_error_text(ENOENT));
    }
}

TEST(AtomicFile, TargetThatIsAFolderStaysAndTheTemporaryIsRemoved) {
    TempDir dir;
    const fs::path target = dir.path() / "s1.json";
    fs::create_directory(target);
    put_file(target / "inside", "kept");

    const std::error_code error = try_write_file_atomic(target, "new content");
    // EISDIR is what a rename reports when a file is to take the place of a folder.
    EXPECT_EQ(error_text(error), os_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_file(target / "inside"), "kept");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicFile, TargetEndingInParentComponentUsesTheNameFile) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    const fs::path temporary = atomic_temporary_path(dir.path() / "sub" / "..", "u");
    EXPECT_EQ(temporary.filename(), ".file.tmp-u");
    EXPECT_TRUE(try_write_file_atomic(dir.path() / "sub" / "..", "x"));
    // The parent of "sub/.." is "sub" when the path is taken as text, so that is the folder where
    // a temporary would be left.
    EXPECT_TRUE(temporaries_in(dir.path() / "sub").empty());
}

// A write that the system stops half way (here the file size limit) leaves
// the old file whole and takes its temporary file away, so the space is free
// for the next save.
TEST(AtomicFile, FailedWriteLeavesTheOldFileIntactAndNoTemporary) {
    TempDir dir;
    const fs::path target = dir.path() / "manifest.json";
    const std::string old_content = "{\"title\": \"old\"}";
    put_file(target, old_content);

    std::error_code error;
    {
        // The write asks for 65,536 bytes against a limit of 4,096, so it can't finish; the limit
        // covers this one call and ends with the block.
        const FileSizeLimit limit(4096);
        error = try_write_file_atomic(target, std::string(64 * 1024, 'n'));
    }
    EXPECT_EQ(error_text(error), os_error_text(EFBIG));
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    EXPECT_FALSE(try_write_file_atomic(target, "next save"));
    EXPECT_EQ(read_file(target), "next save");
}

// Between its two steps a staged write has the new bytes whole in a synced
// temporary file and the target untouched; the target changes only on
// replace(), and a staged file that is never put in place is removed, as is
// one whose staging failed.
TEST(AtomicFile, AStagedFileReplacesTheTargetOnlyWhenToldAndIsRemovedOtherwise) {
    TempDir dir;
    const fs::path target = dir.path() / "s1.json";
    enum class End { Replace, Drop, FailToStage };
    for (const End end : {End::Replace, End::Drop, End::FailToStage}) {
        SCOPED_TRACE(static_cast<int>(end));
        put_file(target, "old");
        const std::string bytes(8192, 'n');
        bool meanwhile_ran = false;
        {
            // Lives in a block of its own so that its destructor has run before the folder is
            // checked for temporaries below.
            StagedFile staged;
            std::error_code error;
            {
                // An optional, because only one of the three cases has a limit: 8,192 bytes
                // against 4,096. It is lifted before the target is read.
                std::optional<FileSizeLimit> limit;
                if (end == End::FailToStage) limit.emplace(4096);
                error = staged.stage(target, bytes, [&] { meanwhile_ran = true; });
            }
            EXPECT_EQ(read_file(target), "old");
            if (end == End::FailToStage) {
                EXPECT_EQ(error_text(error), os_error_text(EFBIG));
                EXPECT_FALSE(meanwhile_ran);
                // This skips the two checks after the block. FailToStage is the last case, so the
                // listing after the loop is what would show a temporary it left.
                continue;
            }
            ASSERT_FALSE(error);
            EXPECT_TRUE(meanwhile_ran);
            const std::vector<std::string> staged_names = temporaries_in(dir.path());
            ASSERT_EQ(staged_names.size(), 1u);
            // The staged file must already hold all the bytes before replace() is called, since
            // replacing only puts it in the target's place.
            EXPECT_EQ(read_file(dir.path() / staged_names.front()), bytes);
            if (end == End::Replace) {
                ASSERT_FALSE(staged.replace());
                EXPECT_EQ(read_file(target), bytes);
            }
        }
        EXPECT_TRUE(temporaries_in(dir.path()).empty());
        EXPECT_EQ(read_file(target), end == End::Replace ? bytes : "old");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s1.json"});
}

// A second name for a file, or nothing when one cannot be made.
TEST(AtomicFile, ALinkNamesTheSameFileAndNeverReplacesOne) {
    TempDir dir;
    const fs::path existing = dir.path() / "s1.json";
    const fs::path taken = dir.path() / "taken.json";
    put_file(existing, "stored");
    put_file(taken, "other");
    struct Case {
        fs::path from, to;
        int error;  // 0: linked
    };
    // In order: a free name is linked, a taken name is refused and keeps its file, a missing
    // source fails, and a missing destination folder fails without being created.
    for (const Case& c : {Case{existing, dir.path() / "copy.json", 0}, Case{existing, taken, EEXIST},
                          Case{dir.path() / "missing.json", dir.path() / "none.json", ENOENT},
                          Case{existing, dir.path() / "no folder" / "copy.json", ENOENT}}) {
        SCOPED_TRACE(c.to.string());
        const std::error_code error = try_link_file_durably(c.from, c.to);
        EXPECT_EQ(error.value(), c.error);
        if (c.error == 0) {
            // Equal content would not be enough, as a copy has that too; equivalent() is true only
            // when both paths lead to the same file.
            EXPECT_TRUE(fs::equivalent(c.from, c.to));
        }
    }
    EXPECT_EQ(read_file(taken), "other");
    EXPECT_EQ(read_file(dir.path() / "copy.json"), "stored");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.json", "s1.json", "taken.json"}));
}

// Sets the modification time back, so a test can have an old file without waiting.
void set_age(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The next write into a folder removes the temporary files that killed
// writes left there, and only those.
TEST(AtomicFile, NextWriteIntoTheFolderSweepsStaleTemporaries) {
    TempDir dir;
    const std::string uuid = "0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab";
    const fs::path stale = dir.path() / (".s1.json.tmp-" + uuid);
    const fs::path other_stale = dir.path() / (".manifest.json.tmp-" + uuid);
    const fs::path fresh = dir.path() / (".s2.json.tmp-" + uuid);
    const fs::path not_ours = dir.path() / ".s1.json.tmp-notauuid";
    const fs::path upper_case = dir.path() / (".s1.json.tmp-0B0C1F9E-7A3B-4C1D-9E2F-1234567890AB");
    const fs::path folder_named_like_one = dir.path() / (".f.tmp-" + uuid);
    for (const fs::path& p : {stale, other_stale, fresh, not_ours, upper_case}) put_file(p, "left");
    fs::create_directory(folder_named_like_one);
    // All of these are an hour old, so those that survive owe it to their name or to being a
    // folder, not to their age.
    for (const fs::path& p : {stale, other_stale, not_ours, upper_case, folder_named_like_one}) {
        set_age(p, std::chrono::hours(1));
    }
    // Its name is a proper temporary name, so only its age of two minutes keeps it from being
    // swept.
    set_age(fresh, std::chrono::minutes(2));

    ASSERT_FALSE(try_write_file_atomic(dir.path() / "s1.json", "x"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(other_stale));
    EXPECT_TRUE(fs::exists(fresh)) << "a write that may still be running";
    EXPECT_TRUE(fs::exists(not_ours));
    EXPECT_TRUE(fs::exists(upper_case));
    EXPECT_TRUE(fs::is_directory(folder_named_like_one));
}

TEST(AtomicFile, AFileWhoseNameAFolderHoldsIsWrittenWhateverItsLength) {
    const TempDir dir;
    std::string cyrillic;
    // With the "x" added below, the name reaches 255 bytes, the most a name may have on common
    // Linux file systems, in only 128 characters.
    for (int i = 0; i < 127; ++i) cyrillic += "ж";  // 254 bytes
    // The leading dot, ".tmp-" and the UUID add 42 bytes, so 214 is the first length that no
    // longer fits: 214 + 42 = 256. The Cyrillic name has two-byte letters, so a cut at 213 bytes
    // would fall inside one.
    for (const std::string& name : {std::string(214, 'n'), std::string(255, 'n'), cyrillic + "x"}) {
        const fs::path target = dir.path() / name;
        EXPECT_FALSE(try_write_file_atomic(target, "bytes")) << name.size();
        EXPECT_EQ(testing::read_text(target), "bytes");
        const std::string temporary = atomic_temporary_path(target, "0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab").filename();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_TRUE(is_atomic_temporary_name(temporary));
    }
}

TEST(AtomicFile, TemporaryNamesAreRecognised) {
    const std::string uuid = "0b0c1f9e-7a3b-4c1d-9e2f-1234567890ab";
    EXPECT_TRUE(is_atomic_temporary_name(".a.json.tmp-" + uuid));
    EXPECT_TRUE(is_atomic_temporary_name(".file.tmp-" + uuid));
    EXPECT_TRUE(is_atomic_temporary_name(atomic_temporary_path("x/y.json", uuid).filename().native()));
    // Each name breaks one rule: no leading dot, nothing before the marker, a UUID one character
    // short, an underscore for the dash, a character after the UUID, and no marker at all.
    for (const std::string& name : {"a.json.tmp-" + uuid, ".tmp-" + uuid, ".a.json.tmp-" + uuid.substr(1),
                                    ".a.json.tmp_" + uuid, ".a.json.tmp-" + uuid + "x", std::string("a.json")}) {
        EXPECT_FALSE(is_atomic_temporary_name(name)) << name;
    }
}

TEST(AtomicFile, ModeIsAppliedToTheNewFile) {
    TempDir dir;
    const fs::path target = dir.path() / "collab.json";
    put_file(target, "old, readable by all");
    // The old file is open to everyone, so the check below fails if the new file takes over its
    // permissions instead of the mode passed in.
    fs::permissions(target, fs::perms::all);
    ASSERT_FALSE(try_write_file_atomic(target, "secret", 0600));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(target), "secret");
}

TEST(AtomicFile, SpanOverloadWritesTheSameBytes) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x00, 0xFF};
    write_file_atomic(dir.path() / "cover.png", bytes);
    EXPECT_EQ(read_file(dir.path() / "cover.png"), std::string("\x89PNG\0\xFF", 6));
}

// Readers never see a mixture, and of overlapping writers one whole version
// remains.
TEST(AtomicFile, ConcurrentWritersAndReadersSeeOnlyWholeVersions) {
    TempDir dir;
    const fs::path target = dir.path() / "order.json";
    constexpr std::size_t kSize = 256 * 1024;
    // The file exists before the reader starts; a missing one would read as empty and be counted
    // as torn.
    ASSERT_FALSE(try_write_file_atomic(target, std::string(kSize, 'a')));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = read_file(target);
            // Each version is one letter repeated, so a mixture shows as a second letter or a
            // wrong size. The size is compared first, so seen[0] is not used on an empty string.
            if (seen.size() != kSize || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (char c : {'b', 'c', 'd', 'e'}) {
        writers.emplace_back([&, c] {
            // Four writers with 20 writes each make 80 replacements of the same target while the
            // reader runs.
            for (int i = 0; i < 20; ++i) {
                if (try_write_file_atomic(target, std::string(kSize, c))) ++failures;
            }
        });
    }
    // The reader is stopped only after the last writer, so it reads during all the writes. The
    // joins come before the checks because an ASSERT that returned with a thread still joinable
    // would end the program.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    const std::string last = read_file(target);
    ASSERT_EQ(last.size(), kSize);
    // The first content, all 'a', must be gone: what remains has to come from one of the writers.
    EXPECT_NE(std::string("bcde").find(last[0]), std::string::npos);
    EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"order.json"});
}

}  // namespace atomic_file_test
}  // namespace orvik
