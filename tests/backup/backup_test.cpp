// Local backups through the headless tool on a temporary home: settings,
// archives (checked with unzip -t and Python's zipfile), retention, verify,
// restore, hostile archives, backing up all books, listing, sync folders.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <algorithm>
#include <latch>
#include <random>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "commands/backup/backup_all.h"
#include "commands/backup/backup_book.h"
#include "base/text.h"
#include "cloud/sync/book_files.h"
#include "records/backup.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/manual_clock.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::invoke_error;
using testing::invoke_ok;
using testing::read_text;
using testing::run_process;
using testing::write_text;

// Turns text into a quoted JSON string, escapes included, so that titles and paths can be spliced
// into a request whatever characters they hold.
std::string json_text(const std::string& text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Runs a script with `-c`, so the first of `args` is sys.argv[1] in it. A failing script is
// reported with its error output, but the test goes on with whatever was printed.
std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_process("/usr/bin/python3", argv);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

// Archive names carry local time, so the stamp is broken down with localtime_r. The C fields need
// shifting: tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 3.
records::ArchiveStamp local_stamp_of(std::int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The names directly inside a folder, hidden ones included. They are sorted because directory
// iteration has no fixed order, and a missing folder counts as an empty one.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The answer exactly as the tool writes it (key order kept).
std::string raw_answer(const std::string& command, const std::string& args) {
    const auto result = testing::run_invoke_tool({command, args});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out.ends_with('\n') ? result.out.substr(0, result.out.size() - 1) : result.out;
}

// The tests mix requests to the tool with direct calls into the backup code. Both work on the same
// temporary home, so a run made one way can be checked the other way.
class BackupTest : public testing::TempHomeTest {
protected:
    fs::path home() const { return temp_home_.home(); }
    fs::path root() const { return temp_home_.library_root(); }
    fs::path dest() const { return home() / "dest"; }
    // Backups go into this folder below the chosen destination. set_prefs() creates only the
    // destination itself, so the folder appears with the first backup or when a test writes into
    // it.
    fs::path backups() const { return dest() / "Morvane Backups"; }

    // A new book; its folder name.
    std::string make_book(const std::string& title) {
        const json::Value created = invoke_ok(
            "create_project", R"({"title":)" + json_text(title) +
                                  R"(,"subtitle":"","author":"","synopsis":"","bookType":"novel"})");
        // The answer is an array whose second item is the folder name. Any other answer gives an
        // empty name.
        if (!created.is_array()) return {};
        return created.as_array().at(1).as_string();
    }
    std::string book_id(const std::string& folder) {
        return json::parse(read_text(root() / folder / "manifest.json")).find("id")->as_string();
    }
    // Loads the manifest into `m`, runs the given Python statements on it and writes it back.
    // Fields the commands offer no argument for, such as isSample or series in these tests, are
    // set this way.
    void edit_manifest(const std::string& folder, const std::string& python_edit) {
        python("import json, sys\np = sys.argv[1]\nm = json.load(open(p))\n" + python_edit +
                   "\njson.dump(m, open(p, 'w'), indent=2)\n",
               {(root() / folder / "manifest.json").string()});
    }
    // `extra` is raw JSON for further members, without a leading comma: `"keep":3` gives
    // {"prefs":{"destination":"...","keep":3}}. The destination folder is created first, because a
    // backup to a missing one is refused.
    void set_prefs(const std::string& extra = "") {
        fs::create_directories(dest());
        invoke_ok("set_backup_prefs",
                  R"({"prefs":{"destination":)" + json_text(dest().string()) + (extra.empty() ? "" : "," + extra) + "}}");
    }
    json::Value run_backup(const std::string& folder) {
        return invoke_ok("run_backup", R"({"folderName":)" + json_text(folder) + "}");
    }
    // A result without an archive is reported with its full JSON and gives an empty path, so the
    // test shows the reason rather than crash on a missing member.
    std::string archive_of(const json::Value& result) {
        const json::Value* file = result.is_object() ? result.find("file") : nullptr;
        if (file == nullptr || !file->is_string()) {
            ADD_FAILURE() << "no archive in " << json::to_compact(result);
            return {};
        }
        return file->as_string();
    }
    // A finished run carries an `error` member that is null on success. The member has to be
    // there, since it is looked up without a check.
    bool succeeded(const json::Value& result) { return result.is_object() && result.find("error")->is_null(); }

    // Checks the archive with two readers independent of the code under test. testzip() returns
    // the name of the first entry whose checksum fails, and None when there is none.
    void expect_standard_tools_pass(const std::string& archive) {
        const auto unzip = run_process("/usr/bin/unzip", {"-t", archive});
        EXPECT_EQ(unzip.exit_status, 0) << unzip.out;
        EXPECT_EQ(python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())", {archive}), "None\n");
    }
    // Small archives at `paths` whose description names the book `id` (all
    // they need to count as that book's archives when older ones are thinned
    // out), written by Python's zipfile.
    void write_described_archives(const std::string& id, const std::vector<fs::path>& paths) {
        // The script takes the book id as its first argument and treats all the rest as archive
        // paths, so one Python process writes the whole batch.
        std::vector<std::string> args = {id};
        for (const fs::path& path : paths) {
            fs::create_directories(path.parent_path());
            args.push_back(path.string());
        }
        python("import json, sys, zipfile\n"
               "info = {'format': 1, 'bookId': sys.argv[1], 'title': 't', 'folderName': 'f',\n"
               "        'createdAt': '2020-01-01T00:00:00+00:00', 'appVersion': '1.0.4',\n"
               "        'includeHistory': True, 'series': None}\n"
               "for p in sys.argv[2:]:\n"
               "    with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "        z.writestr('backup.json', json.dumps(info, indent=2))\n"
               "        z.writestr('book/manifest.json', '{}')\n",
               args);
    }
    // "name date_time" per entry, in archive order.
    std::string entries_of(const std::string& archive) {
        // Each line holds the name, whether the time is the fixed 1980-01-01 00:00:00, the
        // compression method (8 is deflate) and whether the UTF-8 name flag 0x800 is set. An
        // ordinary entry reads "book/lore.md True 8 True".
        return python("import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                      "    print(i.filename, i.date_time == (1980, 1, 1, 0, 0, 0), i.compress_type, "
                      "bool(i.flag_bits & 0x800))",
                      {archive});
    }
};

TEST_F(BackupTest, SettingsDefaultsClampingAndDamagedFile) {
    const std::string defaults =
        R"({"prefs":{"destination":null,"excludedBooks":[],"keep":10,"includeHistory":true,"onClose":true,)"
        R"("intervalMinutes":30,"cloudAuto":true},"lastRuns":{}})";
    EXPECT_EQ(raw_answer("get_backup_state", "{}"), defaults);

    // The number of archives to keep is brought into 1 to 100 when stored: 0 becomes 1, 250
    // becomes 100, and 7 stays.
    for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {250, 100}, {7, 7}}) {
        invoke_ok("set_backup_prefs", R"({"prefs":{"keep":)" + std::to_string(given) + "}}");
        EXPECT_EQ(invoke_ok("get_backup_state", "{}").find("prefs")->find("keep")->as_u64(),
                  static_cast<std::uint64_t>(stored));
    }

    const fs::path file = temp_home_.application_folder() / "backup_settings.json";
    // A file that has runs but no preferences is valid: the preferences read as their defaults,
    // and storing new ones must carry the recorded run b1 over.
    write_text(file, R"({"lastRuns":{"b1":{"at":"2024-01-01T00:00:00+00:00","file":null,"ok":true,"error":null}}})");
    const json::Value only_runs = invoke_ok("get_backup_state", "{}");
    EXPECT_EQ(only_runs.find("prefs")->find("keep")->as_u64(), 10u);
    invoke_ok("set_backup_prefs", R"({"prefs":{}})");
    EXPECT_NE(invoke_ok("get_backup_state", "{}").find("lastRuns")->find("b1"), nullptr);
    // Rewriting puts the preferences first, although the file written above began with the runs.
    EXPECT_EQ(read_text(file).substr(0, 14), "{\n  \"prefs\": {");

    // A damaged file reads as the defaults and is kept before it is replaced.
    write_text(file, "not json {");
    EXPECT_EQ(raw_answer("get_backup_state", "{}"), defaults);
    // Storing preferences is what replaces the damaged file, and its old text must survive under a
    // name of its own.
    invoke_ok("set_backup_prefs", R"({"prefs":{"keep":3}})");
    std::vector<std::string> damaged;
    for (const auto& name : names_in(file.parent_path())) {
        if (name.starts_with("backup_settings.json.damaged-")) damaged.push_back(name);
    }
    // Exactly one copy is kept, although the damaged file was both read and replaced.
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(read_text(file.parent_path() / damaged[0]), "not json {");
    EXPECT_EQ(invoke_ok("get_backup_state", "{}").find("prefs")->find("keep")->as_u64(), 3u);
}

TEST_F(BackupTest, ArchiveHoldsTheDescriptionAndTheFilteredFiles) {
    // The title holds ":" and "/", which a folder name can't keep. The backup folder checked below
    // is "Filters_ A_B", while the description keeps the title as typed.
    const std::string folder = make_book("Filters: A/B");
    const fs::path book = root() / folder;
    // Each name tries one edge of the filter. Only the top-level history folder follows the
    // setting; a deeper one, or a file called history, is always taken. A temporary name needs its
    // leading dot to be left out, so notes.tmp-1 stays. The .part ending is matched by case, so
    // export.PART stays. The byte 0xff isn't valid UTF-8 and is stored as the replacement
    // character U+FFFD.
    for (const char* name : {"history/s1/a.json", "lore/history/a.json", "scenes/history", ".manifest.json.tmp-1234",
                             "notes.tmp-1", "export.docx.part", "export.PART", "pics/b\xff.png"}) {
        write_text(book / name, name);
    }
    write_text(home() / "secret.txt", "outside");
    // Links to a file and to a folder outside the book: neither may appear in the archive, nor
    // anything they lead to.
    fs::create_symlink(home() / "secret.txt", book / "link.txt");
    fs::create_directory_symlink(home(), book / "homelink");
    // The book shares only the series' lore. The characters folder written next isn't linked, and
    // the lore folder doesn't exist yet, so at first no series entry is expected.
    edit_manifest(folder, "m['series'] = {'seriesId': 'saga-1', 'number': 1, 'links': {'lore': True}}");
    write_text(root() / "_series" / "saga-1" / "characters" / "c.json", "not linked");

    for (const bool history : {true, false}) {
        SCOPED_TRACE(history);
        // Clearing the destination lets the second round run at once. Archives are named to the
        // second, and a name already taken would make the backup refuse.
        fs::remove_all(dest());
        set_prefs(std::string(R"("includeHistory":)") + (history ? "true" : "false"));
        const json::Value result = run_backup(folder);
        const std::string archive = archive_of(result);
        EXPECT_EQ(fs::path(archive).parent_path(), backups() / "Filters_ A_B");
        EXPECT_EQ(result.find("size")->as_u64(), fs::file_size(archive));
        EXPECT_TRUE(result.find("error")->is_null());
        expect_standard_tools_pass(archive);
        std::string expected = "backup.json True 8 True\n";
        if (history) expected += "book/history/s1/a.json True 8 True\n";
        expected +=
            "book/lore/history/a.json True 8 True\n"
            "book/lore.md True 8 True\n"
            "book/manifest.json True 8 True\n"
            "book/notes.tmp-1 True 8 True\n"
            "book/export.PART True 8 True\n"
            "book/pics/b\xef\xbf\xbd.png True 8 True\n"
            "book/scenes/history True 8 True\n";
        // Sorted walk by name bytes: "." < "P" < "l" < "m" < "n" < "p" < "s".
        const std::string listed = entries_of(archive);
        // Both texts are cut into lines for comparison without regard to order. Each line ends in
        // a newline, so the loops stop cleanly after the last one.
        std::multiset<std::string> got, want;
        for (std::size_t a = 0, b; (b = listed.find('\n', a)) != std::string::npos; a = b + 1) got.insert(listed.substr(a, b - a));
        for (std::size_t a = 0, b; (b = expected.find('\n', a)) != std::string::npos; a = b + 1) want.insert(expected.substr(a, b - a));
        // The scene file's name is random; every other entry is as expected.
        for (const auto& line : got) {
            if (line.starts_with("book/scenes/") && line != "book/scenes/history True 8 True") continue;
            EXPECT_TRUE(want.contains(line)) << line;
        }
        EXPECT_EQ(listed.find("link.txt"), std::string::npos);
        EXPECT_EQ(listed.find("homelink"), std::string::npos);
        EXPECT_EQ(listed.find("series/"), std::string::npos);  // lore folder of the series is missing
        // The description must be the very first entry of the archive.
        EXPECT_EQ(listed.substr(0, 12), "backup.json ");

        const std::string description =
            python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('backup.json').decode())", {archive});
        const std::string id = book_id(folder);
        const std::string created = result.find("at")->as_string();
        // The description is compared byte for byte, key order and indentation included. Its
        // createdAt must equal the time the run reported, and the last newline comes from Python's
        // print, not from the entry. The series kind "lore" is named even though its folder is
        // missing.
        EXPECT_EQ(description, "{\n  \"format\": 1,\n  \"bookId\": \"" + id + "\",\n  \"title\": \"Filters: A/B\",\n"
                               "  \"folderName\": " + json_text(folder) + ",\n  \"createdAt\": \"" + created +
                               "\",\n  \"appVersion\": \"1.0.4\",\n  \"includeHistory\": " +
                               (history ? "true" : "false") +
                               ",\n  \"series\": {\n    \"seriesId\": \"saga-1\",\n    \"kinds\": [\n      \"lore\"\n"
                               "    ]\n  }\n}\n");
        const json::Value state = invoke_ok("get_backup_state", "{}");
        // Runs are recorded under the book's id, not under its folder name.
        const json::Value* run = state.find("lastRuns")->find(id);
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(run->find("ok")->as_bool());
        EXPECT_EQ(run->find("file")->as_string(), archive);
    }

    // With the lore folder present its files come under "series/lore/".
    write_text(root() / "_series" / "saga-1" / "lore" / "place.json", "{}");
    fs::remove_all(dest());
    set_prefs();
    const std::string listed = entries_of(archive_of(run_backup(folder)));
    EXPECT_NE(listed.find("series/lore/place.json True"), std::string::npos);
    EXPECT_EQ(listed.find("series/characters"), std::string::npos);
}

TEST_F(BackupTest, TwoBackupsOfABookDifferOnlyInTheirDescription) {
    const std::string folder = make_book("Same");
    // Thirty scenes of 0 to 2900 bytes, the first one empty, so that the comparison covers an
    // empty entry as well as compressible ones.
    for (int i = 0; i < 30; ++i) write_text(root() / folder / "scenes" / ("s" + std::to_string(i) + ".json"), std::string(i * 100, 'a' + i % 26));
    set_prefs();
    const std::string first = archive_of(run_backup(folder));
    std::string second;
    // A second backup within the same second is refused, so it is tried again every 200 ms, at
    // most 30 times, which is about six seconds.
    for (int attempt = 0; attempt < 30 && second.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto r = testing::run_invoke_tool({"run_backup", R"({"folderName":"Same.orvikproj"})"});
        if (r.exit_status == 0) second = json::parse(r.out).find("file")->as_string();
    }
    ASSERT_FALSE(second.empty());
    // Skips the first entry, the description, whose creation time differs. For the rest the order,
    // names, checksums and compressed sizes must agree.
    const std::string script =
        "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist()[1:]:\n"
        "    print(i.filename, i.CRC, i.compress_size)";
    EXPECT_EQ(python(script, {first}), python(script, {second}));
}

TEST_F(BackupTest, RefusalsAndTheirLastRuns) {
    const std::string folder = make_book("Refused");
    const std::string id = book_id(folder);
    // No destination has been chosen yet, and that is reported before anything is written.
    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":"Refused.orvikproj"})"), "Choose a backup folder first.");
    set_prefs();
    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":"../x"})"), "Invalid book folder");
    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":""})"), "Invalid book folder");
    // Refusals for a missing choice or a bad folder name leave no run behind. The destination
    // failures below do, because there the book is known.
    EXPECT_TRUE(invoke_ok("get_backup_state", "{}").find("lastRuns")->as_object().empty());

    struct Case {
        std::string destination;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "The backup folder can't be found. Is the drive connected?"},
        {(home() / "gone").string(), "The backup folder can't be found. Is the drive connected?"},
        {root().string(), "Choose a backup folder outside your Morvane library."},
        {(root() / folder).string(), "Choose a backup folder outside your Morvane library."},
    };
    for (const auto& c : cases) {
        // Each request replaces the destination, and the failure must then appear both as the
        // answer and as the book's last run, with no file named.
        invoke_ok("set_backup_prefs", R"({"prefs":{"destination":)" + json_text(c.destination) + "}}");
        EXPECT_EQ(invoke_error("run_backup", R"({"folderName":"Refused.orvikproj"})"), c.message);
        const json::Value state = invoke_ok("get_backup_state", "{}");
        const json::Value* run = state.find("lastRuns")->find(id);
        ASSERT_NE(run, nullptr);
        EXPECT_FALSE(run->find("ok")->as_bool());
        EXPECT_TRUE(run->find("file")->is_null());
        EXPECT_EQ(run->find("error")->as_string(), c.message);
    }

    // An archive name already taken (same title within the same second).
    set_prefs();
    const std::int64_t now = now_seconds();
    // The tool reads the real clock a moment later than this test does. Taking the names of eight
    // seconds in a row, from now to now + 7, makes sure that the one it picks is already there.
    for (int i = 0; i < 8; ++i) {
        write_text(backups() / "Refused" / records::backup_archive_file_name("Refused", local_stamp_of(now + i)), "x");
    }
    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":"Refused.orvikproj"})"),
              "A backup was just made; try again in a moment.");
    // Unlike a bad folder name, a name that is taken counts as a failed run and is recorded.
    EXPECT_EQ(invoke_ok("get_backup_state", "{}").find("lastRuns")->find(id)->find("error")->as_string(),
              "A backup was just made; try again in a moment.");
    // No temporary file is left behind.
    for (const auto& name : names_in(backups() / "Refused")) EXPECT_FALSE(name.starts_with(".")) << name;

    // The flag in the manifest decides what is the tutorial book, not its title or folder.
    edit_manifest(folder, "m['isSample'] = True");
    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":"Refused.orvikproj"})"), "The tutorial book isn't backed up.");
}

TEST_F(BackupTest, AHeldGuardTurnsBackupsAwayAtOnce) {
    const std::string folder = make_book("Guarded");
    set_prefs();
    {
        // The guard is held by this very process, and even so a second one in the same process
        // isn't granted: it doesn't nest.
        const backup::BackupGuard running;
        ASSERT_TRUE(running.held());
        EXPECT_FALSE(backup::BackupGuard().held());
        // The two entry points answer differently while the guard is held: a single backup throws,
        // but the run over all books returns an empty list. Neither may record a run.
        EXPECT_EQ(testing::error_of([&] { backup::run_backup(folder); }), "A backup is already running.");
        EXPECT_TRUE(backup::run_backup_all(false).empty());
        EXPECT_TRUE(invoke_ok("get_backup_state", "{}").find("lastRuns")->as_object().empty());
    }
    // Released: the next backup runs.
    EXPECT_EQ(backup::run_backup(folder).folder_name, folder);
    EXPECT_EQ(backup::run_backup_all(false).size(), 1u);
}

TEST_F(BackupTest, RetentionKeepsTheNewestAndOnePerWeekForEightWeeks) {
    const std::string folder = make_book("Kept");
    set_prefs(R"("keep":3)");
    const fs::path box = backups() / "Kept";
    const std::int64_t now = now_seconds();
    std::vector<std::string> generated;
    std::vector<fs::path> generated_paths;
    // One archive for each of the last 70 days. Index day - 1 belongs to that day, so generated[0]
    // is yesterday's, and the range reaches past the 56-day limit on weekly copies.
    for (int day = 1; day <= 70; ++day) {
        generated.push_back(records::backup_archive_file_name("Kept", local_stamp_of(now - day * 86400LL)));
        generated_paths.push_back(box / generated.back());
    }
    // The archives must name this book in their description, since pruning counts only a book's
    // own archives.
    write_described_archives(book_id(folder), generated_paths);
    // Three names that aren't quite archive names: a copy marked " (1)", an unrelated file, and
    // one without the " - " before its date. Pruning must leave them, old as their dates are.
    const std::vector<std::string> strangers = {"Kept - 2020-01-01 000000 (1).morvanebackup.zip", "notes.txt",
                                                "Kept 2020-01-01 000000.morvanebackup.zip"};
    for (const auto& name : strangers) write_text(box / name, "keep me");
    write_text(box / ".old.morvanebackup.zip.tmp", "stale");
    write_text(box / ".new.morvanebackup.zip.tmp", "recent");
    // The two temporary files differ only in age. At two hours one is stale and goes; at thirty
    // minutes the other may still be in use and stays.
    fs::last_write_time(box / ".old.morvanebackup.zip.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(box / ".new.morvanebackup.zip.tmp", fs::file_time_type::clock::now() - std::chrono::minutes(30));

    const std::string made = fs::path(archive_of(run_backup(folder))).filename();
    std::set<std::string> left;
    for (const auto& name : names_in(box)) left.insert(name);
    for (const auto& name : strangers) EXPECT_TRUE(left.contains(name)) << name;
    EXPECT_FALSE(left.contains(".old.morvanebackup.zip.tmp"));
    EXPECT_TRUE(left.contains(".new.morvanebackup.zip.tmp"));
    // The three newest stay: the new archive and days 1 and 2.
    EXPECT_TRUE(left.contains(made));
    EXPECT_TRUE(left.contains(generated[0]));
    EXPECT_TRUE(left.contains(generated[1]));
    // Beyond them: the newest archive of each week not yet covered, while
    // younger than 56 days; nothing else.
    using namespace std::chrono;
    // Gives the ISO week as the year of its Thursday and a week index from 0. Taking the Thursday
    // settles weeks that span New Year: Monday 2024-12-30 has its Thursday on 2025-01-02, one day
    // after January 1, so it belongs to week 0 of 2025.
    auto week_of = [](std::int64_t seconds) {
        const auto s = local_stamp_of(seconds);
        const sys_days day = year{s.year} / month{static_cast<unsigned>(s.month)} / static_cast<unsigned>(s.day);
        const sys_days thursday = day - days{weekday{day}.iso_encoding() - 1} + days{3};
        return std::pair<int, long>(static_cast<int>(year_month_day{thursday}.year()),
                                    (thursday - sys_days{year_month_day{thursday}.year() / January / 1}).count() / 7);
    };
    // The three newest archives already cover their weeks, so an older archive of one of those
    // weeks isn't kept for it.
    std::set<std::pair<int, long>> weeks = {week_of(now), week_of(now - 86400), week_of(now - 2 * 86400)};
    for (int day = 3; day <= 70; ++day) {
        // Going from newest to oldest, insert() succeeds only for the first archive met in a week,
        // which is the one to keep. The day is tested first, so archives of 56 days or more
        // neither stay nor claim a week.
        const bool kept_expected = day < 56 && weeks.insert(week_of(now - day * 86400LL)).second;
        EXPECT_EQ(left.contains(generated[day - 1]), kept_expected) << "day " << day;
    }
}

// A temporary archive that another program is still writing or checking (a
// large book on a slow drive can take more than an hour) holds a lock on
// it; the clearing of stale temporaries passes over it.
TEST_F(BackupTest, ATemporaryArchiveStillLockedIsNotCleared) {
    const std::string folder = make_book("Slow");
    set_prefs();
    const fs::path box = backups() / "Slow";
    const fs::path held = box / ".Slow - 2020-01-01 000000.morvanebackup.zip.tmp";
    const fs::path left = box / ".Slow - 2020-01-01 000001.morvanebackup.zip.tmp";
    // Both files are equally old, past the age at which a temporary is cleared, so the lock is all
    // that tells them apart.
    for (const fs::path& path : {held, left}) {
        write_text(path, "half written");
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    // The lock is taken here and met by the tool in another process. LOCK_NB makes the test fail
    // rather than wait if the lock can't be had, and the descriptor must stay open until after the
    // backup, as closing it releases the lock.
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    EXPECT_TRUE(succeeded(run_backup(folder)));

    EXPECT_EQ(read_text(held), "half written");
    EXPECT_FALSE(fs::exists(left));
    ::close(fd);
}

// Two programs backing up one book within the same second: exactly one
// archive is made, the other run says a backup was just made, and neither
// removes the other's file. Each round stands the clock still at a new
// second, so both runs pick the same names.
TEST_F(BackupTest, TwoProgramsBackingUpOneBookInOneSecondMakeOneArchive) {
    const std::string folder = make_book("Together");
    // A fixed seed gives the same 1.6 million random letters every time. They compress poorly, so
    // each backup has enough work for the two runs to overlap.
    std::mt19937 random(7);
    for (int i = 0; i < 8; ++i) {
        std::string text(200'000, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        write_text(root() / folder / "scenes" / ("s" + std::to_string(i) + ".json"), text);
    }
    set_prefs();
    // back_up_book() is called with preferences of its own because run_backup() takes the guard:
    // the second run would be turned away there and never reach the clash over names.
    records::BackupPrefs prefs;
    prefs.destination = dest().string();
    const fs::path box = backups() / "Together";
    const std::int64_t start = now_seconds();
    testing::ManualClock clock;
    const ScopedClock scoped(clock);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Rounds are ten seconds apart on the still clock, so an archive from one round can't take
        // the name of the next.
        const std::int64_t second = start + round * 10;
        clock.set_unix_millis(second * 1000);
        std::latch go(2);
        std::string outcomes[2];
        auto back_up = [&](std::string& outcome) {
            // Both threads wait here for each other, which lets them start as nearly together as
            // possible.
            go.arrive_and_wait();
            try {
                (void)backup::back_up_book(root(), folder, prefs);
                outcome = "ok";
            } catch (const Error& error) {
                outcome = error.what();
            }
        };
        std::thread first(back_up, std::ref(outcomes[0]));
        std::thread second_run(back_up, std::ref(outcomes[1]));
        first.join();
        second_run.join();
        // Either thread may win, so the outcomes are compared without order. Two successes, or any
        // other message, fail.
        EXPECT_EQ((std::multiset<std::string>{outcomes[0], outcomes[1]}),
                  (std::multiset<std::string>{"ok", "A backup was just made; try again in a moment."}));
        const fs::path archive = box / records::backup_archive_file_name("Together", local_stamp_of(second));
        // The winner's archive must be there and whole, which shows that the losing run didn't
        // delete or overwrite it.
        ASSERT_TRUE(fs::exists(archive));
        expect_standard_tools_pass(archive.string());
    }
    // After all six rounds no dotted temporary file remains, from winners or from losers.
    for (const auto& name : names_in(box)) EXPECT_FALSE(name.starts_with(".")) << name;
}

// Another program writing this book's archive in this second holds the
// temporary name: the run answers that a backup was just made and leaves
// that file as it is.
TEST_F(BackupTest, ATemporaryArchiveOfAnotherProgramIsLeftAlone) {
    const std::string folder = make_book("Busy");
    set_prefs();
    const std::int64_t second = now_seconds();
    // The still clock fixes the second, which lets the test work out the exact temporary name the
    // run will want: a dot, the archive name and ".tmp".
    testing::ManualClock clock(Timestamp{second, 0});
    const ScopedClock scoped(clock);
    const fs::path other =
        backups() / "Busy" / ("." + records::backup_archive_file_name("Busy", local_stamp_of(second)) + ".tmp");
    write_text(other, "another program's archive, half written");
    EXPECT_EQ(testing::error_of([&] { backup::run_backup(folder); }), "A backup was just made; try again in a moment.");
    EXPECT_EQ(read_text(other), "another program's archive, half written");
}

// A clock set back (a time zone, the end of daylight saving) makes an
// earlier archive look newer than the one just written; with keep 1 the
// new archive must still stay.
TEST_F(BackupTest, PruningNeverRemovesTheArchiveJustWritten) {
    const std::string folder = make_book("Back");
    set_prefs(R"("keep":1)");
    const std::int64_t second = now_seconds();
    // Named one hour ahead of the clock, this archive sorts as the newest. With keep 1 it fills
    // the only place, so the new one survives only because pruning passes over what it has just
    // written.
    const fs::path earlier = backups() / "Back" / records::backup_archive_file_name("Back", local_stamp_of(second + 3600));
    // The archive carries this book's id; without it pruning wouldn't count it, and the test would
    // prove nothing.
    write_described_archives(book_id(folder), {earlier});
    testing::ManualClock clock(Timestamp{second, 0});
    const ScopedClock scoped(clock);
    const records::BackupRunResult result = backup::run_backup(folder);
    ASSERT_TRUE(result.file.has_value());
    ASSERT_TRUE(fs::exists(*result.file));
    expect_standard_tools_pass(*result.file);
    EXPECT_TRUE(fs::exists(earlier));
    const json::Value state = invoke_ok("get_backup_state", "{}");
    const json::Value* run = state.find("lastRuns")->find(book_id(folder));
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->find("ok")->as_bool());
    // The recorded run must point to the archive that is really there, not to one that was pruned
    // after it was written.
    EXPECT_EQ(run->find("file")->as_string(), *result.file);
}

// Two books of one title share a backup folder, but each counts and thins
// out only its own archives (the book id in each archive's description):
// with keep 1, backing up one never deletes the other's. An archive whose
// book can't be read belongs to no book and is never deleted.
TEST_F(BackupTest, RetentionCountsEachBookOfASharedFolderApart) {
    const std::string first = make_book("Twin");
    const std::string second = make_book("Twin");
    // The books share a title, so the second gets a numbered folder of its own, while their
    // backups meet in one folder.
    ASSERT_NE(first, second);
    set_prefs(R"("keep":1)");
    const fs::path box = backups() / "Twin";
    const std::int64_t start = now_seconds() - 3600;
    // At 90 and 80 days, this archive and the next are past the eight weeks of weekly copies. If
    // pruning counted either as one of the book's own, it would be deleted.
    const fs::path unreadable = box / records::backup_archive_file_name("Twin", local_stamp_of(start - 86400 * 90));
    write_text(unreadable, "not a zip, whose book can't be told");
    const fs::path foreign = box / records::backup_archive_file_name("Twin", local_stamp_of(start - 86400 * 80));
    write_described_archives("another-book-of-that-title", {foreign});

    testing::ManualClock clock;
    const ScopedClock scoped(clock);
    // Moves the still clock before each backup, so that archives in the shared folder get
    // different names without any waiting.
    auto back_up_at = [&](const std::string& folder, std::int64_t second) {
        clock.set_unix_millis(second * 1000);
        const records::BackupRunResult result = backup::run_backup(folder);
        EXPECT_TRUE(result.file.has_value());
        return fs::path(result.file.value_or(""));
    };
    const fs::path first_old = back_up_at(first, start);
    const fs::path second_only = back_up_at(second, start + 10);
    EXPECT_TRUE(fs::exists(first_old));
    EXPECT_TRUE(fs::exists(second_only));
    // The first book now has two archives 20 seconds apart, normally in one week, so the weekly
    // rule doesn't save the older one and keep 1 removes it. The second book's archive lies
    // between them in time and must not be touched.
    const fs::path first_new = back_up_at(first, start + 20);
    EXPECT_FALSE(fs::exists(first_old));
    EXPECT_TRUE(fs::exists(first_new));
    EXPECT_TRUE(fs::exists(second_only));
    EXPECT_EQ(read_text(unreadable), "not a zip, whose book can't be told");
    EXPECT_TRUE(fs::exists(foreign));
    expect_standard_tools_pass(second_only.string());
    // The book ids the archives record, as a standard tool reads them.
    EXPECT_EQ(python("import json, sys, zipfile\nfor p in sys.argv[1:]:\n"
                     "    print(json.loads(zipfile.ZipFile(p).read('backup.json'))['bookId'])",
                     {first_new.string(), second_only.string()}),
              book_id(first) + "\n" + book_id(second) + "\n");
}

// A title "." or ".." names a backup folder of its own ("_", "__"): the
// archives never land in the backups folder or the destination itself, and
// pruning never runs there.
TEST_F(BackupTest, TitlesThatAreDotNamesGetBackupFoldersOfTheirOwn) {
    set_prefs(R"("keep":1)");
    // A well-formed archive name with an old date. Copies of it stand where "." and ".." would
    // lead if they were used as folder names: in the backups folder and in the destination above
    // it.
    const std::string stranger = "Other - 2020-01-01 000000.morvanebackup.zip";
    write_text(dest() / stranger, "the author's own copy");
    write_text(backups() / stranger, "another copy");
    const std::vector<std::pair<std::string, std::string>> cases = {{".", "_"}, {"..", "__"}};
    for (const auto& [title, safe] : cases) {
        SCOPED_TRACE(title);
        const std::string folder = make_book("Dots " + safe);
        // The book is made under an ordinary title and gets its dot title in the manifest
        // afterwards, so only the backup has to deal with that name.
        edit_manifest(folder, "m['title'] = " + json_text(title));
        const fs::path archive = archive_of(run_backup(folder));
        EXPECT_EQ(archive.parent_path(), backups() / safe);
        EXPECT_TRUE(archive.filename().string().starts_with(safe + " - ")) << archive;
        expect_standard_tools_pass(archive.string());
    }
    EXPECT_EQ(read_text(dest() / stranger), "the author's own copy");
    EXPECT_EQ(read_text(backups() / stranger), "another copy");
    std::set<std::string> titles;
    const json::Value listing = invoke_ok("list_backups", "{}");
    for (const json::Value& entry : listing.as_array()) {
        titles.insert(entry.find("bookTitle")->as_string());
    }
    // Listed titles come from the backup folders' names, so they read "_" and "__". The stray copy
    // directly in the backups folder isn't listed.
    EXPECT_EQ(titles, (std::set<std::string>{"_", "__"}));
}

// Backups, share files and cloud backups take book folder names by the one
// rule of every command: dots inside are an ordinary name, ":" is refused.
TEST_F(BackupTest, BookFoldersFollowTheOneRuleOfEveryCommand) {
    const std::string folder = make_book("Wait... What?");
    // Only the "?" is replaced. The dots stay, so this folder name does contain ".." and would be
    // refused by a check that merely searched for it.
    ASSERT_EQ(folder, "Wait... What_.orvikproj");
    set_prefs();
    EXPECT_EQ(fs::path(archive_of(run_backup(folder))).parent_path(), backups() / "Wait... What_");
    // The cloud side answers with either the gathered book or an error text, so holding the book
    // is the sign of acceptance.
    EXPECT_TRUE(std::holds_alternative<cloud::GatheredBook>(cloud::gather_backup_files(root(), folder, true)));
    EXPECT_TRUE(invoke_ok("exchange_partners", R"({"folderName":)" + json_text(folder) + "}").is_array());

    // A folder whose name holds ":" is there, and still refused.
    fs::copy(root() / folder, root() / "C:x.orvikproj", fs::copy_options::recursive);
    // Holds empty and dot names, both kinds of slash, and the folder just copied, which exists and
    // is refused for its name alone.
    for (const std::string name : {"", ".", "..", "../x", "a/b", "a\\b", "C:x.orvikproj"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(invoke_error("run_backup", R"({"folderName":)" + json_text(name) + "}"), "Invalid book folder");
        const auto gathered = cloud::gather_backup_files(root(), name, true);
        ASSERT_TRUE(std::holds_alternative<std::string>(gathered));
        EXPECT_EQ(std::get<std::string>(gathered), "Invalid book folder");
        // Searches for the message inside the error, as this command's text may hold more than the
        // bare sentence.
        EXPECT_NE(invoke_error("exchange_partners", R"({"folderName":)" + json_text(name) + "}").find("Invalid book folder"),
                  std::string::npos);
    }
}

// Long titles: every name made from the title (book folder, its numbered
// sibling, backup folder, archive and its temporary name) fits in 255
// bytes, is cut between characters, and still lists as its siblings do.
TEST_F(BackupTest, LongTitlesMakeNamesThatFit) {
    set_prefs();
    // With the 10 bytes of ".orvikproj" this makes 260, so the book folder's name itself has to be
    // cut. The 90 characters built next take 270 bytes before any ending.
    const std::string letters(250, 'L');
    std::string cjk;
    for (int i = 0; i < 90; ++i) cjk += "\xE6\x9B\xB8";  // 書, three bytes each
    // 225 bytes: a book folder name fits, the archive's names did not.
    std::string shorter_cjk;
    // With its ending this book folder name takes 235 bytes and fits. The temporary archive name
    // adds 20 bytes of date, 18 of ending and 5 for the dot and ".tmp", which would make 268.
    for (int i = 0; i < 75; ++i) shorter_cjk += "\xE8\xAA\x9E";  // 語
    for (const std::string& title : {shorter_cjk, letters, cjk}) {
        SCOPED_TRACE(title.size());
        const std::string folder = make_book(title);
        const std::string sibling = make_book(title);
        ASSERT_TRUE(folder.ends_with(".orvikproj"));
        ASSERT_TRUE(sibling.ends_with(" 2.orvikproj"));
        const std::string stem = folder.substr(0, folder.size() - std::string(".orvikproj").size());
        // The sibling has the same stem, so the cut must leave room for the number as well.
        EXPECT_EQ(sibling, stem + " 2.orvikproj");
        EXPECT_TRUE(title.starts_with(stem));
        EXPECT_LE(folder.size(), 255u);
        EXPECT_TRUE(is_valid_utf8(folder));  // cut between characters
        // Only the names on disk are cut; the manifest keeps the whole title.
        EXPECT_EQ(json::parse(read_text(root() / folder / "manifest.json")).find("title")->as_string(), title);

        const json::Value result = run_backup(folder);
        ASSERT_TRUE(succeeded(result));
        const fs::path archive = archive_of(result);
        expect_standard_tools_pass(archive.string());
        const std::string box = archive.parent_path().filename().string();
        const std::string name = archive.filename().string();
        EXPECT_TRUE(title.starts_with(box));
        EXPECT_TRUE(name.starts_with(box + " - "));
        // The temporary name is the longest one made from the title, so the limit is checked on it
        // and not on the finished archive.
        EXPECT_LE(("." + name + ".tmp").size(), 255u);
        bool listed = false;
        const json::Value listing = invoke_ok("list_backups", "{}");
        for (const json::Value& entry : listing.as_array()) {
            if (entry.find("path")->as_string() == archive.string()) {
                listed = true;
                // The listing takes the title from the backup folder, so a long title is listed in
                // its cut form.
                EXPECT_EQ(entry.find("bookTitle")->as_string(), box);
            }
        }
        EXPECT_TRUE(listed);
    }
}

// Starts each test with one book and one good archive of it. Tests change copies only, so the
// original stays available for comparison.
class ArchiveChecks : public BackupTest {
protected:
    void SetUp() override {
        folder_ = make_book("Checked");
        set_prefs();
        good_ = archive_of(run_backup(folder_));
    }
    // A copy of the good archive changed by a Python snippet working on `b`
    // (bytes) or on a rebuilt archive.
    std::string variant(const std::string& name, const std::string& body) {
        // The snippet runs after `src`, `p` and `b` are set and must itself write the result to
        // `p`. For a restore the name has to end in ".morvanebackup.zip", while verification takes
        // any name.
        const fs::path path = home() / name;
        python("import sys, zipfile, struct, json\nsrc, p = sys.argv[1], sys.argv[2]\nb = bytearray(open(src, "
               "'rb').read())\n" + body + "\n",
               {good_, path.string()});
        return path.string();
    }
    std::string verify_error(const std::string& path) { return invoke_error("verify_backup", R"({"path":)" + json_text(path) + "}"); }
    std::string folder_;
    std::string good_;
};

TEST_F(ArchiveChecks, VerifyTellsGoodFromDamagedForeignAndNewer) {
    EXPECT_TRUE(invoke_ok("verify_backup", R"({"path":)" + json_text(good_) + "}").is_null());
    // The tail of a script that copies the archive through a function edit(), which the snippet
    // placed before it must define. edit() receives the name and data of every entry and returns
    // those to write.
    const std::string rebuild =
        "z = zipfile.ZipFile(src)\nitems = [(i.filename, z.read(i)) for i in z.infolist()]\n"
        "with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as out:\n"
        "    for n, d in edit(items):\n        out.writestr(n, d)\n";
    struct Case {
        std::string name;
        std::string body;
        std::string prefix;  // of the expected message
    };
    // The first case cuts off the last third, where the directory stands. The second finds the
    // data of book/manifest.json through its directory record: the local header's offset is at
    // byte 42, and the data follows 30 fixed bytes, the name and the extra field. One bit of its
    // sixth byte is then flipped. The others stay well-formed archives with changed content: no
    // description, format 2, a book folder in the wrong case, and a description cut short.
    const std::vector<Case> cases = {
        {"truncated.zip", "open(p, 'wb').write(b[:len(b) * 2 // 3])", "Not a readable backup: "},
        {"flipped.zip",
         "c = b.find(b'PK\\x01\\x02', b.find(b'book/manifest.json'))\n"
         "l = struct.unpack('<I', b[b.rfind(b'PK\\x01\\x02', 0, b.rfind(b'book/manifest.json')) + 42:][:4])[0]\n"
         "n = struct.unpack('<H', b[l + 26:l + 28])[0] + struct.unpack('<H', b[l + 28:l + 30])[0]\n"
         "b[l + 30 + n + 5] ^= 0x40\nopen(p, 'wb').write(b)",
         "A file in the backup is damaged: "},
        {"foreign.zip", "def edit(items): return [(n, d) for n, d in items if n != 'backup.json']\n" + rebuild,
         "This is not a Morvane backup."},
        {"newer.zip",
         "def edit(items):\n    out = []\n    for n, d in items:\n        if n == 'backup.json':\n"
         "            j = json.loads(d); j['format'] = 2; d = json.dumps(j)\n        out.append((n, d))\n"
         "    return out\n" + rebuild,
         "This backup was made by a newer version of Morvane."},
        {"nobook.zip",
         "def edit(items): return [('Book/manifest.json' if n == 'book/manifest.json' else n, d) for n, d in items]\n" +
             rebuild,
         "The backup has no book in it."},
        {"baddesc.zip",
         "def edit(items): return [(n, b'{\"format\": 1' if n == 'backup.json' else d) for n, d in items]\n" + rebuild,
         "Unreadable backup description: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = verify_error(variant(c.name, c.body));
        EXPECT_TRUE(message.starts_with(c.prefix)) << message;
        // A prefix ending in ": " announces a detail, so the message must be longer than it. The
        // other messages are whole sentences and need only reach the prefix's length.
        EXPECT_GT(message.size(), c.prefix.size() - (c.prefix.ends_with(": ") ? 0 : 1)) << message;
    }
    // A file that isn't there gives the system's own error, without the words used for unreadable
    // backups.
    EXPECT_EQ(verify_error((home() / "missing.zip").string()), "No such file or directory (os error 2)");
}

TEST_F(ArchiveChecks, RestoreTwiceGivesTwoNewBooks) {
    const std::string original_id = book_id(folder_);
    const std::string created_at =
        json::parse(read_text(root() / folder_ / "manifest.json")).find("createdAt")->as_string();
    const std::string first = invoke_ok("restore_backup", R"({"path":)" + json_text(good_) + "}").as_string();
    const std::string second = invoke_ok("restore_backup", R"({"path":)" + json_text(good_) + "}").as_string();
    EXPECT_EQ(first, "Checked (restored).orvikproj");
    // The title in both manifests is the same; only the folder name is numbered to stay unique.
    EXPECT_EQ(second, "Checked (restored) 2.orvikproj");
    // The set starts with the original's id, so each insert below checks the new id against the
    // original and the other restored book at once.
    std::set<std::string> ids = {original_id};
    for (const auto& folder : {first, second}) {
        const json::Value manifest = json::parse(read_text(root() / folder / "manifest.json"));
        EXPECT_EQ(manifest.find("title")->as_string(), "Checked (restored)");
        // The creation time is carried over from the original book, unlike the id and the title.
        EXPECT_EQ(manifest.find("createdAt")->as_string(), created_at);
        EXPECT_TRUE(ids.insert(manifest.find("id")->as_string()).second);
        // Empty folders ("characters") leave no trace in an archive.
        EXPECT_EQ(names_in(root() / folder), (std::vector<std::string>{"lore.md", "manifest.json", "scenes"}));
        EXPECT_EQ(names_in(root() / folder / "scenes"), names_in(root() / folder_ / "scenes"));
    }
    // Only the book folders: no staging folder is left in the library.
    for (const auto& name : names_in(root())) EXPECT_FALSE(name.starts_with(".")) << name;

    const fs::path upper = home() / "copy.MORVANEBACKUP.ZIP";
    // The same bytes under an upper-case ending. Restoring goes by the exact ending and refuses
    // it, while verification reads the content and accepts it.
    fs::copy_file(good_, upper);
    EXPECT_EQ(invoke_error("restore_backup", R"({"path":)" + json_text(upper.string()) + "}"),
              "That isn't a Morvane backup file.");
    EXPECT_TRUE(invoke_ok("verify_backup", R"({"path":)" + json_text(upper.string()) + "}").is_null());
}

TEST_F(ArchiveChecks, HostileArchivesWriteNothingOutside) {
    // Copies every entry of the good archive and leaves `out` open, so that a case can add its own
    // entries. The case must then close it, or the archive has no directory.
    const std::string header =
        "z = zipfile.ZipFile(src)\nout = zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED)\n"
        "for i in z.infolist():\n    out.writestr(i.filename, z.read(i))\n";
    // Zip-slip names are passed over; the rest of the book is restored.
    const fs::path slip = variant(
        "slip.morvanebackup.zip",
        header + "for n in ['book/../../escape1.txt', 'book/a/../../escape2.txt', '/tmp/escape3.txt', "
                 "'book/a\\\\..\\\\..\\\\escape4.txt', 'book//escape5.txt', 'book/./escape6.txt', "
                 "'series/lore/../../../escape7.txt']:\n"
                 "    out.writestr(n, 'x')\nout.close()");
    const std::string restored = invoke_ok("restore_backup", R"({"path":)" + json_text(slip.string()) + "}").as_string();
    // The restored book holds just its usual files, so names with an empty or "." part, which
    // would stay inside the book, are passed over too.
    EXPECT_EQ(names_in(root() / restored), (std::vector<std::string>{"lore.md", "manifest.json", "scenes"}));
    // Exactly the planted names: other files of /tmp may begin with "escape".
    const auto found =
        run_process("/usr/bin/find", {home().string(), "/tmp", "-maxdepth", "6", "-name", "escape[1-7].txt"});
    // The search covers the temporary home and /tmp down to six levels, where the planted names
    // would land.
    EXPECT_EQ(found.out, "");

    struct Case {
        std::string name;
        std::string body;
        std::string prefix;
    };
    // The first entry is marked as a symbolic link by its Unix mode, 0o120777. The second holds 30
    // MiB of zeros, but both its directory record and its local header are patched to declare 4096
    // bytes, so unpacking must notice that the data runs past its declared size.
    const std::vector<Case> cases = {
        {"link.morvanebackup.zip",
         header + "i = zipfile.ZipInfo('book/scenes/link')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\n"
                  "out.writestr(i, '" + home().string() + "')\nout.close()",
         "The backup holds a link, which Morvane doesn't restore."},
        {"bomb.morvanebackup.zip",
         header + "out.writestr('book/bomb.bin', b'\\0' * (30 << 20))\nout.close()\nb = bytearray(open(p, 'rb').read())\n"
                  "c = b.rfind(b'PK\\x01\\x02')\nstruct.pack_into('<I', b, c + 24, 4096)\n"
                  "l = struct.unpack('<I', b[c + 42:c + 46])[0]\nstruct.pack_into('<I', b, l + 22, 4096)\n"
                  "open(p, 'wb').write(b)",
         "A file in the backup is damaged: "},
    };
    // Taken after the first restore, so that book is part of the expected content. A half-restored
    // book or a staging folder would show as a difference.
    const auto before = names_in(root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = variant(c.name, c.body);
        const std::string message = invoke_error("restore_backup", R"({"path":)" + json_text(path) + "}");
        EXPECT_TRUE(message.starts_with(c.prefix)) << message;
        EXPECT_EQ(names_in(root()), before);
    }
}

// Damage that leaves every byte up to the declared size intact: the first
// bit of an entry's compressed data (its last-block flag) or its last byte.
TEST_F(ArchiveChecks, DamageInAnyEntryIsNeverASuccess) {
    const fs::path variants = home() / "variants";
    fs::create_directories(variants);
    // Writes two damaged copies for each entry, named by its number, the place of the damage and
    // the entry, and prints the number of entries. The data's start is worked out from the local
    // header: 30 fixed bytes plus the lengths of the name and the extra field.
    const std::string count = python(R"(
import sys, zipfile, struct
src, out = sys.argv[1], sys.argv[2]
b0 = bytes(open(src, 'rb').read())
infos = zipfile.ZipFile(src).infolist()
for k, i in enumerate(infos):
    l = i.header_offset
    start = l + 30 + struct.unpack('<H', b0[l + 26:l + 28])[0] + struct.unpack('<H', b0[l + 28:l + 30])[0]
    for label, at, x in [('first', start, 0x01), ('last', start + i.compress_size - 1, 0xFF)]:
        b = bytearray(b0)
        b[at] ^= x
        open('%s/%02d-%s-%s.morvanebackup.zip' % (out, k, label, i.filename.replace('/', '_')), 'wb').write(b)
print(len(infos))
)",
                                     {good_, variants.string()});
    // The description, lore.md, the manifest and at least one scene must have been covered.
    ASSERT_GE(std::stoi(count), 4);
    const auto before = names_in(root());
    for (const auto& name : names_in(variants)) {
        SCOPED_TRACE(name);
        const std::string path = (variants / name).string();
        // An independent tool must refuse the copy as well, which proves that the change really is
        // damage.
        EXPECT_NE(run_process("/usr/bin/unzip", {"-tq", path}).exit_status, 0);
        const std::string verified = verify_error(path);
        const std::string restored = invoke_error("restore_backup", R"({"path":)" + json_text(path) + "}");
        // Restoring must stop for the same reason that verification gives, so the two can't
        // disagree about an archive.
        EXPECT_EQ(restored, verified);
        // Damage in the description may be noticed while it is being read, so its wording isn't
        // fixed here.
        if (name.find("backup.json") == std::string::npos) {
            EXPECT_TRUE(verified.starts_with("A file in the backup is damaged: ")) << verified;
        }
        EXPECT_EQ(names_in(root()), before);
    }
}

// A directory that disagrees with its end record or with an entry's local
// header: unzip refuses each, and so must verification and restore, with
// nothing added to the library.
TEST_F(ArchiveChecks, ADirectoryThatDisagreesWithItsEndRecordOrLocalHeadersIsDamaged) {
    const auto before = names_in(root());
    // Each damage brings a Python patch that works on `b`, the archive's bytes. The patch doesn't
    // save the result, so the write is added here.
    for (const auto& damage : testing::zip_damages("book/scenes/")) {
        SCOPED_TRACE(damage.name);
        const std::string path = variant(damage.name + ".morvanebackup.zip", damage.patch + "open(p, 'wb').write(b)");
        EXPECT_NE(run_process("/usr/bin/unzip", {"-tq", path}).exit_status, 0);
        // Damage to the directory is found on opening the archive and gets the prefix for
        // unreadable backups. A mismatch with a local header is reported without it.
        const std::string message =
            damage.directory ? "Not a readable backup: invalid Zip archive: the central directory is damaged"
                             : "invalid Zip archive: an entry's local header does not match its directory record";
        EXPECT_EQ(verify_error(path), message);
        EXPECT_EQ(invoke_error("restore_backup", R"({"path":)" + json_text(path) + "}"), message);
        EXPECT_EQ(names_in(root()), before);
    }
}

// The same with the ZIP64 end record of a backup past 65,535 entries, whose
// plain end record holds only the marker counts.
TEST_F(BackupTest, ABackupWithZip64CountsLoweredIsDamaged) {
    const std::string folder = make_book("Many");
    set_prefs();
    // 70,000 notes, the description, lore.md, the manifest and one scene make the 70004 entries
    // expected below.
    for (int i = 0; i < 70'000; ++i) write_text(root() / folder / "notes" / std::to_string(i), "n");
    const std::string good = archive_of(run_backup(folder));
    const std::string lowered = (home() / "lowered.morvanebackup.zip").string();
    // Finds the ZIP64 end record by its signature and lowers both of its entry counts by one. The
    // printed numbers confirm the layout first: the plain record holds 65535 twice, the largest
    // 16-bit value, and the real counts stand only in the ZIP64 record.
    EXPECT_EQ(python(R"(
import sys, struct
src, p = sys.argv[1], sys.argv[2]
b = bytearray(open(src, 'rb').read())
e = b.rfind(b'PK\x05\x06')
r = b.rfind(b'PK\x06\x06')
counts = struct.unpack('<QQ', b[r + 24:r + 40])
print(struct.unpack('<HH', b[e + 8:e + 12]), counts)
struct.pack_into('<QQ', b, r + 24, counts[0] - 1, counts[1] - 1)
open(p, 'wb').write(b)
)",
                     {good, lowered}),
              "(65535, 65535) (70004, 70004)\n");
    // The untouched archive passes, so the refusals that follow are due to the lowered counts and
    // not to the archive's size.
    EXPECT_TRUE(invoke_ok("verify_backup", R"({"path":)" + json_text(good) + "}").is_null());
    EXPECT_NE(run_process("/usr/bin/unzip", {"-tq", lowered}).exit_status, 0);
    const std::string message = "Not a readable backup: invalid Zip archive: the central directory is damaged";
    EXPECT_EQ(invoke_error("verify_backup", R"({"path":)" + json_text(lowered) + "}"), message);
    const auto before = names_in(root());
    EXPECT_EQ(invoke_error("restore_backup", R"({"path":)" + json_text(lowered) + "}"), message);
    EXPECT_EQ(names_in(root()), before);
}

TEST_F(ArchiveChecks, ALaterEntryOfARepeatedNameIsTheOneRestored) {
    // The archive holds book/lore.md three times: a text before the real entries, the book's own,
    // and one after them. The last must win over both.
    const std::string path = variant("twice.morvanebackup.zip", R"(
import warnings
warnings.simplefilter('ignore')
z = zipfile.ZipFile(src)
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as out:
    out.writestr('book/lore.md', 'earlier')
    for i in z.infolist():
        out.writestr(i.filename, z.read(i))
    out.writestr('book/lore.md', 'later')
)");
    EXPECT_TRUE(invoke_ok("verify_backup", R"({"path":)" + json_text(path) + "}").is_null());
    const json::Value restored = invoke_ok("restore_backup", R"({"path":)" + json_text(path) + "}");
    ASSERT_TRUE(restored.is_string());
    EXPECT_EQ(read_text(root() / restored.as_string() / "lore.md"), "later");
}

// One entry past 2 GiB, streamed as Python's zipfile writes it to a stream
// it cannot seek: a data descriptor and ZIP64 sizes. Its zeros are deflated
// once per MiB and the block repeated, so the fixture is quick and small.
TEST_F(ArchiveChecks, AStreamedZip64EntryVerifiesAndRestores) {
    // 2147495993 bytes, just past what a signed 32-bit number can hold. The script writes it as
    // 2048 blocks of 1 MiB and a rest of 12345 bytes.
    constexpr std::uint64_t kSize = (std::uint64_t{2} << 30) + 12345;
    // A full flush ends the block on a byte boundary and forgets earlier data, so the same
    // compressed bytes can be repeated within one stream. The shorter rest goes through a real
    // compressor, whose flush closes the stream. The wrapper offers no seek or tell, which makes
    // zipfile write data descriptors. The compressor is swapped only after the ordinary entries
    // are copied, as they need the real one.
    const std::string path = variant("big.morvanebackup.zip", R"(
import zlib
M = 1 << 20
zeros = bytes(M)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
block = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
class Deflater:
    def __init__(self): self.rest = zlib.compressobj(6, zlib.DEFLATED, -15)
    def compress(self, d): return block if len(d) == M else self.rest.compress(d)
    def flush(self): return self.rest.flush()
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, d): return self.f.write(d)
    def flush(self): self.f.flush()
size = )" + std::to_string(kSize) + R"(
z = zipfile.ZipFile(src)
with open(p, 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as out:
        for i in z.infolist():
            out.writestr(i.filename, z.read(i))
        zipfile._get_compressor = lambda *a, **k: Deflater()
        with out.open('book/big.bin', 'w', force_zip64=True) as e:
            for _ in range(size // M): e.write(zeros)
            e.write(zeros[:size % M])
)");
    // Shows that the repeated block kept the archive small, although one entry unpacks to more
    // than 2 GiB.
    EXPECT_LT(fs::file_size(path), std::uint64_t{8} << 20);
    // The fixture has the shape: a data descriptor, and the sizes in the
    // central directory's ZIP64 field.
    EXPECT_EQ(python("import sys, zipfile, struct\ni = zipfile.ZipFile(sys.argv[1]).getinfo('book/big.bin')\n"
                     "print(i.flag_bits & 8, i.file_size, struct.unpack('<H', i.extra[:2])[0])",
                     {path}),
              "8 " + std::to_string(kSize) + " 1\n");
    EXPECT_TRUE(invoke_ok("verify_backup", R"({"path":)" + json_text(path) + "}").is_null());
    const json::Value restored = invoke_ok("restore_backup", R"({"path":)" + json_text(path) + "}");
    ASSERT_TRUE(restored.is_string());
    EXPECT_EQ(fs::file_size(root() / restored.as_string() / "big.bin"), kSize);
    // Frees the 2 GiB at once instead of leaving them to the clean-up of the temporary home.
    fs::remove_all(root() / restored.as_string());
}

TEST_F(BackupTest, BackingUpAllBooksWithExclusionsAndChanges) {
    // Without a destination the run over all books answers with an empty list, where a single
    // backup gives an error.
    EXPECT_EQ(json::to_compact(invoke_ok("run_backup_all", R"({"onlyIfChanged":false})")), "[]");  // no destination
    const std::string a = make_book("Alpha");
    const std::string b = make_book("beta");
    const std::string c = make_book("Gamma");
    const std::string s = make_book("Sample");
    edit_manifest(s, "m['isSample'] = True");
    // A folder without a manifest, and one whose ending is in upper case: neither counts as a
    // book, so neither may appear in the results, not even as a failure.
    fs::create_directories(root() / "NoManifest.orvikproj");
    fs::create_directories(root() / "Upper.ORVIKPROJ");
    // Books are excluded by id, not by folder name.
    set_prefs(R"("excludedBooks":[)" + json_text(book_id(c)) + "]");

    auto folders_of = [](const json::Value& results) {
        std::vector<std::string> names;
        for (const auto& r : results.as_array()) {
            // Every result collected here must be a success, so the lists compared below hold only
            // books that were really backed up.
            EXPECT_TRUE(r.find("error")->is_null()) << json::to_compact(r);
            names.push_back(r.find("folderName")->as_string());
        }
        return names;
    };
    // Written a minute ago: a change just before a backup may count as after it.
    testing::set_tree_age(root(), std::chrono::seconds(60));
    EXPECT_EQ(folders_of(invoke_ok("run_backup_all", R"({"onlyIfChanged":false})")),
              (std::vector<std::string>{a, b}));
    EXPECT_TRUE(fs::exists(backups() / "home-screen.json"));
    // Moves past the second used in the last archives' names, so a later backup can't be refused
    // for a name already taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Nothing was written since the first run, so no book is taken. After the next write only that
    // one book is.
    EXPECT_EQ(json::to_compact(invoke_ok("run_backup_all", R"({"onlyIfChanged":true})")), "[]");
    write_text(root() / b / "scenes" / "new.json", "{}");
    EXPECT_EQ(folders_of(invoke_ok("run_backup_all", R"({"onlyIfChanged":true})")), (std::vector<std::string>{b}));

    // A destination that is gone: one failure record per book.
    invoke_ok("set_backup_prefs", R"({"prefs":{"destination":)" + json_text((home() / "gone").string()) + "}}");
    const json::Value failures = invoke_ok("run_backup_all", R"({"onlyIfChanged":false})");
    // Three, not two: the request above replaced all the preferences, so the exclusion of the
    // third book is gone. The sample book is still left out.
    ASSERT_EQ(failures.as_array().size(), 3u);
    for (const auto& r : failures.as_array()) {
        EXPECT_TRUE(r.find("file")->is_null());
        EXPECT_EQ(r.find("size")->as_u64(), 0u);
        EXPECT_EQ(r.find("error")->as_string(), "The backup folder can't be found. Is the drive connected?");
    }
}

// A file system stamps a write with a clock that runs a tick behind the
// precise one, and FAT in steps of 2 s: a save made just after a backup began
// can carry a time just before the backup's start. A run over changed books
// takes such a book again (the cloud backup's run asks the same rule).
TEST_F(BackupTest, ASaveStampedJustBeforeTheLastBackupBeganCountsAsAChange) {
    const std::string a = make_book("Alpha");
    set_prefs();
    testing::set_tree_age(root(), std::chrono::seconds(60));
    const json::Value first = invoke_ok("run_backup_all", R"({"onlyIfChanged":false})");
    ASSERT_EQ(first.as_array().size(), 1u);
    // The run's own start time is the mark that file times are compared with.
    std::optional<Timestamp> began = parse_rfc3339(first.as_array()[0].find("at")->as_string());
    ASSERT_TRUE(began);

    // Both distances lie within the two seconds of tolerance: 5 ms for a clock running a tick
    // behind, and 1900 ms for coarse FAT times.
    for (const std::int64_t before_ms : {5, 1900}) {
        SCOPED_TRACE(before_ms);
        // Archives are named to the second: one a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const fs::path scene = root() / a / "scenes" / "late.json";
        write_text(scene, "{\"saved\":" + std::to_string(before_ms) + "}");
        // Sets the time by hand, as a real write can't be made to fall just before the mark.
        // Milliseconds are split into seconds and nanoseconds: 1700000000995 becomes 1700000000 s
        // and 995000000 ns.
        const std::int64_t stamp_ms = began->unix_millis() - before_ms;
        const timespec times[2] = {
            {static_cast<time_t>(stamp_ms / 1000), static_cast<long>(stamp_ms % 1000) * 1'000'000},
            {static_cast<time_t>(stamp_ms / 1000), static_cast<long>(stamp_ms % 1000) * 1'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, scene.c_str(), times, 0), 0);
        EXPECT_TRUE(backup::written_after(Timestamp::from_file_time(fs::last_write_time(scene)), *began));
        const json::Value again = invoke_ok("run_backup_all", R"({"onlyIfChanged":true})");
        ASSERT_EQ(again.as_array().size(), 1u) << json::to_compact(again);
        EXPECT_TRUE(again.as_array()[0].find("error")->is_null()) << json::to_compact(again);
        // The next run's mark is that run's start.
        began = parse_rfc3339(again.as_array()[0].find("at")->as_string());
        ASSERT_TRUE(began);
    }
    // Three seconds before the mark is outside the tolerance; otherwise unchanged books would be
    // backed up on every run.
    EXPECT_FALSE(backup::written_after(Timestamp{began->seconds - 3, began->nanoseconds}, *began));
}

TEST_F(BackupTest, ListingNewestFirstFromNamesAlone) {
    EXPECT_EQ(invoke_error("list_backups", "{}"), "Choose a backup folder first.");
    set_prefs();
    EXPECT_EQ(json::to_compact(invoke_ok("list_backups", "{}")), "[]");
    write_text(backups() / "home-screen.json", "{}");
    // The contents aren't archives at all, so an entry can be listed only if its file is never
    // opened. The five bytes serve to check the size.
    write_text(backups() / "A - B" / "A - B - 2024-03-01 101010.morvanebackup.zip", "12345");
    // This name and the three after it each miss the pattern in one way: dashes in the time, text
    // after the stamp, no stamp, and an upper-case ending. With home-screen.json, none of them may
    // be listed.
    write_text(backups() / "A - B" / "A - B - 2024-03-01 10-10-10.morvanebackup.zip", "x");
    write_text(backups() / "A - B" / "A - B - 2024-03-01 101010 x.morvanebackup.zip", "x");
    write_text(backups() / "A - B" / "no stamp.morvanebackup.zip", "x");
    write_text(backups() / "A - B" / "A - 2024-03-01 101010.MORVANEBACKUP.ZIP", "x");
    // The file name says "Copied" but the folder says "Other", and the listing must take the
    // folder's name as the title.
    write_text(backups() / "Other" / "Copied - 2025-01-02 030405.morvanebackup.zip", "1");
    write_text(backups() / "Zed" / "Z - 2024-03-01 101010.morvanebackup.zip", "12");
    const json::Value list = invoke_ok("list_backups", "{}");
    ASSERT_EQ(list.as_array().size(), 3u);
    const std::string text = raw_answer("list_backups", "{}");
    // Cuts out the first object up to its closing brace, to compare the key order and the date's
    // form exactly. It is the 2025 archive, which shows that the newest comes first.
    EXPECT_EQ(text.substr(0, text.find('}') + 1),
              R"([{"path":)" + json_text((backups() / "Other" / "Copied - 2025-01-02 030405.morvanebackup.zip").string()) +
                  R"(,"fileName":"Copied - 2025-01-02 030405.morvanebackup.zip","bookTitle":"Other",)"
                  R"("createdAt":"2025-01-02 03:04:05","size":1})");
    // The last two carry the same stamp, and "A - B" is expected before "Zed".
    EXPECT_EQ(list.as_array()[1].find("bookTitle")->as_string(), "A - B");
    EXPECT_EQ(list.as_array()[1].find("size")->as_u64(), 5u);
    EXPECT_EQ(list.as_array()[2].find("bookTitle")->as_string(), "Zed");
}

TEST_F(BackupTest, SyncFoldersUnderTheHomeFolder) {
    EXPECT_EQ(raw_answer("detect_sync_folders", "{}"), "[]");
    // Covers folders found directly in the home folder and those below Library/CloudStorage.
    // "Business Box" has a name that tells nothing and can only be found through Dropbox's own
    // settings file.
    for (const char* name : {"OneDrive - Work", "Dropbox", "Business Box", "Nextcloud", "Library/CloudStorage/GoogleDrive-a@b/My Drive",
                             "Library/CloudStorage/OneDrive-Personal", "Library/CloudStorage/Other"}) {
        fs::create_directories(home() / name);
    }
    // The right name but not a folder, so it must not be listed.
    write_text(home() / "MEGA", "a file, not a folder");
    // The personal path is also found by its name and must still be listed once. The business path
    // adds a second Dropbox entry, and the "team" path, a number, is skipped without spoiling the
    // others.
    write_text(home() / ".dropbox" / "info.json",
               R"({"personal":{"path":)" + json_text((home() / "Dropbox").string()) + R"(},"business":{"path":)" +
                   json_text((home() / "Business Box").string()) + R"(},"team":{"path":7}})");
    const std::string h = home().string();
    // The order is part of the expected answer: Nextcloud comes last, after the folders below
    // CloudStorage. Google Drive is listed by its "My Drive" folder, and CloudStorage/Other, which
    // matches no known service, is left out.
    EXPECT_EQ(raw_answer("detect_sync_folders", "{}"),
              std::string("[") + R"({"kind":"onedrive","label":"OneDrive - Work","path":)" + json_text(h + "/OneDrive - Work") + "}" +
                  "," + R"({"kind":"dropbox","label":"Dropbox","path":)" + json_text(h + "/Dropbox") + "}" +
                  "," + R"({"kind":"dropbox","label":"Dropbox","path":)" + json_text(h + "/Business Box") + "}" +
                  "," + R"({"kind":"googledrive","label":"Google Drive","path":)" +
                  json_text(h + "/Library/CloudStorage/GoogleDrive-a@b/My Drive") + "}" +
                  "," + R"({"kind":"onedrive","label":"OneDrive-Personal","path":)" +
                  json_text(h + "/Library/CloudStorage/OneDrive-Personal") + "}" +
                  "," + R"({"kind":"other","label":"Nextcloud","path":)" + json_text(h + "/Nextcloud") + "}]");
}

}  // namespace
}  // namespace orvik
