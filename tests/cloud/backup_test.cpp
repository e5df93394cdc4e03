// Cloud backup through the commands against the loopback service: what is
// uploaded, what is not uploaded again, what the service gets to see, the
// progress events, the refusals and the run over all books.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "base/fs_error.h"
#include "cloud/crypto.h"
#include "cloud/progress.h"
#include "cloud/sync/register.h"
#include "commands/backup/archive.h"
#include "cloud/session.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/blobs.h"
#include "cloud/sync/book_files.h"
#include "cloud/sync/restore.h"
#include "cloud_fixture.h"
#include "records/cloud_crypto.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/manual_clock.h"
#include "support/png_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Runs the backup, listing, restore and delete commands through a harness and then looks at both
// ends: the library folder on disk and what an in-process service recorded and stored. A test
// usually signs up, builds a small book folder, runs a command and compares its JSON answer with
// the stored blobs and snapshots. Failures are arranged by scripting the service's answers, by
// routes that change files in the middle of a run, or by sealing and posting altered data
// directly. The restore fixture extends the backup one, so its tests start from a real backup. The
// busy flag in the shared state and the recorded events and requests last through a test, which is
// why they are cleared or checked between steps. The plain tests call the naming, time and path
// helpers directly.
constexpr const char* kTitle = "Quiet Harbour Secrets";
constexpr const char* kSceneText = "The lighthouse keeper counted gulls at dawn";

// Registers the restore commands beside the backup ones because the restore fixture derives from
// this class and adds no registration of its own.
class BackupTest : public CloudTest {
protected:
    BackupTest() {
        cloud::register_cloud_backup_commands(harness_.registry());
        cloud::register_cloud_restore_commands(harness_.registry());
    }

    // Builds a folder that holds three files to back up and one to leave out. The two scenes have
    // identical bytes, so they share one content-derived blob: tests that count files expect 3,
    // those that count blobs expect 2. A null `series` leaves the key out of the manifest
    // altogether, which makes the book one without a series.
    fs::path make_book(const std::string& folder, const std::string& id, bool sample = false,
                       json::Value series = nullptr) {
        const fs::path dir = home_.library_root() / folder;
        fs::create_directories(dir / "scenes");
        json::Value manifest = json::Value::object({{"schemaVersion", 1},
                                                    {"id", id},
                                                    {"title", kTitle},
                                                    {"createdAt", "2024-01-01T00:00:00+00:00"},
                                                    {"updatedAt", "2024-01-01T00:00:00+00:00"},
                                                    {"isSample", sample},
                                                    {"subtitle", ""},
                                                    {"author", ""},
                                                    {"synopsis", ""},
                                                    {"coverImage", json::Value::object({{"generatedSeed", json::Value::object({{"gradientFrom", "#000000"}, {"gradientTo", "#ffffff"}})}, {"kind", "generated"}, {"path", nullptr}})},
                                                    {"lastEditPosition", json::Value::object({{"chapterId", nullptr}, {"sceneId", nullptr}})},
                                                    {"structure", json::Value::array()},
                                                    {"characters", json::Value::array()},
                                                    {"lore", json::Value::object({{"hasContent", false}})},
                                                    {"bookType", "fiction"}});
        if (!series.is_null()) manifest.as_object()["series"] = series;
        write_text(dir / "manifest.json", json::to_compact(manifest));
        write_text(dir / "scenes" / "harbour-chapter-one.json", std::string("{\"text\":\"") + kSceneText + "\"}");
        write_text(dir / "scenes" / "copy.json", std::string("{\"text\":\"") + kSceneText + "\"}");
        // Has the leading dot and the ".tmp-" part of a half-written save, so a backup must pass
        // it over. If it were gathered, the counts of three files in the tests below would no
        // longer hold.
        write_text(dir / ".scene.json.tmp-12", "temporary");
        return dir;
    }

    // Flattens each progress event to text such as "uploading 1/2", so that a test can compare
    // order, counts and completeness in one go. It takes in everything since the last
    // clear_events(), so a test clears the events just before the command it wants to watch.
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const auto& event : harness_.events()) {
            if (event.name != "cloud-progress") continue;
            const json::Value payload = json::parse(event.payload);
            out.push_back(payload.find("phase")->as_string() + " " + std::to_string(payload.find("done")->as_u64()) +
                          "/" + std::to_string(payload.find("total")->as_u64()));
        }
        return out;
    }

    // The book's key as the service keeps it, unwrapped with the session's
    // master key; fails the test (and gives an empty key) when it can't be.
    SecretKey book_key(const std::string& book_id) {
        const auto book = service_.book(book_id);
        const auto session = cloud::current_session(app(), state());
        EXPECT_TRUE(book && session) << book_id;
        if (!book || !session) return SecretKey{};
        const auto wrapped = crypto::base64_decode(book->wrapped_bk);
        EXPECT_TRUE(wrapped) << book->wrapped_bk;
        if (!wrapped) return SecretKey{};
        // The book's id goes into the unwrapping as well as the master key, so the id given here
        // must be the one the book was registered under.
        return cloud::unwrap_key(session->master_key.span(), *wrapped, cloud::as_bytes(cloud::book_key_ad(book_id)));
    }

    // Blobs go up by PUT, while registration, blob checks and snapshots use POST, so this counts
    // uploads. It covers the requests since the last clear_requests().
    std::size_t puts() {
        std::size_t n = 0;
        for (const auto& r : service_.requests()) n += r.method == "PUT";
        return n;
    }
};

TEST_F(BackupTest, FirstBackupUploadsEachBlobOnceAndSecondUploadsNone) {
    sign_up();
    make_book("Harbour.orvikproj", "book-harbour");
    harness_.clear_events();
    const json::Value first = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    // manifest.json and two scenes of equal content: two blobs, three files.
    EXPECT_EQ(first.find("files")->as_u64(), 3u);
    EXPECT_EQ(first.find("uploaded")->as_u64(), 2u);
    EXPECT_EQ(first.find("bookId")->as_string(), "book-harbour");
    EXPECT_EQ(first.find("title")->as_string(), kTitle);
    EXPECT_EQ(puts(), 2u);
    // The reported byte count is that of the sealed blobs as the service stores them, not of the
    // plain files, so it is compared with the sum of the stored sizes.
    std::uint64_t sealed_bytes = 0;
    const auto stored = service_.book("book-harbour");
    ASSERT_TRUE(stored);
    for (const auto& [id, bytes] : stored->blobs) {
        EXPECT_TRUE(cloud::is_blob_id(id)) << id;
        sealed_bytes += bytes.size();
    }
    EXPECT_EQ(first.find("uploadedBytes")->as_u64(), sealed_bytes);
    // "preparing" counts files (3) while the later phases count blobs to send (2). There is no
    // "uploading 2/2": after the last upload the next event is already "saving 2/2".
    EXPECT_EQ(phases(), (std::vector<std::string>{"preparing 0/3", "uploading 0/2", "uploading 1/2", "saving 2/2",
                                                  "done 2/2"}));

    harness_.clear_events();
    // Without this the two uploads of the first run would still be counted, and puts() could not
    // show that the second run sent none.
    service_.clear_requests();
    const json::Value second = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(second.find("uploaded")->as_u64(), 0u);
    EXPECT_EQ(second.find("uploadedBytes")->as_u64(), 0u);
    EXPECT_EQ(puts(), 0u);
    // The files are still gone through, so "preparing" keeps its total of 3. With no blob missing,
    // the uploading phase is left out and the later totals are 0.
    EXPECT_EQ(phases(), (std::vector<std::string>{"preparing 0/3", "saving 0/0", "done 0/0"}));
    // An unchanged book still gets a snapshot of its own under a new id. Only the blobs are shared
    // between the two.
    EXPECT_NE(second.find("snapshotId")->as_string(), first.find("snapshotId")->as_string());
    EXPECT_EQ(service_.book("book-harbour")->snapshots.size(), 2u);

    // One edited scene: exactly one new blob.
    write_text(home_.library_root() / "Harbour.orvikproj" / "scenes" / "copy.json", "{\"text\":\"edited\"}");
    // The edit parts copy.json from its twin. The old content is still there through the other
    // scene and the manifest is untouched, so of the three files just one has an id the service
    // lacks.
    const json::Value third = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(third.find("uploaded")->as_u64(), 1u);
    EXPECT_FALSE(state().busy.load());
}

TEST_F(BackupTest, ServiceNeverSeesPlaintextAndManifestOpensWithTheBookKey) {
    sign_up();
    make_book("Harbour.orvikproj", "book-harbour");
    const json::Value result = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    // Joins the target and body of every recorded request, those of the sign-up included, so a
    // name that slipped into a URL would be found as well as one in a body.
    std::string seen;
    for (const auto& r : service_.requests()) seen += r.target + "\n" + r.body + "\n";
    for (const std::string& plain : {std::string(kTitle), std::string(kSceneText), std::string("harbour-chapter-one"),
                                     std::string("Harbour.orvikproj"), std::string("manifest.json")}) {
        EXPECT_EQ(seen.find(plain), std::string::npos) << plain;
    }

    // The stored snapshot opens with the key the service holds, and lists every file.
    const auto book = service_.book("book-harbour");
    ASSERT_TRUE(book);
    const SecretKey key = book_key("book-harbour");
    const json::Value& snapshot = book->snapshots.back();
    // The id in the command's answer must be the stored one, because it is also an input to
    // opening the manifest. With a different id the sealed text would not open.
    const std::string snapshot_id = result.find("snapshotId")->as_string();
    EXPECT_EQ(snapshot.find("snapshotId")->as_string(), snapshot_id);
    const auto sealed = crypto::base64_decode(snapshot.find("manifest")->as_string());
    ASSERT_TRUE(sealed);
    const auto opened = cloud::open_manifest(key.span(), "book-harbour", snapshot_id, *sealed);
    const json::Value manifest = json::parse(std::string(opened.begin(), opened.end()));
    EXPECT_EQ(manifest.find("title")->as_string(), kTitle);
    EXPECT_EQ(manifest.find("folderName")->as_string(), "Harbour.orvikproj");
    EXPECT_EQ(manifest.find("format")->as_u64(), 1u);
    const auto files = records::manifest_listed_files(manifest);
    ASSERT_EQ(files.size(), 3u);
    // Compared as a set because the order of the list is not what is tested here. The "book/"
    // prefix is part of the archive path, and the exact comparison also shows that the temporary
    // file is missing from it.
    std::set<std::string> paths;
    for (const auto& f : files) paths.insert(f.path);
    EXPECT_EQ(paths, (std::set<std::string>{"book/manifest.json", "book/scenes/harbour-chapter-one.json",
                                            "book/scenes/copy.json"}));
    // The sealed manifest has an entry per file (3), while the list the service can read names
    // each blob once (2), since both scenes point at the same one.
    EXPECT_EQ(snapshot.find("blobIds")->as_array().size(), 2u);
    // Every blob opens under its own id.
    for (const auto& [id, bytes] : book->blobs) {
        const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
        const auto content = cloud::open_blob(key.span(), "book-harbour", id, raw);
        // A blob's id is computed from the book's key and the plain content. Computing it again
        // from the opened bytes shows that each blob is stored under the id of what it holds, the
        // check that restore relies on to detect swapped content.
        EXPECT_EQ(cloud::blob_id(key.span(), content), id);
    }
}

TEST_F(BackupTest, TheManifestAndTheBackupMarkTakeTheTimeFromTheClock) {
    sign_up();
    make_book("Harbour.orvikproj", "book-harbour");
    // The manual clock is declared before the scope that installs it, so it outlives that scope.
    // The 250 ms at the end show that milliseconds are kept: 1,700,000,000,250 ms after the epoch
    // is 22:13:20.250 UTC on 14 November 2023.
    ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'250));
    const ScopedClock scoped(clock);
    const json::Value result = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));

    const auto book = service_.book("book-harbour");
    ASSERT_TRUE(book);
    const SecretKey key = book_key("book-harbour");
    const std::string snapshot_id = result.find("snapshotId")->as_string();
    const auto sealed = crypto::base64_decode(book->snapshots.back().find("manifest")->as_string());
    ASSERT_TRUE(sealed);
    const auto opened = cloud::open_manifest(key.span(), "book-harbour", snapshot_id, *sealed);
    const json::Value manifest = json::parse(std::string(opened.begin(), opened.end()));
    EXPECT_EQ(manifest.find("createdAt")->as_string(), "2023-11-14T22:13:20.250+00:00");
    // The mark holds the same instant as the manifest's createdAt, as whole milliseconds keyed by
    // book id. A run with onlyIfChanged goes by these marks, so a mark from another clock would
    // make it pick the wrong books.
    EXPECT_EQ(cloud::read_backup_marks(app()), (std::map<std::string, std::int64_t>{{"book-harbour", 1'700'000'000'250}}));
}

TEST_F(BackupTest, RefusalsAndServiceFailures) {
    // Signed out: no request, flag untouched.
    make_book("Harbour.orvikproj", "book-harbour");
    make_book("Tutorial.orvikproj", "book-tutorial", true);
    EXPECT_EQ(code_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))), "signed_out");
    sign_up();
    struct Case {
        std::string folder;
        std::string code;
        std::string message;
    };
    // The tutorial is recognised by isSample in its manifest, the other three by the name alone.
    // No folders by those names exist here, so the message shows that the name is refused before
    // the disk is looked at; a well-formed name without a folder gives the system's error instead.
    for (const Case& c : std::vector<Case>{{"Tutorial.orvikproj", "error", "The tutorial book isn't backed up."},
                                           {"A:B.orvikproj", "error", "Invalid book folder"},
                                           {"a/b.orvikproj", "error", "Invalid book folder"},
                                           {"", "error", "Invalid book folder"}}) {
        const json::Value e = error("cloud_backup_book", args({{"folderName", c.folder}}));
        EXPECT_EQ(code_of(e), c.code) << c.folder;
        EXPECT_EQ(message_of(e), c.message) << c.folder;
    }
    // Acts as another cloud run in progress. The refused command must leave the flag set, since it
    // belongs to the run that set it; clearing it would let a third command start beside that run.
    state().busy.store(true);
    EXPECT_EQ(code_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))), "busy");
    EXPECT_TRUE(state().busy.load());
    state().busy.store(false);

    // A missing key and a key that is not text are treated alike: a success status is not enough
    // when the answer brings no wrapped key to work with.
    for (const std::string& body : {std::string("{}"), std::string("{\"wrappedBK\":5}")}) {
        service_.script("POST", "/v1/books", {.status = 200, .body = body});
        EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))),
                  "Morvane Cloud didn't register the book.");
    }
    // This one is text, so it passes the check above, but "***" is not base64 and fails in the
    // decoding, which has its own message.
    service_.script("POST", "/v1/books", {.status = 200, .body = "{\"wrappedBK\":\"***\"}"});
    EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))),
              "Morvane Cloud sent something unreadable.");
    // The scripted registration answers are used up by now, so this run registers normally and
    // gets as far as the blob check. The service's own code and message must reach the caller
    // unchanged.
    service_.script("POST", "/v1/books/book-harbour/blobs/check",
                    {.status = 507, .body = "{\"error\":\"over_quota\",\"message\":\"Your storage is full.\"}"});
    const json::Value full = error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(code_of(full), "over_quota");
    EXPECT_EQ(message_of(full), "Your storage is full.");
    EXPECT_FALSE(state().busy.load());
}

TEST_F(BackupTest, BackupAllSkipsTutorialRecordsFailuresAndStopsAtStoppingCodes) {
    // Nothing tried: an empty array even when signed out.
    EXPECT_EQ(json::to_compact(ok("cloud_backup_all")), "[]");
    make_book("A.orvikproj", "book-a");
    // A colon is allowed in a folder name on Linux but refused by the backup, so this book exists
    // and can't be backed up. It comes first in the results because ':' (0x3A) sorts before 'A'
    // (0x41).
    make_book(":A.orvikproj", "book-ab");
    make_book("B.orvikproj", "book-b");
    make_book("Tutorial.orvikproj", "book-tutorial", true);
    // The name only contains ".orvikproj" and does not end in it, so the folder is not a book and
    // must not show up in the results, not even as a failure.
    fs::create_directories(home_.library_root() / "c.orvikproj.bak");
    // Written a minute ago: a change just before a backup may count as after it.
    testing::set_tree_age(home_.library_root(), std::chrono::seconds(60));
    // The empty library above gave an empty array while signed out. With books to try, the missing
    // session ends the whole run instead of being recorded once for each book.
    EXPECT_EQ(code_of(error("cloud_backup_all")), "signed_out");
    sign_up();
    // A null onlyIfChanged counts as not given, so unchanged books are tried too. The answer has
    // three entries for four book folders, because the tutorial is passed over without an entry.
    const json::Value all = ok("cloud_backup_all", args({{"onlyIfChanged", nullptr}}));
    ASSERT_EQ(all.as_array().size(), 3u) << json::to_compact(all);
    EXPECT_EQ(all.as_array()[0].find("error")->find("message")->as_string(), "Invalid book folder");
    EXPECT_EQ(all.as_array()[0].find("folderName")->as_string(), ":A.orvikproj");
    EXPECT_EQ(all.as_array()[1].find("outcome")->find("bookId")->as_string(), "book-a");
    EXPECT_EQ(all.as_array()[2].find("outcome")->find("bookId")->as_string(), "book-b");

    // Nothing changed since the marks: only the book without a mark is tried
    // (and fails before any request).
    service_.clear_requests();
    // The run before left marks for A and B, and their files are a minute older than those marks.
    // The badly named book never got a mark, so it counts as changed on each run.
    const json::Value changed = ok("cloud_backup_all", args({{"onlyIfChanged", true}}));
    ASSERT_EQ(changed.as_array().size(), 1u) << json::to_compact(changed);
    EXPECT_EQ(changed.as_array()[0].find("folderName")->as_string(), ":A.orvikproj");
    EXPECT_TRUE(service_.requests().empty());

    service_.script("POST", "/v1/books/book-a/blobs/check",
                    {.status = 402, .body = "{\"error\":\"subscription_required\",\"message\":\"Subscribe.\"}"});
    // onlyIfChanged is not given, so A is tried again and meets the scripted answer. A stopping
    // code rejects the command as a whole, and the failure already recorded for ":A.orvikproj" is
    // not returned.
    EXPECT_EQ(code_of(error("cloud_backup_all")), "subscription_required");
}

TEST_F(BackupTest, ManyBlobsAreAskedForInChunksOf500) {
    sign_up();
    const fs::path dir = make_book("Many.orvikproj", "book-many");
    // manifest + one scene blob + 500 distinct notes: 502 ids.
    for (int i = 0; i < 500; ++i) write_text(dir / "notes" / (std::to_string(i) + ".txt"), std::to_string(i));
    const json::Value result = ok("cloud_backup_book", args({{"folderName", "Many.orvikproj"}}));
    EXPECT_EQ(result.find("uploaded")->as_u64(), 502u);
    std::vector<std::size_t> chunks;
    // Reads the number of ids from each check as the service received it, in order of arrival, so
    // the test sees how the list was split and not just that all 502 blobs went up.
    for (const auto& r : service_.requests_to("/v1/books/book-many/blobs/check")) {
        chunks.push_back(r.json().find("ids")->as_array().size());
    }
    EXPECT_EQ(chunks, (std::vector<std::size_t>{500, 2}));
    const auto book = service_.book("book-many");
    ASSERT_TRUE(book);
    // Only the check is split. The snapshot names all 502 blobs in a single request; if it were
    // split as well, the last one would list just 2.
    EXPECT_EQ(book->snapshots.back().find("blobIds")->as_array().size(), 502u);
}

TEST(BackupParts, SnapshotIdsAndBlobIds) {
    // The id is the time in milliseconds padded to 13 digits, a hyphen, and four bytes as eight
    // lowercase hex digits. 999,999,999,999 has 12 digits and gets one leading zero. Thanks to the
    // padding, ids sort as text in the order of their times.
    EXPECT_EQ(cloud::snapshot_id_from(999'999'999'999, std::array<std::uint8_t, 4>{0x00, 0x0A, 0xFF, 0x10}),
              "0999999999999-000aff10");
    EXPECT_EQ(cloud::snapshot_id_from(1'765'000'000'000, std::array<std::uint8_t, 4>{1, 2, 3, 4}),
              "1765000000000-01020304");
    // 13 digits, the hyphen and 8 hex digits make 22 characters.
    EXPECT_EQ(cloud::new_snapshot_id().size(), 22u);
    // An id is exactly 64 lowercase hex digits. The last case has the right length, 3 + 61 = 64,
    // so it is refused for its characters alone; an id becomes part of a request path, where "../"
    // would lead elsewhere.
    for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{
             {std::string(64, 'a'), true},
             {std::string(63, 'a'), false},
             {std::string(65, 'a'), false},
             {std::string(64, 'A'), false},
             {std::string(63, '0') + "g", false},
             {"../" + std::string(61, '0'), false}}) {
        EXPECT_EQ(cloud::is_blob_id(text), valid) << text;
    }
    using namespace std::chrono;
    // The fraction is left out when it is zero and otherwise written in groups of three digits, as
    // few as hold the value: 120 ms gives ".120", 5 µs gives ".000005" and 7 ns gives
    // ".000000007".
    const sys_seconds base = sys_days(year(2024) / 3 / 5) + hours(7) + minutes(8) + seconds(9);
    EXPECT_EQ(cloud::rfc3339_utc(base), "2024-03-05T07:08:09+00:00");
    EXPECT_EQ(cloud::rfc3339_utc(base + milliseconds(120)), "2024-03-05T07:08:09.120+00:00");
    EXPECT_EQ(cloud::rfc3339_utc(base + microseconds(5)), "2024-03-05T07:08:09.000005+00:00");
    // The sum is cast to the system clock's own tick, the type in which times normally arrive. The
    // expected text needs a clock that ticks in nanoseconds; a coarser one would drop the 7.
    EXPECT_EQ(cloud::rfc3339_utc(time_point_cast<system_clock::duration>(base + nanoseconds(7))),
              "2024-03-05T07:08:09.000000007+00:00");
}

TEST(BackupParts, SkippedEntriesAndListedFilesFromMap) {
    // Each row is a path, the history flag and whether the entry is skipped. "notes.tmp-1" stays
    // because it lacks the leading dot of a temporary file. The flag affects only a history folder
    // at the top of the book, so "scenes/history" is kept even when history is left out.
    for (const auto& [path, history, skipped] : std::vector<std::tuple<std::string, bool, bool>>{
             {".scene.json.tmp-12", true, true},
             {"image.png.part", true, true},
             {"notes.tmp-1", true, false},
             {"history/s1/1.json", true, false},
             {"history/s1/1.json", false, true},
             {"scenes/history", false, false}}) {
        EXPECT_EQ(backup::skip_backup_entry(path, history), skipped) << path << " " << history;
    }
    // The input is given out of order on purpose. The list comes out sorted by path, so the same
    // files give the same text whatever order they were found in.
    const json::Array list = cloud::listed_files_from_map({{"scenes/b.json", "bb"}, {"book.json", "aa"}});
    EXPECT_EQ(json::to_compact(json::Value(list)),
              "[{\"blob\":\"aa\",\"path\":\"book.json\"},{\"blob\":\"bb\",\"path\":\"scenes/b.json\"}]");
}

TEST_F(BackupTest, GatherTakesSharedSeriesKindsAndSkipsLargeFiles) {
    // The book links to the series' lore and says nothing about characters. Both folders are made
    // below, so what is left out is left out because of the link and not because it isn't there.
    const fs::path dir = make_book("S.orvikproj", "book-s", false,
                                   json::Value::object({{"seriesId", "harbour-series"},
                                                        {"links", json::Value::object({{"lore", true}})}}));
    const fs::path series = home_.library_root() / "_series" / "harbour-series";
    fs::create_directories(series / "lore");
    fs::create_directories(series / "characters");
    write_text(series / "lore" / "town.json", "{}");
    write_text(series / "characters" / "ada.json", "{}");
    {
        // The inner scope closes the still empty file before its size is changed. Resizing then
        // gives it the wanted length without the test having to write that much data.
        std::ofstream big(dir / "big.bin", std::ios::binary);
    }
    // One byte over the limit is skipped, while edge.bin at exactly the limit is still taken, so
    // the limit itself is allowed.
    fs::resize_file(dir / "big.bin", cloud::kMaxBackupFileSize + 1);
    {
        std::ofstream edge(dir / "edge.bin", std::ios::binary);
    }
    fs::resize_file(dir / "edge.bin", cloud::kMaxBackupFileSize);
    auto gathered = cloud::gather_backup_files(home_.library_root(), "S.orvikproj", true);
    // The result can also hold something other than a gathered book. Stopping here gives a
    // readable failure, where std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<cloud::GatheredBook>(gathered));
    const auto& book = std::get<cloud::GatheredBook>(gathered);
    std::set<std::string> paths;
    for (const auto& f : book.files) paths.insert(f.archive_path);
    EXPECT_TRUE(paths.contains("series/lore/town.json"));
    EXPECT_FALSE(paths.contains("series/characters/ada.json"));
    EXPECT_TRUE(paths.contains("book/edge.bin"));
    EXPECT_FALSE(paths.contains("book/.scene.json.tmp-12"));
    // A file too large to back up is reported under its archive path, so the user can be told. The
    // temporary file is not in this list: it is left out silently.
    EXPECT_EQ(book.skipped, std::vector<std::string>{"book/big.bin"});
    // Names only the kinds that are linked, so "characters" is missing although the series has
    // such a folder.
    EXPECT_EQ(json::to_compact(cloud::series_backup_info(book)),
              "{\"kinds\":[\"lore\"],\"seriesId\":\"harbour-series\"}");
}

// A name that is not UTF-8 is archived under the one lossy form every backup
// uses: one U+FFFD for each maximal ill-formed part ("\xE2\x82" is one).
TEST_F(BackupTest, GatherNamesAFileThatIsNotUtf8AsTheLocalBackupDoes) {
    const fs::path dir = make_book("N.orvikproj", "book-n", false, nullptr);
    // The byte 0xFF can't occur in UTF-8. It stands in a folder's name so that the replacement is
    // tested on every component of a path and not just on the last one. The file system must
    // accept arbitrary bytes in names.
    fs::create_directories(dir / "scenes" / "d\xFF");
    // E2 82 begins a three-byte character and F0 9F 98 in the next name begins a four-byte one.
    // Each is cut off by the dot, so the two and the three bytes must each give one replacement
    // character, not one per byte.
    write_text(dir / "scenes" / "a\xE2\x82.json", "{}");
    write_text(dir / "scenes" / "d\xFF" / "b\xF0\x9F\x98.json", "{}");
    auto gathered = cloud::gather_backup_files(home_.library_root(), "N.orvikproj", true);
    ASSERT_TRUE(std::holds_alternative<cloud::GatheredBook>(gathered));
    std::set<std::string> paths;
    for (const auto& f : std::get<cloud::GatheredBook>(gathered).files) paths.insert(f.archive_path);
    // The UTF-8 bytes of U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_TRUE(paths.contains("book/scenes/a" + r + ".json")) << ::testing::PrintToString(paths);
    EXPECT_TRUE(paths.contains("book/scenes/d" + r + "/b" + r + ".json")) << ::testing::PrintToString(paths);
}

// ---- listing, restore, delete ------------------------------------------------------------

class RestoreTest : public BackupTest {
protected:
    // Hides the base fixture's version and leaves out its checks: call it only while signed in and
    // for a book the service has, since both results are dereferenced directly.
    SecretKey book_key(const std::string& book_id) {
        const auto session = cloud::current_session(app(), state());
        const auto wrapped = crypto::base64_decode(service_.book(book_id)->wrapped_bk);
        return cloud::unwrap_key(session->master_key.span(), *wrapped, cloud::as_bytes(cloud::book_key_ad(book_id)));
    }
    // Copies the token into a string of its own, so callers can use it without holding on to the
    // session.
    std::string token() { return std::string(cloud::current_session(app(), state())->token.view()); }

    // Records a snapshot whose manifest is the given JSON text, sealed under `key`.
    void post_snapshot(const std::string& book_id, const std::string& snapshot_id, const std::string& manifest,
                       const SecretKey& key) {
        // Goes around the backup command, which would never write such lists, and posts to the
        // service directly. The manifest is sealed for this book and snapshot id, so it opens
        // normally and the restore gets as far as judging its content. The new snapshot is then
        // the newest, the one a restore picks.
        const auto sealed = cloud::seal_manifest(key.span(), book_id, snapshot_id, cloud::as_bytes(manifest));
        cloud::cloud_request(cloud::Method::Post, "/v1/books/" + book_id + "/snapshots", token(),
                             json::Value::object({{"blobIds", json::Value::array()},
                                                  {"manifest", crypto::base64_encode(sealed)},
                                                  {"snapshotId", snapshot_id},
                                                  {"totalSize", 0}}));
    }

    // Lists files and folders at any depth by their path below the library root. Comparing two
    // such sets shows whether a restore left anything behind or removed anything; it says nothing
    // about changed contents.
    std::set<std::string> library_entries() {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(home_.library_root())) {
            names.insert(fs::relative(e.path(), home_.library_root()).string());
        }
        return names;
    }

    json::Value restore(const std::string& book_id) { return ok("cloud_restore_book", args({{"bookId", book_id}})); }

    // Signs up, backs up "Harbour.orvikproj" (book-harbour) and removes it
    // from the library; gives the library's entries after that.
    std::set<std::string> back_up_harbour_then_remove() {
        sign_up();
        const fs::path dir = make_book("Harbour.orvikproj", "book-harbour");
        ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
        fs::remove_all(dir);
        return library_entries();
    }
};

TEST_F(RestoreTest, ListRestoreAsCopyAndAsItselfThenDelete) {
    sign_up();
    const fs::path dir = make_book("Harbour.orvikproj", "book-harbour", false,
                                   json::Value::object({{"seriesId", "harbour-series"},
                                                        {"links", json::Value::object({{"lore", true}})}}));
    const fs::path lore = home_.library_root() / "_series" / "harbour-series" / "lore";
    write_text(lore / "town.json", "{\"name\":\"Port\"}");
    write_text(dir / "images" / "map.png", make_png({.width = 200, .height = 120, .noise = 5}));
    // Kept as text rather than parsed, because the last restore below must give back the same
    // bytes and not just equal JSON.
    const std::string original_manifest = read_text(dir / "manifest.json");
    ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));

    const json::Value listed = ok("cloud_list_books");
    ASSERT_EQ(listed.as_array().size(), 1u) << json::to_compact(listed);
    const json::Value& entry = listed.as_array()[0];
    EXPECT_EQ(entry.find("bookId")->as_string(), "book-harbour");
    EXPECT_EQ(entry.find("title")->as_string(), kTitle);
    EXPECT_TRUE(entry.find("onThisComputer")->as_bool());
    ASSERT_EQ(entry.find("snapshots")->as_array().size(), 1u);
    // Manifest, one blob for both scenes, the lore record and the image make 4 blobs. The restore
    // below reports 5, because it counts files and the second scene is one of its own.
    EXPECT_EQ(entry.find("snapshots")->as_array()[0].find("fileCount")->as_u64(), 4u);  // blobs
    EXPECT_EQ(entry.find("lastSnapshotAt")->as_i64(),
              entry.find("snapshots")->as_array()[0].find("createdAt")->as_i64());

    // The book is still here: a copy with a new id; the library's lore folder wins.
    write_text(lore / "town.json", "{\"name\":\"Changed here\"}");
    harness_.clear_events();
    const json::Value copy = restore("book-harbour");
    EXPECT_TRUE(copy.find("asCopy")->as_bool());
    EXPECT_EQ(copy.find("title")->as_string(), std::string(kTitle) + " (restored)");
    // The lore record counts among the five although the library's version of it is kept.
    EXPECT_EQ(copy.find("files")->as_u64(), 5u);
    const fs::path copied = home_.library_root() / copy.find("folderName")->as_string();
    const json::Value copied_manifest = json::parse(read_text(copied / "manifest.json"));
    EXPECT_NE(copied_manifest.find("id")->as_string(), "book-harbour");
    EXPECT_EQ(copied_manifest.find("title")->as_string(), std::string(kTitle) + " (restored)");
    EXPECT_EQ(read_text(copied / "scenes" / "copy.json"), read_text(dir / "scenes" / "copy.json"));
    // Images come back as their recompressed (smaller, pixel for pixel equal) form.
    const std::string restored_png = read_text(copied / "images" / "map.png");
    EXPECT_TRUE(restored_png.starts_with("\x89PNG"));
    EXPECT_LT(restored_png.size(), read_text(dir / "images" / "map.png").size());
    EXPECT_EQ(read_text(lore / "town.json"), "{\"name\":\"Changed here\"}");
    // Progress runs by file: 0 to 4 of 5 before each one, then "done 5/5". The blob that both
    // scenes share therefore counts twice here.
    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading 0/5", "downloading 1/5", "downloading 2/5",
                                                  "downloading 3/5", "downloading 4/5", "done 5/5"}));
    EXPECT_FALSE(state().busy.load());

    // Gone from the library (book and lore): restored as itself, manifest byte for byte.
    fs::remove_all(dir);
    fs::remove_all(copied);
    // With the series' lore gone as well, the restore has nothing to give way to and must bring
    // back "Port" from the backup.
    fs::remove_all(lore);
    const json::Value itself = restore("book-harbour");
    EXPECT_FALSE(itself.find("asCopy")->as_bool());
    EXPECT_EQ(itself.find("title")->as_string(), kTitle);
    const fs::path back = home_.library_root() / itself.find("folderName")->as_string();
    // A copy needs a new id and title and so a rewritten manifest. With the book gone from the
    // library neither is needed, and the file must come back untouched.
    EXPECT_EQ(read_text(back / "manifest.json"), original_manifest);
    EXPECT_EQ(read_text(lore / "town.json"), "{\"name\":\"Port\"}");
    // A restore works in a folder whose name begins with ".restoring-". The entries are relative
    // to the library root, so this finds such a folder left over at the top level.
    for (const auto& name : library_entries()) EXPECT_FALSE(name.starts_with(".restoring-")) << name;

    // Delete: the service forgets the book, the local folder stays.
    EXPECT_TRUE(ok("cloud_delete_book", args({{"bookId", "book-harbour"}})).is_null());
    EXPECT_FALSE(service_.book("book-harbour"));
    EXPECT_TRUE(fs::exists(back / "manifest.json"));
    EXPECT_EQ(json::to_compact(ok("cloud_list_books")), "[]");
    // The service no longer knows the book, so a second delete is reported and does not quietly
    // succeed.
    EXPECT_EQ(code_of(error("cloud_delete_book", args({{"bookId", "book-harbour"}}))), "not_found");
}

// Lore deleted here since the backup comes back beside the lore the library
// has, which stays as it is; the answer keeps its form and the page is told
// with "restore-notes". A restore that puts the series' folder back whole
// tells nothing.
TEST_F(RestoreTest, SeriesRecordsTheLibraryLacksComeBackBesideItsOwnAndThePageIsTold) {
    sign_up();
    const fs::path dir = make_book(
        "Harbour.orvikproj", "book-harbour", false,
        json::Value::object({{"seriesId", "harbour-series"}, {"links", json::Value::object({{"lore", true}})}}));
    const fs::path lore = home_.library_root() / "_series" / "harbour-series" / "lore";
    write_text(lore / "town.json", "{\"name\":\"Port\"}");
    write_text(lore / "inn.json", "{\"name\":\"Gull\"}");
    ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    // Leaves the two records in different states: inn.json is missing and may come back, town.json
    // is there with other content and must be kept.
    fs::remove(lore / "inn.json");
    write_text(lore / "town.json", "{\"name\":\"Changed here\"}");

    harness_.clear_events();
    const json::Value copy = restore("book-harbour");
    const std::string folder = copy.find("folderName")->as_string();
    EXPECT_EQ(read_text(lore / "inn.json"), "{\"name\":\"Gull\"}");
    EXPECT_EQ(read_text(lore / "town.json"), "{\"name\":\"Changed here\"}");
    std::vector<std::string> told;
    for (const auto& event : harness_.events()) {
        if (event.name == "restore-notes") told.push_back(event.payload);
    }
    // Compared as whole text, so the order of the keys and the wording are fixed too. The count is
    // 1 because only inn.json was missing; town.json was kept and is not mentioned.
    EXPECT_EQ(told, (std::vector<std::string>{
                        R"({"folderName":")" + folder +
                        R"(","notes":["1 of the series' lore that the library lacked came back from the backup )"
                        R"(beside the ones it has."]})"}));

    // The book itself is still in the library, so this is again a restore as a copy. Only the lore
    // differs: its whole folder is missing now, so nothing is merged and there is nothing to tell.
    fs::remove_all(lore);
    harness_.clear_events();
    (void)restore("book-harbour");
    EXPECT_EQ(read_text(lore / "inn.json"), "{\"name\":\"Gull\"}");
    for (const auto& event : harness_.events()) EXPECT_NE(event.name, "restore-notes") << event.payload;
}

TEST_F(RestoreTest, ListingEdgeCases) {
    EXPECT_EQ(code_of(error("cloud_list_books")), "signed_out");
    EXPECT_EQ(code_of(error("cloud_delete_book", args({{"bookId", "x"}}))), "signed_out");
    sign_up();
    // A "books" value that is not an array is read as an empty list and not as an error.
    service_.script("GET", "/v1/books", {.status = 200, .body = "{\"books\":5}"});
    EXPECT_EQ(json::to_compact(ok("cloud_list_books")), "[]");
    make_book("Harbour.orvikproj", "book-harbour");
    ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    // Elements without a text id are passed over; a book without snapshots is untitled.
    service_.script("GET", "/v1/books",
                    {.status = 200, .body = "{\"books\":[{\"bookId\":7},{},{\"bookId\":\"book-harbour\"}]}"});
    const std::string wrapped = service_.book("book-harbour")->wrapped_bk;
    // The real wrapped key is needed here, or the listing would fail at unwrapping before it
    // looked at the snapshots. The single snapshot has 1.5 as its time, which is not a whole
    // number, and the listing gives the book neither a title nor a last time.
    service_.script("GET", "/v1/books/book-harbour",
                    {.status = 200, .body = "{\"snapshots\":[{\"id\":\"s\",\"createdAt\":1.5}],\"wrappedBK\":\"" +
                                                wrapped + "\"}"});
    const json::Value untitled = ok("cloud_list_books");
    ASSERT_EQ(untitled.as_array().size(), 1u);
    EXPECT_EQ(untitled.as_array()[0].find("title")->as_string(), "Untitled");
    EXPECT_TRUE(untitled.as_array()[0].find("lastSnapshotAt")->is_null());
    // A key that doesn't unwrap fails the whole listing.
    service_.script("GET", "/v1/books/book-harbour",
                    {.status = 200, .body = "{\"snapshots\":[],\"wrappedBK\":\"" +
                                                crypto::base64_encode(std::vector<std::uint8_t>(80, 1)) + "\"}"});
    // The 80 bytes are valid base64, so decoding works and it is the unwrapping with the master
    // key that fails. The book list itself is not scripted here and comes from the service, with
    // the one book in it.
    EXPECT_EQ(code_of(error("cloud_list_books")), "crypto");
}

TEST_F(RestoreTest, FailedRestoresLeaveNothingBehind) {
    EXPECT_EQ(code_of(error("cloud_restore_book", args({{"bookId", "book-harbour"}}))), "signed_out");
    const std::set<std::string> before = back_up_harbour_then_remove();
    const SecretKey key = book_key("book-harbour");
    // The broken lists below refer to a blob that really exists, so a refusal can only come from
    // the name under test and not from a missing blob.
    const std::string real_blob = service_.book("book-harbour")->blobs.begin()->first;
    // Deliberately unfinished JSON: it ends inside the path's text, and each use adds a path and
    // the closing quote and brace.
    const std::string entry = "{\"blob\":\"" + real_blob + "\",\"path\":\"";

    // `arrange` puts the service into the state for one case just before its restore. An empty
    // `message` means that only the code is compared.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string code;
        std::string message;
    };
    int n = 0;
    // Returns a function to be run later, in the loop over the cases. The manifest text and the
    // flag are captured by value because they are gone by then; the counter is captured by
    // reference, so each case posts a snapshot with an id of its own.
    auto with_manifest = [&](std::string manifest, bool wrong_key = false) {
        return [&, manifest, wrong_key] {
            const SecretKey other = cloud::random_key();
            post_snapshot("book-harbour", "s" + std::to_string(++n), manifest, wrong_key ? other : key);
        };
    };
    std::vector<Case> cases;
    // Each bad path comes second, after the valid "book/ok.json". A restore that wrote files while
    // still checking the list would leave that first file behind and fail the comparison of the
    // library. The four backslashes are two in the JSON text and one in the path it means.
    for (const std::string path : {"book/../x", "/book/a", "book//a", "book/a\\\\b", "book/c:d", "Book/a",
                                   "series/maps/x", "series/lore", "book/cover..png"}) {
        cases.push_back({path, with_manifest("{\"files\":[" + entry + "book/ok.json\"}," + entry + path + "\"}]}"),
                         "error", std::string(cloud::kBadBackupNameText)});
    }
    // Path and key are in order and only the blob id is not. That makes the list itself damaged,
    // which has another message than a bad name.
    cases.push_back({"blob id not hex", with_manifest("{\"files\":[{\"blob\":\"../x\",\"path\":\"book/a\"}]}"),
                     "error", std::string(cloud::kDamagedListText)});
    cases.push_back({"no files", with_manifest("{\"title\":\"x\"}"), "error", std::string(cloud::kDamagedListText)});
    cases.push_back({"not json", with_manifest("{oops"), "error", ""});
    cases.push_back({"manifest under another key", with_manifest("{\"files\":[]}", true), "crypto", ""});
    // The backup's own snapshot (the newest again), its blob tampered with.
    const auto own = [&](std::function<void()> tamper) {
        return [&, tamper] {
            service_.script("GET", "/v1/books/book-harbour",
                            {.status = 200,
                             .body = "{\"snapshots\":[{\"id\":\"" +
                                     service_.book("book-harbour")->snapshots.front().find("snapshotId")->as_string() +
                                     "\",\"createdAt\":1}],\"wrappedBK\":\"" +
                                     service_.book("book-harbour")->wrapped_bk + "\"}"});
            tamper();
        };
    };
    cases.push_back({"blob under another key",
                     own([&] {
                         // Book and blob id are right and only the key is wrong, so the blob fails
                         // to open, which is reported as "crypto".
                         const SecretKey other = cloud::random_key();
                         const auto sealed = cloud::seal_blob(other.span(), "book-harbour", real_blob,
                                                              cloud::as_bytes("x"));
                         service_.set_blob("book-harbour", real_blob, std::string(sealed.begin(), sealed.end()));
                     }),
                     "crypto", ""});
    cases.push_back({"blob with other content",
                     own([&] {
                         // Here the blob opens, since key and ids are right, but its content
                         // doesn't give the id it is stored under. That second check is what
                         // yields "damaged"; the opening alone would let it through.
                         const auto sealed = cloud::seal_blob(key.span(), "book-harbour", real_blob,
                                                              cloud::as_bytes("other content"));
                         service_.set_blob("book-harbour", real_blob, std::string(sealed.begin(), sealed.end()));
                     }),
                     "damaged", std::string(cloud::kDamagedBlobText)});
    cases.push_back({"flipped byte",
                     own([&] {
                         // The blob stored by now is the one from the case before, sealed under
                         // the right key, so it would open if it weren't for the changed bit. The
                         // failure comes at the opening, hence "crypto" and not "damaged".
                         std::string bytes = service_.book("book-harbour")->blobs.at(real_blob);
                         bytes[bytes.size() / 2] ^= 1;
                         service_.set_blob("book-harbour", real_blob, bytes);
                     }),
                     "crypto", ""});
    // The cases share one book and run in order, each adding to or replacing what the service
    // holds. After each failure the library must list exactly what it did before and the busy flag
    // must be free, or the next restore would be refused.
    for (const Case& c : cases) {
        c.arrange();
        const json::Value e = error("cloud_restore_book", args({{"bookId", "book-harbour"}}));
        EXPECT_EQ(code_of(e), c.code) << c.name << ": " << json::to_compact(e);
        if (!c.message.empty()) {
            EXPECT_EQ(message_of(e), c.message) << c.name;
        }
        EXPECT_EQ(library_entries(), before) << c.name;
        EXPECT_FALSE(state().busy.load()) << c.name;
    }

    state().busy.store(true);
    EXPECT_EQ(code_of(error("cloud_restore_book", args({{"bookId", "book-harbour"}}))), "busy");
    EXPECT_TRUE(state().busy.load());
    state().busy.store(false);
    // The key is valid but there is no snapshot to choose, which has a code of its own.
    service_.script("GET", "/v1/books/book-harbour",
                    {.status = 200, .body = "{\"snapshots\":[],\"wrappedBK\":\"" +
                                                service_.book("book-harbour")->wrapped_bk + "\"}"});
    EXPECT_EQ(code_of(error("cloud_restore_book", args({{"bookId", "book-harbour"}}))), "no_snapshot");
    EXPECT_EQ(library_entries(), before);
}

// A list that names a folder (an empty or "." component) or one name as both
// a file and a folder can't have come from a backup: it is refused as a
// damaged list before a single blob is asked for.
TEST_F(RestoreTest, ListsNamingFoldersAreDamagedBeforeAnyDownload) {
    const std::set<std::string> before = back_up_harbour_then_remove();
    const SecretKey key = book_key("book-harbour");
    const std::string real_blob = service_.book("book-harbour")->blobs.begin()->first;
    // Clashes between a file and a folder of one name are given in both orders, so the check can't
    // depend on which comes first, and once under "series/" as well. The fifth list has a single
    // entry, so a "." in the middle is enough by itself.
    const std::vector<std::vector<std::string>> lists = {
        {"book/manifest.json", "book/"},
        {"book/manifest.json", "book/scenes/"},
        {"book/manifest.json", "book/scenes/."},
        {"book/manifest.json", "book/./a"},
        {"book/./manifest.json"},
        {"book/manifest.json", "book/scenes", "book/scenes/a.json"},
        {"book/manifest.json", "book/scenes/a.json", "book/scenes"},
        {"series/lore/town", "series/lore/town/a.json", "book/manifest.json"},
    };
    int n = 0;
    for (const auto& paths : lists) {
        std::string files;
        for (const std::string& path : paths) {
            if (!files.empty()) files += ",";
            files += "{\"blob\":\"" + real_blob + "\",\"path\":\"" + path + "\"}";
        }
        const std::string label = files;
        post_snapshot("book-harbour", "names" + std::to_string(++n), "{\"files\":[" + files + "]}", key);
        // Comes after the snapshot was posted, so only the restore's own requests are looked at
        // below.
        service_.clear_requests();
        const json::Value e = error("cloud_restore_book", args({{"bookId", "book-harbour"}}));
        EXPECT_EQ(code_of(e), "error") << label << ": " << json::to_compact(e);
        EXPECT_EQ(message_of(e), cloud::kDamagedListText) << label;
        // Fetching a blob has "/blobs/" in its path. The book and its sealed list may be fetched,
        // since the list must be read before it can be refused.
        for (const auto& request : service_.requests()) {
            EXPECT_EQ(request.path.find("/blobs/"), std::string::npos) << label << ": " << request.target;
        }
        EXPECT_EQ(library_entries(), before) << label;
    }
}

TEST(RestoreParts, SnapshotPathRule) {
    // A path must start with "book/" or a known series kind, with the case as written, and name
    // something below it, so "series/lore" alone is refused. ".." is refused even inside a name,
    // as in "cover..png". The last row gives its length, 8, because a plain literal would end at
    // the zero byte.
    for (const auto& [path, allowed] : std::vector<std::pair<std::string, bool>>{
             {"book/scenes/a.json", true},
             {"series/lore/x.json", true},
             {"series/characters/a/b.json", true},
             {"Book/a", false},
             {"series/maps/x", false},
             {"series/lore", false},
             {"/book/a", false},
             {"book//a", false},
             {"book/a\\b", false},
             {"book/c:d", false},
             {"book/../x", false},
             {"book/cover..png", false},
             {std::string("book/a\0b", 8), false}}) {
        EXPECT_EQ(cloud::check_snapshot_path(path).has_value(), allowed) << path;
    }
}

TEST_F(BackupTest, UploadRefusalsAndAFileThatKeepsChanging) {
    sign_up();
    const fs::path dir = make_book("Harbour.orvikproj", "book-harbour");
    // Both answers come from the upload itself. A route keeps answering until it is cleared,
    // unlike a scripted answer, so it covers whichever of the blobs is sent first. Nothing was
    // stored in the first pass, so the second has to upload again and meets its own refusal.
    for (const auto& [status, code] : std::vector<std::pair<int, std::string>>{{413, "too_large"}, {507, "over_quota"}}) {
        service_.add_route("PUT", "/v1/books/book-harbour/blobs/.*", [status, code](const auto&, httplib::Response& res) {
            CloudTestService::answer_error(res, status, code, "Refused.");
        });
        const json::Value e = error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
        EXPECT_EQ(code_of(e), code);
        EXPECT_EQ(message_of(e), "Refused.");
        EXPECT_FALSE(state().busy.load());
        service_.clear_routes();
    }

    // Every check of missing blobs sees the scene rewritten before sealing.
    int rewrites = 0;
    // Runs between hashing and sealing. Both scenes are rewritten because they share content, so
    // neither still has the bytes that were hashed, and the number in the text makes each rewrite
    // differ from the last. Every id is answered as missing, so the backup must read the files
    // again.
    service_.add_route("POST", "/v1/books/book-harbour/blobs/check", [&](const RecordedRequest& r, httplib::Response& res) {
        ++rewrites;
        for (const char* name : {"copy.json", "harbour-chapter-one.json"}) {
            write_text(dir / "scenes" / name, "rewrite " + std::to_string(rewrites));
        }
        CloudTestService::answer_json(res, json::Value::object({{"missing", *r.json().find("ids")}}));
    });
    const json::Value e = error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(code_of(e), "changing");
    EXPECT_EQ(message_of(e), cloud::kChangingText);
    // The backup starts over after each mismatch and gives up after the third check, so a file
    // that is written to constantly can't keep it running.
    EXPECT_EQ(rewrites, 3);
    EXPECT_FALSE(state().busy.load());
    // The route refers to local variables of this test, so it is removed before they go.
    service_.clear_routes();
}

TEST_F(BackupTest, EveryStoppingCodeEndsARunOverAllBooksAndOthersAreRecorded) {
    sign_up();
    make_book("A.orvikproj", "book-a");
    make_book("B.orvikproj", "book-b");
    // The status is 409 in each row, so only the code in the body decides whether the run stops.
    // "Over_quota" shows that codes are compared exactly: with a capital letter it is an ordinary
    // failure of one book.
    for (const auto& [code, stops] : std::vector<std::pair<std::string, bool>>{{"offline", true},
                                                                            {"signed_out", true},
                                                                            {"over_quota", true},
                                                                            {"data_deleted", true},
                                                                            {"subscription_ended", true},
                                                                            {"subscription_required", true},
                                                                            {"Over_quota", false},
                                                                            {"not_found", false}}) {
        service_.script("POST", "/v1/books/book-a/blobs/check",
                        {.status = 409, .body = "{\"error\":\"" + code + "\",\"message\":\"No.\"}"});
        service_.clear_requests();
        // Uses the raw call because the outcome differs by row: a rejection when the run stops, a
        // JSON answer when it goes on.
        const dispatch::Answer a = call("cloud_backup_all");
        if (stops) {
            ASSERT_EQ(a.kind, dispatch::AnswerKind::Rejection) << code << ": " << a.body;
            EXPECT_EQ(code_of(json::parse(a.body)), code);
            // B is not tried.
            EXPECT_TRUE(service_.requests_to("/v1/books/book-b/blobs/check").empty()) << code;
        } else {
            ASSERT_EQ(a.kind, dispatch::AnswerKind::Json) << code << ": " << a.body;
            const json::Value all = json::parse(a.body);
            // The failed book keeps its place with its code, and the run goes on to B and backs it
            // up.
            ASSERT_EQ(all.as_array().size(), 2u) << code;
            EXPECT_EQ(all.as_array()[0].find("error")->find("code")->as_string(), code);
            EXPECT_TRUE(all.as_array()[1].find("ok")->as_bool());
        }
    }
}

TEST_F(BackupTest, FileSystemFailuresCarryTheSystemsErrorNumber) {
    sign_up();
    const fs::path dir = make_book("Harbour.orvikproj", "book-harbour");
    // No such book folder.
    EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Nowhere.orvikproj"}}))),
              os_error_text(ENOENT));

    // A scene that became a folder after the files were gathered: hashing
    // can't read it. (A first registration is answered with the key it sent.)
    service_.add_route("POST", "/v1/books", [&](const RecordedRequest& r, httplib::Response& res) {
        // Registration comes after the files were gathered and before they are hashed, so this
        // swap falls between the two. On Linux, reading a folder as a file fails with EISDIR. The
        // message names the archive path, not the place on disk.
        fs::remove(dir / "scenes" / "copy.json");
        fs::create_directory(dir / "scenes" / "copy.json");
        CloudTestService::answer_json(res, json::Value::object({{"wrappedBK", *r.json().find("wrappedBK")}}));
    });
    EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))),
              "Couldn't read book/scenes/copy.json: " + os_error_text(EISDIR));
    service_.clear_routes();
    // Removes the folder, so that a file of that name can be written below.
    fs::remove(dir / "scenes" / "copy.json");

    // A file deleted after hashing, before it is sealed.
    write_text(dir / "scenes" / "copy.json", "{\"text\":\"new\"}");
    // The check falls between hashing and sealing. The new text matters: with the old one the
    // other scene would have the same content, while now copy.json is the only file behind its
    // blob.
    service_.add_route("POST", "/v1/books/book-harbour/blobs/check", [&](const RecordedRequest& r, httplib::Response& res) {
        fs::remove(dir / "scenes" / "copy.json");
        CloudTestService::answer_json(res, json::Value::object({{"missing", *r.json().find("ids")}}));
    });
    const json::Value gone = error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(code_of(gone), "error");
    // At this stage the message doesn't name the file, unlike the one from hashing above.
    EXPECT_EQ(message_of(gone), "Couldn't read a file: " + os_error_text(ENOENT));
    service_.clear_routes();
}

// A 2xx answer to an upload whose body doesn't arrive whole is no upload.
TEST_F(BackupTest, AnUploadAnswerThatIsCutShortIsAFailure) {
    sign_up();
    make_book("Harbour.orvikproj", "book-harbour");
    // The answer that times out stops until the backup has given up; the
    // part that does come, and every other request, must come within the
    // limit, which a busy machine still manages in a few seconds.
    HeldAnswers answers;
    const std::shared_future<void> held = answers.held();
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::size_t max_blob_body;
    };
    // The first two cases have a cap of 1 MiB, far above their answers, so only the broken
    // transfer counts. The third is complete and valid JSON, but its 200 spaces and "{}" make 202
    // bytes against a cap of 100.
    const std::vector<Case> cases{
        {"cut short", {.status = 200, .drop_connection = true}, 1u << 20},
        {"timed out", {.status = 201, .body = "{\"stored\":true}", .body_stall = std::chrono::milliseconds(1), .held = held},
         1u << 20},
        {"over the cap", {.status = 200, .body = std::string(200, ' ') + "{}"}, 100},
    };
    for (const Case& c : cases) {
        // Starts from the limits in force and changes two of them. Both are set on each pass, so a
        // case doesn't inherit the small cap of another.
        cloud::CloudLimits limits = cloud::cloud_limits();
        limits.transfer_timeout = std::chrono::milliseconds(3000);
        limits.max_blob_body = c.max_blob_body;
        cloud::set_cloud_limits(limits);
        // Matched by pattern because the blob's id, part of the path, isn't known beforehand.
        service_.script_matching("PUT", "/v1/books/book-harbour/blobs/.*", c.answer);
        const json::Value e = error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
        EXPECT_EQ(code_of(e), "error") << c.name;
        EXPECT_NE(message_of(e), "") << c.name;
        EXPECT_TRUE(e.find("extra")->is_null()) << c.name;
        const auto book = service_.book("book-harbour");
        // The book may already be registered when its upload fails. What must not exist is a
        // snapshot: it would point at a blob that perhaps never arrived, and a restore would fail
        // on it.
        EXPECT_TRUE(!book || book->snapshots.empty()) << c.name << ": no snapshot names the blob";
        EXPECT_FALSE(state().busy.load());
    }
    // Lets the held answer finish. It waits on this future, so the service would otherwise still
    // be busy with it when the test ends.
    answers.let_go();
}

}  // namespace
}  // namespace orvik::testing
