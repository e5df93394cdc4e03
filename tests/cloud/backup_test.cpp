// Cloud backup through the commands against the loopback service: what is
// uploaded, what is not uploaded again, what the service gets to see, the
// progress events, the refusals and the run over all books.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "cloud/crypto.h"
#include "commands/backup/archive.h"
#include "cloud/session.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/blobs.h"
#include "cloud/sync/book_files.h"
#include "cloud_fixture.h"
#include "records/cloud_crypto.h"
#include "support/file_helpers.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Quiet Harbour Secrets";
constexpr const char* kSceneText = "The lighthouse keeper counted gulls at dawn";

class BackupTest : public CloudTest {
protected:
    BackupTest() { cloud::register_cloud_backup_commands(harness_.registry()); }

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
        write_text(dir / ".scene.json.tmp-12", "temporary");
        return dir;
    }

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
    std::uint64_t sealed_bytes = 0;
    const auto stored = service_.book("book-harbour");
    ASSERT_TRUE(stored);
    for (const auto& [id, bytes] : stored->blobs) {
        EXPECT_TRUE(cloud::is_blob_id(id)) << id;
        sealed_bytes += bytes.size();
    }
    EXPECT_EQ(first.find("uploadedBytes")->as_u64(), sealed_bytes);
    EXPECT_EQ(phases(), (std::vector<std::string>{"preparing 0/3", "uploading 0/2", "uploading 1/2", "saving 2/2",
                                                  "done 2/2"}));

    harness_.clear_events();
    service_.clear_requests();
    const json::Value second = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(second.find("uploaded")->as_u64(), 0u);
    EXPECT_EQ(second.find("uploadedBytes")->as_u64(), 0u);
    EXPECT_EQ(puts(), 0u);
    EXPECT_EQ(phases(), (std::vector<std::string>{"preparing 0/3", "saving 0/0", "done 0/0"}));
    EXPECT_NE(second.find("snapshotId")->as_string(), first.find("snapshotId")->as_string());
    EXPECT_EQ(service_.book("book-harbour")->snapshots.size(), 2u);

    // One edited scene: exactly one new blob.
    write_text(home_.library_root() / "Harbour.orvikproj" / "scenes" / "copy.json", "{\"text\":\"edited\"}");
    const json::Value third = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    EXPECT_EQ(third.find("uploaded")->as_u64(), 1u);
    EXPECT_FALSE(state().busy.load());
}

TEST_F(BackupTest, ServiceNeverSeesPlaintextAndManifestOpensWithTheBookKey) {
    sign_up();
    make_book("Harbour.orvikproj", "book-harbour");
    const json::Value result = ok("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}));
    std::string seen;
    for (const auto& r : service_.requests()) seen += r.target + "\n" + r.body + "\n";
    for (const std::string plain : {std::string(kTitle), std::string(kSceneText), std::string("harbour-chapter-one"),
                                    std::string("Harbour.orvikproj"), std::string("manifest.json")}) {
        EXPECT_EQ(seen.find(plain), std::string::npos) << plain;
    }

    // The stored snapshot opens with the key the service holds, and lists every file.
    const auto book = service_.book("book-harbour");
    ASSERT_TRUE(book);
    const auto session = cloud::current_session(app(), state());
    ASSERT_TRUE(session);
    const auto wrapped = crypto::base64_decode(book->wrapped_bk);
    ASSERT_TRUE(wrapped);
    const SecretKey key = cloud::unwrap_key(session->master_key.span(), *wrapped,
                                            cloud::as_bytes(cloud::book_key_ad("book-harbour")));
    const json::Value& snapshot = book->snapshots.back();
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
    std::set<std::string> paths;
    for (const auto& f : files) paths.insert(f.path);
    EXPECT_EQ(paths, (std::set<std::string>{"book/manifest.json", "book/scenes/harbour-chapter-one.json",
                                            "book/scenes/copy.json"}));
    EXPECT_EQ(snapshot.find("blobIds")->as_array().size(), 2u);
    // Every blob opens under its own id.
    for (const auto& [id, bytes] : book->blobs) {
        const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
        const auto content = cloud::open_blob(key.span(), "book-harbour", id, raw);
        EXPECT_EQ(cloud::blob_id(key.span(), content), id);
    }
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
    for (const Case& c : std::vector<Case>{{"Tutorial.orvikproj", "error", "The tutorial book isn't backed up."},
                                           {"A..B.orvikproj", "error", "Invalid book folder"},
                                           {"a/b.orvikproj", "error", "Invalid book folder"},
                                           {"", "error", "Invalid book folder"}}) {
        const json::Value e = error("cloud_backup_book", args({{"folderName", c.folder}}));
        EXPECT_EQ(code_of(e), c.code) << c.folder;
        EXPECT_EQ(message_of(e), c.message) << c.folder;
    }
    state().busy.store(true);
    EXPECT_EQ(code_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))), "busy");
    EXPECT_TRUE(state().busy.load());
    state().busy.store(false);

    for (const std::string body : {std::string("{}"), std::string("{\"wrappedBK\":5}")}) {
        service_.script("POST", "/v1/books", {.status = 200, .body = body});
        EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))),
                  "Morvane Cloud didn't register the book.");
    }
    service_.script("POST", "/v1/books", {.status = 200, .body = "{\"wrappedBK\":\"***\"}"});
    EXPECT_EQ(message_of(error("cloud_backup_book", args({{"folderName", "Harbour.orvikproj"}}))),
              "Morvane Cloud sent something unreadable.");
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
    make_book("A..B.orvikproj", "book-ab");
    make_book("B.orvikproj", "book-b");
    make_book("Tutorial.orvikproj", "book-tutorial", true);
    fs::create_directories(home_.library_root() / "c.orvikproj.bak");
    EXPECT_EQ(code_of(error("cloud_backup_all")), "signed_out");
    sign_up();
    const json::Value all = ok("cloud_backup_all", args({{"onlyIfChanged", nullptr}}));
    ASSERT_EQ(all.as_array().size(), 3u) << json::to_compact(all);
    EXPECT_EQ(all.as_array()[0].find("error")->find("message")->as_string(), "Invalid book folder");
    EXPECT_EQ(all.as_array()[0].find("folderName")->as_string(), "A..B.orvikproj");
    EXPECT_EQ(all.as_array()[1].find("outcome")->find("bookId")->as_string(), "book-a");
    EXPECT_EQ(all.as_array()[2].find("outcome")->find("bookId")->as_string(), "book-b");

    // Nothing changed since the marks: only the book without a mark is tried
    // (and fails before any request).
    service_.clear_requests();
    const json::Value changed = ok("cloud_backup_all", args({{"onlyIfChanged", true}}));
    ASSERT_EQ(changed.as_array().size(), 1u) << json::to_compact(changed);
    EXPECT_EQ(changed.as_array()[0].find("folderName")->as_string(), "A..B.orvikproj");
    EXPECT_TRUE(service_.requests().empty());

    service_.script("POST", "/v1/books/book-a/blobs/check",
                    {.status = 402, .body = "{\"error\":\"subscription_required\",\"message\":\"Subscribe.\"}"});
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
    for (const auto& r : service_.requests_to("/v1/books/book-many/blobs/check")) {
        chunks.push_back(r.json().find("ids")->as_array().size());
    }
    EXPECT_EQ(chunks, (std::vector<std::size_t>{500, 2}));
    const auto book = service_.book("book-many");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->snapshots.back().find("blobIds")->as_array().size(), 502u);
}

TEST(BackupParts, SnapshotIdsAndBlobIds) {
    EXPECT_EQ(cloud::snapshot_id_from(999'999'999'999, std::array<std::uint8_t, 4>{0x00, 0x0A, 0xFF, 0x10}),
              "0999999999999-000aff10");
    EXPECT_EQ(cloud::snapshot_id_from(1'765'000'000'000, std::array<std::uint8_t, 4>{1, 2, 3, 4}),
              "1765000000000-01020304");
    EXPECT_EQ(cloud::new_snapshot_id().size(), 22u);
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
    const sys_seconds base = sys_days(year(2024) / 3 / 5) + hours(7) + minutes(8) + seconds(9);
    EXPECT_EQ(cloud::rfc3339_utc(base), "2024-03-05T07:08:09+00:00");
    EXPECT_EQ(cloud::rfc3339_utc(base + milliseconds(120)), "2024-03-05T07:08:09.120+00:00");
    EXPECT_EQ(cloud::rfc3339_utc(base + microseconds(5)), "2024-03-05T07:08:09.000005+00:00");
    EXPECT_EQ(cloud::rfc3339_utc(time_point_cast<system_clock::duration>(base + nanoseconds(7))),
              "2024-03-05T07:08:09.000000007+00:00");
}

TEST(BackupParts, SkippedEntriesAndListedFilesFromMap) {
    for (const auto& [path, history, skipped] : std::vector<std::tuple<std::string, bool, bool>>{
             {".scene.json.tmp-12", true, true},
             {"image.png.part", true, true},
             {"notes.tmp-1", true, false},
             {"history/s1/1.json", true, false},
             {"history/s1/1.json", false, true},
             {"scenes/history", false, false}}) {
        EXPECT_EQ(backup::skip_backup_entry(path, history), skipped) << path << " " << history;
    }
    const json::Array list = cloud::listed_files_from_map({{"scenes/b.json", "bb"}, {"book.json", "aa"}});
    EXPECT_EQ(json::to_compact(json::Value(list)),
              "[{\"blob\":\"aa\",\"path\":\"book.json\"},{\"blob\":\"bb\",\"path\":\"scenes/b.json\"}]");
}

TEST_F(BackupTest, GatherTakesSharedSeriesKindsAndSkipsLargeFiles) {
    const fs::path dir = make_book("S.orvikproj", "book-s", false,
                                   json::Value::object({{"seriesId", "harbour-series"},
                                                        {"links", json::Value::object({{"lore", true}})}}));
    const fs::path series = home_.library_root() / "_series" / "harbour-series";
    fs::create_directories(series / "lore");
    fs::create_directories(series / "characters");
    write_text(series / "lore" / "town.json", "{}");
    write_text(series / "characters" / "ada.json", "{}");
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
    }
    fs::resize_file(dir / "big.bin", cloud::kMaxBackupFileSize + 1);
    {
        std::ofstream edge(dir / "edge.bin", std::ios::binary);
    }
    fs::resize_file(dir / "edge.bin", cloud::kMaxBackupFileSize);
    auto gathered = cloud::gather_backup_files(home_.library_root(), "S.orvikproj", true);
    ASSERT_TRUE(std::holds_alternative<cloud::GatheredBook>(gathered));
    const auto& book = std::get<cloud::GatheredBook>(gathered);
    std::set<std::string> paths;
    for (const auto& f : book.files) paths.insert(f.archive_path);
    EXPECT_TRUE(paths.contains("series/lore/town.json"));
    EXPECT_FALSE(paths.contains("series/characters/ada.json"));
    EXPECT_TRUE(paths.contains("book/edge.bin"));
    EXPECT_FALSE(paths.contains("book/.scene.json.tmp-12"));
    EXPECT_EQ(book.skipped, std::vector<std::string>{"book/big.bin"});
    EXPECT_EQ(json::to_compact(cloud::series_backup_info(book)),
              "{\"kinds\":[\"lore\"],\"seriesId\":\"harbour-series\"}");
}

}  // namespace
}  // namespace orvik::testing
