/*
 * Checks the JSON forms of the backup records, and the archive file names that carry a time stamp.
 * The state and preference records fill in a default for each missing key, while the archive's
 * info record demands its keys except for the series. Most records are read from text with
 * from_bytes; preferences are also read from parsed values, where repeated keys and surplus
 * elements give other results. Run results, list entries and sync folders are only written here.
 * The last test builds an archive name from a stamp and parses names back, refusing those that do
 * not match the pattern exactly.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/backup.h"
#include "records/record.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

TEST(BackupStateRecord, DefaultState) {
    EXPECT_EQ(rec::to_compact(BackupState{}),
              R"({"prefs":{"destination":null,"excludedBooks":[],"keep":10,"includeHistory":true,"onClose":true,)"
              R"("intervalMinutes":30,"cloudAuto":true},"lastRuns":{}})");
    const std::string golden = test::golden_file("records/golden4", "backup_state_default.json");
    EXPECT_EQ(rec::to_pretty(BackupState{}), golden);
    // Five spellings of an empty state. The array form is prefs, then lastRuns, and both may be
    // missing: "[[]]" gives prefs as an empty array and "[{}, {}]" gives both parts as empty
    // objects.
    for (std::string_view text : {"{}", "[]", " {} \n", "[[]]", "[{}, {}]"}) {
        EXPECT_EQ(rec::to_pretty(rec::from_bytes<BackupState>(text)), golden) << text;
    }
}

TEST(BackupStateRecord, DefaultsApplyKeyByKey) {
    // Defaults are filled in per key, not per object: naming keep leaves the other six preferences
    // at their defaults.
    auto state = rec::from_bytes<BackupState>(R"({"prefs": {"keep": 3}})");
    EXPECT_EQ(rec::to_compact(state.prefs),
              R"({"destination":null,"excludedBooks":[],"keep":3,"includeHistory":true,"onClose":true,)"
              R"("intervalMinutes":30,"cloudAuto":true})");
    EXPECT_TRUE(state.last_runs.empty());
    // In the array form the first element is prefs, so no key name is needed.
    EXPECT_EQ(rec::from_bytes<BackupState>(R"([{"keep": 2}])").prefs.keep, 2u);
    // Four of the seven elements: destination, excludedBooks, keep and includeHistory. The three
    // after them take their defaults, which the last two checks show for onClose and
    // intervalMinutes.
    auto prefs = rec::from_value<BackupPrefs>(json::parse(R"(["/b", ["x"], 0, false])"));
    EXPECT_EQ(prefs.destination, "/b");
    EXPECT_EQ(prefs.excluded_books, std::vector<std::string>{"x"});
    EXPECT_EQ(prefs.keep, 0u);  // clamping belongs to set_backup_prefs
    EXPECT_FALSE(prefs.include_history);
    EXPECT_TRUE(prefs.on_close);
    EXPECT_EQ(prefs.interval_minutes, 30u);
}

TEST(BackupStateRecord, LastRuns) {
    auto state = rec::from_bytes<BackupState>(R"({"lastRuns": {"b1": {"at": "2025-01-02T03:04:05+01:00", "ok": true}}})");
    // file and error were not in the input; they are read as absent and written as null.
    EXPECT_EQ(rec::to_compact(state.last_runs.at("b1")),
              R"({"at":"2025-01-02T03:04:05+01:00","file":null,"ok":true,"error":null})");
    // The keys of lastRuns are data, not field names, so a repeated one is no error: the later run
    // replaces the earlier one. A repeated field such as keep is refused in a file.
    auto repeated = rec::from_bytes<BackupState>(
        R"({"lastRuns": {"A": {"at": "x", "ok": false}, "A": {"at": "y", "ok": true}}})");
    ASSERT_EQ(repeated.last_runs.size(), 1u);
    EXPECT_EQ(repeated.last_runs.at("A").at, "y");
    EXPECT_EQ(rec::to_compact(rec::from_bytes<LastRun>(R"(["t", null, false, "Disk full"])")),
              R"({"at":"t","file":null,"ok":false,"error":"Disk full"})");
}

TEST(BackupStateRecord, Errors) {
    // A missing key has a default, but null does not stand for it: excludedBooks, prefs and
    // lastRuns refuse null, while destination takes it. A run given as an array needs all four
    // elements, though the object form may leave out file and error. An integer outside the range,
    // such as -1, is an invalid value; 2.5 and "5" are an invalid type.
    test::expect_record_cases<BackupState>({
        {R"({"prefs": {"destination": null, "excludedBooks": null}})", "invalid type: null, expected a sequence", ""},
        {R"({"prefs": null})", "invalid type: null, expected struct BackupPrefs", ""},
        {R"({"lastRuns": null})", "invalid type: null, expected a map", ""},
        {R"({"lastRuns": []})", "invalid type: sequence, expected a map", ""},
        {R"({"lastRuns": {"b": {"at": "x"}}})", "missing field `ok`", ""},
        {R"({"lastRuns": {"b": {"ok": true}}})", "missing field `at`", ""},
        {R"({"lastRuns": {"b": ["x", null, true]}})", "invalid length 3, expected struct LastRun with 4 elements", ""},
        {R"({"prefs": {"keep": 1, "keep": 2}})", "duplicate field `keep`", "ok"},
        {R"({"prefs": {"keep": -1}})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"prefs": {"keep": 2.5}})", "invalid type: floating point `2.5`, expected u32", ""},
        {R"({"prefs": {"intervalMinutes": "5"}})", "invalid type: string \"5\", expected u32", ""},
        {R"([{}, {}, {}])", "trailing characters", "invalid length 3, expected fewer elements in array"},
        {R"("state")", "invalid type: string \"state\", expected struct BackupState", ""},
    });
    // Only white space may follow the state, even when the object before it is complete.
    EXPECT_EQ(test::outcome([] { rec::from_bytes<BackupState>("{} x"); }), "trailing characters");
}

TEST(BackupPrefsRecord, ArgumentRoute) {
    EXPECT_EQ(rec::to_compact(rec::from_value<BackupPrefs>(json::parse("{}"))),
              rec::to_compact(rec::from_value<BackupPrefs>(json::parse("[]"))));
    // The unknown key theme is dropped without an error and does not come back when the
    // preferences are written.
    EXPECT_EQ(rec::to_compact(rec::from_value<BackupPrefs>(json::parse(R"({"keep": 3, "theme": "dark"})"))),
              R"({"destination":null,"excludedBooks":[],"keep":3,"includeHistory":true,"onClose":true,)"
              R"("intervalMinutes":30,"cloudAuto":true})");
    // There are seven preferences. The parsed array has eight elements, and the error names that
    // full length.
    EXPECT_EQ(test::outcome([] { rec::from_value<BackupPrefs>(json::parse("[null,[],1,true,true,1,true,8]")); }),
              "invalid length 8, expected fewer elements in array");
    EXPECT_EQ(test::outcome([] { rec::from_value<BackupPrefs>(json::parse("true")); }),
              "invalid type: boolean `true`, expected struct BackupPrefs");
}

TEST(BackupInfoRecord, ReadAndWrite) {
    // The seven required keys, with the closing brace left off on purpose: each case adds its own
    // members and must close the object itself.
    const std::string base =
        R"({"format": 1, "bookId": "b", "title": "T", "folderName": "T.orvikproj", "createdAt": "x", )"
        R"("appVersion": "9", "includeHistory": false)";
    EXPECT_FALSE(rec::from_bytes<BackupInfo>(base + "}").series);
    // A series of null reads the same as no series, and the unknown key extra is skipped.
    EXPECT_FALSE(rec::from_bytes<BackupInfo>(base + R"(, "series": null, "extra": 5})").series);
    // Reading does not judge the format number: 7 is accepted as it stands, so a limit on the
    // format has to be applied after the read.
    EXPECT_EQ(rec::from_bytes<BackupInfo>(R"({"format": 7, "bookId": "b", "title": "T", "folderName": "F",)"
                                          R"( "createdAt": "x", "appVersion": "9", "includeHistory": true})")
                  .format,
              7u);
    // The series may be an array too: seriesId first, then the list of kinds.
    auto info = rec::from_bytes<BackupInfo>(base + R"(, "series": ["s1", ["lore", "maps"]]})");
    ASSERT_TRUE(info.series);
    EXPECT_EQ(info.series->kinds, (std::vector<std::string>{"lore", "maps"}));
    // The form that was read is not kept: the series came in as an array and goes out as an object
    // with named keys.
    EXPECT_EQ(rec::to_pretty(info),
              "{\n  \"format\": 1,\n  \"bookId\": \"b\",\n  \"title\": \"T\",\n  \"folderName\": \"T.orvikproj\",\n"
              "  \"createdAt\": \"x\",\n  \"appVersion\": \"9\",\n  \"includeHistory\": false,\n"
              "  \"series\": {\n    \"seriesId\": \"s1\",\n    \"kinds\": [\n      \"lore\",\n      \"maps\"\n    ]\n  }\n}");
    // Without a series the key is still written, as null.
    info.series.reset();
    EXPECT_NE(rec::to_pretty(info).find("\"series\": null\n}"), std::string::npos);

    // In the array form the series must be given, if only as null: 7 elements fail, 8 pass and 9
    // are too many. A bad value is reported as soon as it is met, so {"format": -1} complains of
    // the number and not of the missing keys. Even two equal nulls for series count as a repeated
    // key in a file.
    test::expect_record_cases<BackupInfo>({
        {base + R"(, "series": {"seriesId": "s1"}})", "missing field `kinds`", ""},
        {base + R"(, "series": {"seriesId": "s1", "kinds": null}})", "invalid type: null, expected a sequence", ""},
        {base + R"(, "series": ["s1"]})", "invalid length 1, expected struct SeriesPart with 2 elements", ""},
        {base + R"(, "series": 1})", "invalid type: integer `1`, expected struct SeriesPart", ""},
        {base + R"(, "series": null, "series": null})", "duplicate field `series`", "ok"},
        {R"({"format": -1})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"format": "1"})", "invalid type: string \"1\", expected u32", ""},
        {R"({"format": 1, "title": "T"})", "missing field `bookId`", ""},
        {R"([1, "b", "T", "F", "c", "v", true])", "invalid length 7, expected struct BackupInfo with 8 elements", ""},
        {R"([1, "b", "T", "F", "c", "v", true, null])", "ok", ""},
        {R"([1, "b", "T", "F", "c", "v", true, null, 0])", "trailing characters",
         "invalid length 9, expected fewer elements in array"},
    });
    EXPECT_EQ(test::file_error_text<BackupInfo>("{\n  \"format\": 1,\n  \"title\": \"T\"\n}"),
              "missing field `bookId` at line 4 column 0");
}

TEST(BackupResultsRecords, Compact) {
    // The values stand in field order: folder name, book id, title, file, size, time, error. A
    // failed run has no file, size 0 and an error text; a finished one has a file and no error.
    BackupRunResult failed{"Book.orvikproj", "b1", "Book", std::nullopt, 0, "2025-01-02T03:04:05+01:00",
                           "Choose a backup folder first."};
    BackupRunResult done{"Other.orvikproj", "b2", "Other", "/x/Other - 2025-01-02 030405.morvanebackup.zip", 1234,
                         "2025-01-02T03:04:05+01:00", std::nullopt};
    // The list is written in the order given, and an absent file or error becomes null instead of
    // being left out.
    EXPECT_EQ(rec::to_compact_list(std::vector{done, failed}),
              R"([{"folderName":"Other.orvikproj","bookId":"b2","title":"Other",)"
              R"("file":"/x/Other - 2025-01-02 030405.morvanebackup.zip","size":1234,)"
              R"("at":"2025-01-02T03:04:05+01:00","error":null},)"
              R"({"folderName":"Book.orvikproj","bookId":"b1","title":"Book","file":null,"size":0,)"
              R"("at":"2025-01-02T03:04:05+01:00","error":"Choose a backup folder first."}])");
    EXPECT_EQ(rec::to_compact(BackupListEntry{"/p/a.zip", "a.zip", "Book", "2025-01-31 23:59:59", 9}),
              R"({"path":"/p/a.zip","fileName":"a.zip","bookTitle":"Book","createdAt":"2025-01-31 23:59:59","size":9})");
    EXPECT_EQ(rec::to_compact(SyncFolder{"dropbox", "Dropbox", "/home/u/Dropbox"}),
              R"({"kind":"dropbox","label":"Dropbox","path":"/home/u/Dropbox"})");
    EXPECT_EQ(rec::to_compact_list(std::vector<SyncFolder>{}), "[]");
}

TEST(BackupArchiveName, Rule) {
    const ArchiveStamp stamp{2025, 1, 31, 23, 59, 59};
    // The time in a file name has no separators, 235959, while the listing text below writes it
    // with colons.
    EXPECT_EQ(backup_archive_file_name("Book", stamp), "Book - 2025-01-31 235959.morvanebackup.zip");
    EXPECT_EQ(listing_stamp_text(stamp), "2025-01-31 23:59:59");
    // Single digits are padded with zeros to two places.
    EXPECT_EQ(listing_stamp_text({2025, 3, 4, 5, 6, 7}), "2025-03-04 05:06:07");

    struct Case {
        std::string name;
        std::optional<ArchiveStamp> stamp;
    };
    // The stamp is found from the end of the name, so a title may hold " - " itself or even be
    // empty. Dates must exist: February 29 passes for 2024 and fails for 2025, and month 13, hour
    // 24 and second 60 fail as well. Each number needs its exact width, and nothing may follow the
    // .zip ending.
    const Case cases[] = {
        {"Book - 2025-01-31 235959.morvanebackup.zip", stamp},
        {"Rise - Fall - 2025-01-31 235959.morvanebackup.zip", stamp},
        {" - 2024-02-29 000000.morvanebackup.zip", ArchiveStamp{2024, 2, 29, 0, 0, 0}},
        {"Book - 2025-01-31.morvanebackup.zip", std::nullopt},
        {"Book 2025-01-31 235959.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 235959.zip", std::nullopt},
        {"Book - 2025-01-31 235959.morvanebackup.zip.part", std::nullopt},
        {"Book - 2025-02-29 120000.morvanebackup.zip", std::nullopt},
        {"Book - 2025-13-01 120000.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 240000.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 235960.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 235959 .morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 2359590.morvanebackup.zip", std::nullopt},
        {"Book - 2025-1-31 235959.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 23:59:59.morvanebackup.zip", std::nullopt},
        {"Book - 2025-01-31 2359 59.morvanebackup.zip", std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole path goes in, and the result must hand it back unchanged next to the stamp.
        std::filesystem::path entry = std::filesystem::path("/backups/Book") / c.name;
        auto parsed = parse_backup_archive_name(entry);
        // Stops at a mismatch, because the comparison below reads the expected stamp, which is
        // empty for the refused names.
        ASSERT_EQ(parsed.has_value(), c.stamp.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->stamp, *c.stamp) << c.name;
            EXPECT_EQ(parsed->path, entry);
        }
    }
    // The two stamps differ just in the last field, so the comparison has to reach the seconds.
    EXPECT_LT((ArchiveStamp{2025, 1, 31, 23, 59, 58}), stamp);
    // A name that is not valid UTF-8 is still read.
    EXPECT_TRUE(parse_backup_archive_name("B\xFF - 2025-01-31 235959.morvanebackup.zip"));
}
