/*
 * Fixes the JSON of the cloud backup records in both directions: what is written out, and how
 * snapshot and file entries are read in. Records written directly keep the writer's key order,
 * while those passed through json::Value come out sorted. Faulty input is handled in three ways: a
 * snapshot entry that does not fit yields no value, a faulty file list throws with the reader's
 * text, and manifest_listed_files gives one fixed error body instead.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/cloud_backup.h"
#include "records/record.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

TEST(CloudBackupRecords, Writers) {
    // Built by position, so swapping two members of the same type in the struct would show up here
    // as swapped values.
    EXPECT_EQ(rec::to_compact(BackupProgress{"Book.orvikproj", "Book", "uploading", 2, 5}),
              R"({"folderName":"Book.orvikproj","title":"Book","phase":"uploading","done":2,"total":5})");
    CloudBookBackups none{"b1", "Untitled", std::nullopt, {}, false};
    CloudBookBackups some{"b2", "Two", 200, {{"s2", 200, 3, 4096}, {"s1", 100, 0, 0}}, true};
    // A book with no snapshot still writes `lastSnapshotAt` as null and `snapshots` as an empty
    // array. Snapshots stay in the order given, here 200 before 100.
    EXPECT_EQ(rec::to_compact_list(std::vector{none, some}),
              R"([{"bookId":"b1","title":"Untitled","lastSnapshotAt":null,"snapshots":[],"onThisComputer":false},)"
              R"({"bookId":"b2","title":"Two","lastSnapshotAt":200,"snapshots":[{"id":"s2","createdAt":200,)"
              R"("fileCount":3,"totalSize":4096},{"id":"s1","createdAt":100,"fileCount":0,"totalSize":0}],)"
              R"("onThisComputer":true}])");
    EXPECT_EQ(rec::to_compact(CloudRestoreResult{"Book 2.orvikproj", "Book", 12, true}),
              R"({"folderName":"Book 2.orvikproj","title":"Book","files":12,"asCopy":true})");
}

// The backup result in writer order on its own, sorted inside cloud_backup_all.
TEST(CloudBackupRecords, BackupResultAndBackupAllElements) {
    CloudBackupResult r{"Book.orvikproj", "b1", "Book", "snap-1", 10, 2, 2048, {"big.png"}};
    EXPECT_EQ(rec::to_compact(r),
              R"({"folderName":"Book.orvikproj","bookId":"b1","title":"Book","snapshotId":"snap-1","files":10,)"
              R"("uploaded":2,"uploadedBytes":2048,"skipped":["big.png"]})");
    EXPECT_EQ(json::to_compact(rec::to_value(r)),
              R"({"bookId":"b1","files":10,"folderName":"Book.orvikproj","skipped":["big.png"],)"
              R"("snapshotId":"snap-1","title":"Book","uploaded":2,"uploadedBytes":2048})");
    // A success nests the result under `outcome`; a failure puts `error` and `folderName` beside
    // `ok`, so a consumer can branch on `ok` alone.
    json::Value results = json::Value::array(
        {backup_all_success(r), backup_all_failure("Bad.orvikproj", ErrorBody{"crypto", "No key.", {}})});
    EXPECT_EQ(json::to_compact(results),
              R"([{"ok":true,"outcome":{"bookId":"b1","files":10,"folderName":"Book.orvikproj",)"
              R"("skipped":["big.png"],"snapshotId":"snap-1","title":"Book","uploaded":2,"uploadedBytes":2048}},)"
              R"({"error":{"code":"crypto","extra":null,"message":"No key."},"folderName":"Bad.orvikproj","ok":false}])");
}

TEST(CloudBackupRecords, SnapshotEntriesFromTheService) {
    struct Case {
        std::string item;
        std::optional<std::string> written;
    };
    // `id` must be a string and `createdAt` a signed 64-bit integer, or there is no entry. The two
    // counts are lenient and fall back to 0. So 9223372036854775808, one past the signed maximum,
    // costs the whole entry as `createdAt` but only zeroes `fileCount`. 1.0 does not count as an
    // integer in either place.
    const Case cases[] = {
        {R"({"id":"s1","createdAt":5,"fileCount":3,"totalSize":7,"x":1})",
         R"({"id":"s1","createdAt":5,"fileCount":3,"totalSize":7})"},
        {R"({"id":"s1","createdAt":-5})", R"({"id":"s1","createdAt":-5,"fileCount":0,"totalSize":0})"},
        {R"({"id":"s1","createdAt":9223372036854775807,"fileCount":9223372036854775808,"totalSize":1.0})",
         R"({"id":"s1","createdAt":9223372036854775807,"fileCount":0,"totalSize":0})"},
        {R"({"id":"s1","createdAt":1,"fileCount":"3","totalSize":null})",
         R"({"id":"s1","createdAt":1,"fileCount":0,"totalSize":0})"},
        {R"({"id":"s1","createdAt":1.0})", std::nullopt},
        {R"({"id":"s1","createdAt":"5"})", std::nullopt},
        {R"({"id":"s1","createdAt":9223372036854775808})", std::nullopt},
        {R"({"id":"s1"})", std::nullopt},
        {R"({"id":7,"createdAt":5})", std::nullopt},
        {R"({"createdAt":5})", std::nullopt},
        {R"(["s1",5])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto info = snapshot_info_from_value(json::parse(c.item));
        // Stops at the first mismatch, which also guarantees that `*c.written` holds a value
        // whenever `info` does.
        ASSERT_EQ(info.has_value(), c.written.has_value()) << c.item;
        if (info) {
            EXPECT_EQ(rec::to_compact(*info), *c.written) << c.item;
        }
    }
}

TEST(CloudBackupRecords, ListedFiles) {
    // Object and array entries may be mixed in one list, and an unknown key such as `size` is
    // passed over.
    auto files = listed_files_from_value(
        json::parse(R"([{"path":"manifest.json","blob":"b1","size":12},["scenes/s1.json","b2"]])"));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "manifest.json");
    EXPECT_EQ(files[0].blob, "b1");
    EXPECT_EQ(files[1].path, "scenes/s1.json");
    // One bad element fails the whole list. The input is already a json::Value, so a third array
    // item is reported as a wrong length and not as trailing characters.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"([["p"]])", "invalid length 1, expected struct ListedFile with 2 elements"},
        {R"([["p","b","c"]])", "invalid length 3, expected fewer elements in array"},
        {R"([{"blob":"b"}])", "missing field `path`"},
        {R"([{"path":"p"}])", "missing field `blob`"},
        {R"([{"path":1,"blob":"b"}])", "invalid type: integer `1`, expected a string"},
        {R"([{"path":"p","blob":"b"},"x"])", "invalid type: string \"x\", expected struct ListedFile"},
        {R"(null)", "invalid type: null, expected a sequence"},
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([])", "ok"},
    };
    for (const auto& [input, outcome] : cases) {
        EXPECT_EQ(test::outcome([&] { listed_files_from_value(json::parse(input)); }), outcome) << input;
    }
}

// A damaged list stops the restore with one fixed message, never the reader's.
TEST(CloudBackupRecords, DamagedManifestList) {
    // An absent key, null, a wrong type and a faulty element must all lead to the same body. A
    // call that returns is recorded as a failure.
    for (std::string_view manifest : {R"({})", R"({"files":null})", R"({"files":{}})", R"({"files":[["p"]]})"}) {
        try {
            manifest_listed_files(json::parse(manifest));
            ADD_FAILURE() << manifest;
        } catch (const BodyError& e) {
            EXPECT_EQ(e.body().code, "error");
            EXPECT_EQ(e.body().message, "A backup's list of files is damaged.");
            EXPECT_TRUE(e.body().extra.is_null());
        }
    }
    EXPECT_EQ(manifest_listed_files(json::parse(R"({"files":[["p","b"]],"v":1})")).size(), 1u);
}
