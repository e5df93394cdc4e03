// The history copy before a scene write, the pruning to 40 copies and the
// three snapshot commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"
#include "commands/storage/side_work.h"
#include "commands/storage/written_scenes.h"
#include "json/reader.h"
#include "records/scene.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace scene_history_test {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::ManualClock;
using orvik::testing::read_text;
using orvik::testing::write_text;
using records::SceneFile;

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

SceneFile make_scene(std::string_view doc_json, std::uint32_t words = 0, std::string id = "s1") {
    SceneFile scene;
    scene.schema_version = 1;
    scene.id = std::move(id);
    scene.word_count = words;
    scene.updated_at = "2000-01-01T00:00:00+00:00";
    scene.doc = json::parse(doc_json);
    return scene;
}

class SceneHistoryTest : public BookTest {
protected:
    SceneHistoryTest() : clock_(Timestamp::from_unix_millis(kStart)), scoped_(clock_) {}

    fs::path history() const { return book() / "history" / "s1"; }
    fs::path scene_path() const { return book() / "scenes" / "s1.json"; }
    std::vector<std::int64_t> ids() const { return list_snapshot_ids(history()); }
    fs::path snapshot(std::int64_t id) const { return history() / (std::to_string(id) + ".json"); }

    ManualClock clock_;
    ScopedClock scoped_;
};

// One row: what is stored, how old the newest copy is, what is written.
struct RuleCase {
    const char* name;
    std::optional<std::string> stored;  // the scene file's bytes; none: no file
    std::optional<std::int64_t> newest_age_ms;  // none: no history yet
    std::string new_doc;
    bool copies;
};

class HistoryRuleTest : public SceneHistoryTest, public ::testing::WithParamInterface<RuleCase> {};

std::string stored_scene(std::string_view doc_json, std::uint32_t words = 5) {
    return rec::to_pretty(make_scene(doc_json, words));
}

TEST_P(HistoryRuleTest, CopiesTheStoredVersionOnlyWhenDue) {
    const RuleCase& c = GetParam();
    if (c.stored) write_text(scene_path(), *c.stored);
    std::set<std::int64_t> before;
    if (c.newest_age_ms) {
        write_text(snapshot(kStart - *c.newest_age_ms), stored_scene(R"({"old":true})"));
        before.insert(kStart - *c.newest_age_ms);
    }

    write_scene(BookTest::kBook, make_scene(c.new_doc, 99));

    std::vector<std::int64_t> after = ids();
    if (c.copies) {
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after.front(), kStart);
        // The copy holds the stored bytes unchanged.
        EXPECT_EQ(read_text(snapshot(kStart)), *c.stored);
    } else {
        EXPECT_EQ(std::set<std::int64_t>(after.begin(), after.end()), before);
    }
    // The write itself always happens.
    EXPECT_EQ(rec::from_bytes<SceneFile>(read_text(scene_path())).doc, json::parse(c.new_doc));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HistoryRuleTest,
    ::testing::Values(
        RuleCase{"no_stored_file", std::nullopt, std::nullopt, R"({"a":1})", false},
        RuleCase{"stored_file_damaged", std::string(R"({"schemaVersion":1,)"), std::nullopt, R"({"a":1})",
                 false},
        RuleCase{"stored_file_not_a_scene", std::string(R"({"schemaVersion":1})"), std::nullopt,
                 R"({"a":1})", false},
        RuleCase{"same_doc_other_word_count", stored_scene(R"({"a":1})", 3), std::nullopt, R"({"a":1})",
                 false},
        RuleCase{"same_doc_keys_in_other_order", stored_scene(R"({"a":1,"b":[2]})"), std::nullopt,
                 R"({"b":[2],"a":1})", false},
        RuleCase{"integer_against_float", stored_scene(R"({"a":1})"), std::nullopt, R"({"a":1.0})", true},
        RuleCase{"changed_doc_no_history", stored_scene(R"({"a":1})"), std::nullopt, R"({"a":2})", true},
        RuleCase{"changed_doc_newest_just_too_young", stored_scene(R"({"a":1})"), 599'999, R"({"a":2})",
                 false},
        RuleCase{"changed_doc_newest_ten_minutes_old", stored_scene(R"({"a":1})"), 600'000, R"({"a":2})",
                 true},
        RuleCase{"changed_doc_newest_in_the_future", stored_scene(R"({"a":1})"), -1, R"({"a":2})", false},
        RuleCase{"null_doc_against_object", stored_scene("null"), std::nullopt, R"({})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A save remembers what it wrote, so that the next save of the scene need
// not read the file as JSON. Each row saves `stored` and then `next` within
// one process, once with that memory and once without; both runs must take
// the same copies, and a stored file that does not read back must be kept
// as a damaged copy in both.
struct RememberedCase {
    const char* name;
    json::Value stored;
    json::Value next;
    bool copies;
    bool damaged;
};

json::Value nested(int depth) {
    json::Value value = json::Value::array();
    for (int i = 1; i < depth; ++i) value = json::Value::array({std::move(value)});
    return value;
}

TEST_F(SceneHistoryTest, ARememberedWriteDecidesAsTheFileWould) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<RememberedCase> cases = {
        {"same", json::parse(R"({"a":[1,"x"]})"), json::parse(R"({"a":[1,"x"]})"), false, false},
        {"changed", json::parse(R"({"a":1})"), json::parse(R"({"a":2})"), true, false},
        {"integer_then_float", json::parse(R"({"a":1})"), json::parse(R"({"a":1.0})"), true, false},
        {"minus_zero_then_zero", json::Value::object({{"z", -0.0}}), json::Value::object({{"z", 0.0}}), false,
         false},
        // Stored as null, so a null next is the same document, and the
        // not-a-number itself never is.
        {"nan_then_null", json::Value::object({{"x", nan}}), json::parse(R"({"x":null})"), false, false},
        {"nan_then_nan", json::Value::object({{"x", nan}}), json::Value::object({{"x", nan}}), true, false},
        {"smallest_float_then_zero", json::Value::object({{"d", 5e-324}}), json::Value::object({{"d", 0.0}}),
         !(json::parse("5e-324") == json::Value(0.0)), false},
        {"broken_text", json::Value::object({{"t", std::string("a\xff")}}), json::parse(R"({"t":"a"})"), false,
         true},
        {"broken_key", json::Value::object({{std::string("\xc3"), 1}}), json::parse(R"({})"), false, true},
        {"deeper_than_the_reader_allows", nested(json::kMaxDepth), json::parse("[]"), false, true},
        {"deep_but_readable", nested(json::kMaxDepth - 1), json::parse("[]"), true, false},
    };
    for (const bool remembered : {true, false}) {
        for (const RememberedCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (remembered ? " remembered" : " from the file"));
            fs::remove_all(book() / "history");
            for (const auto& entry : fs::directory_iterator(book() / "scenes")) fs::remove(entry.path());
            SceneFile stored = make_scene("null");
            stored.doc = c.stored;
            write_scene(kBook, stored);
            const std::string stored_bytes = read_text(scene_path());
            ASSERT_TRUE(ids().empty());
            if (!remembered) forget_written_scenes();

            clock_.advance_millis(1);
            SceneFile next = make_scene("null");
            next.doc = c.next;
            write_scene(kBook, next);

            EXPECT_EQ(ids().size(), c.copies ? 1u : 0u);
            if (c.copies) { EXPECT_EQ(read_text(snapshot(ids().front())), stored_bytes); }
            std::vector<std::string> damaged;
            for (const auto& entry : fs::directory_iterator(book() / "scenes")) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("s1.json.damaged-")) damaged.push_back(read_text(entry.path()));
            }
            EXPECT_EQ(damaged, c.damaged ? std::vector<std::string>{stored_bytes} : std::vector<std::string>{});
        }
    }
}

// A save answers before what it wrote is judged for remembering; the next
// save of the scene settles that first. With the helper thread held busy
// for the whole run (nothing handed to it begins), every save settles the
// one before it itself, on more scenes than may settle at once, and each
// decides as the file would.
TEST_F(SceneHistoryTest, SavesWhileTheHelperIsHeldDecideAsTheFileWould) {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::optional<SideWork> hold;
    hold.emplace([&] {
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::vector<std::string> scenes = {"s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    for (const std::string& id : scenes) write_scene(kBook, make_scene(R"({"a":1})", 0, id));
    clock_.advance_millis(1);
    // Odd scenes change, even ones are saved as they are.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        write_scene(kBook, make_scene(i % 2 ? R"({"a":2})" : R"({"a":1})", 0, scenes[i]));
    }
    clock_.advance_millis(1);
    // Saved once more as just written: never a copy.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        write_scene(kBook, make_scene(i % 2 ? R"({"a":2})" : R"({"a":1})", 0, scenes[i]));
    }
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i]);
        EXPECT_EQ(list_snapshot_ids(book() / "history" / scenes[i]).size(), i % 2 ? 1u : 0u);
    }
    release = true;
    hold.reset();
    forget_written_scenes();
}

TEST_F(SceneHistoryTest, AFileChangedSinceTheLastWriteIsReadAgain) {
    struct Case {
        const char* name;
        std::string replacement;  // what lands in the file after the first save
        bool copies;
        bool damaged;
    };
    const std::vector<Case> cases = {
        // The first save's document differs from the next one, the
        // replacement's does not.
        {"same_document_as_the_next", stored_scene(R"({"v":2})"), false, false},
        {"other_document", stored_scene(R"({"v":3})"), true, false},
        {"not_a_scene", R"({"v":2})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(book() / "history");
        for (const auto& entry : fs::directory_iterator(book() / "scenes")) fs::remove(entry.path());
        write_scene(kBook, make_scene(R"({"v":1})"));
        write_text(scene_path(), c.replacement);

        clock_.advance_millis(1);
        write_scene(kBook, make_scene(R"({"v":2})"));
        EXPECT_EQ(ids().size(), c.copies ? 1u : 0u);
        if (c.copies) { EXPECT_EQ(read_text(snapshot(ids().front())), c.replacement); }
        EXPECT_EQ(fs::exists(scene_path().string() + ".damaged-" + std::to_string(clock_.now().unix_millis())),
                  c.damaged);
    }
}

// The stored version is settled while the new file is written, and the new
// file replaces it only after. Each row makes one step fail: a history copy
// that fails never stops the save; a save that fails leaves the stored file
// and the copy already taken whole; a damaged copy that cannot be kept
// refuses the save. Nothing is left half written, and the saves after it
// decide from what the file then holds.
TEST_F(SceneHistoryTest, AFailedCopyOrWriteLeavesEveryVersionWhole) {
    enum class Fails { HistoryCopy, SceneWrite, DamagedCopy };
    struct Case {
        const char* name;
        Fails fails;
        bool saved;   // whether the failing save still went through
        bool copied;  // whether it took a history copy
    };
    const std::vector<Case> cases = {
        {"history_copy", Fails::HistoryCopy, true, false},
        {"scene_write", Fails::SceneWrite, false, true},
        {"damaged_copy", Fails::DamagedCopy, false, false},
    };
    const std::string big = R"({"v":")" + std::string(4000, 'x') + R"("})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(book() / "history");
        for (const auto& entry : fs::directory_iterator(book() / "scenes")) fs::remove_all(entry.path());
        clock_.advance_millis(kMinute);
        write_scene(kBook, make_scene(R"({"v":1})"));
        if (c.fails == Fails::DamagedCopy) write_text(scene_path(), "not a scene");
        const std::string stored = read_text(scene_path());

        clock_.advance_millis(1);
        const fs::path damaged_copy =
            scene_path().string() + ".damaged-" + std::to_string(clock_.now().unix_millis());
        std::string error;
        {
            std::optional<testing::FileSizeLimit> limit;
            switch (c.fails) {
                case Fails::HistoryCopy: write_text(book() / "history", "a file where the folder goes"); break;
                case Fails::SceneWrite: limit.emplace(2000); break;  // the copy fits, the new file does not
                case Fails::DamagedCopy: fs::create_directories(damaged_copy / "in the way"); break;
            }
            error = error_of([&] { write_scene(kBook, make_scene(big)); });
        }
        EXPECT_EQ(error.empty(), c.saved) << error;
        if (c.fails == Fails::SceneWrite) { EXPECT_EQ(error, os_error_text(EFBIG)); }
        if (c.fails == Fails::DamagedCopy) { EXPECT_EQ(error, os_error_text(EISDIR)); }
        if (c.saved) {
            EXPECT_EQ(rec::from_bytes<SceneFile>(read_text(scene_path())).doc, json::parse(big));
        } else {
            EXPECT_EQ(read_text(scene_path()), stored);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(book() / "scenes")) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(entry.path());
        }
        EXPECT_TRUE(left.empty());
        if (c.fails == Fails::HistoryCopy) fs::remove(book() / "history");
        if (c.fails == Fails::DamagedCopy) fs::remove_all(damaged_copy);
        ASSERT_EQ(ids().size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(read_text(snapshot(ids().front())), stored);
            // A file of its own, not another name of the scene file that
            // stayed: a change made to that in place must not reach it.
            EXPECT_FALSE(fs::equivalent(snapshot(ids().front()), scene_path()));
        }

        clock_.advance_millis(10 * kMinute);
        if (c.fails == Fails::DamagedCopy) {
            // The damaged file is kept aside this time.
            write_scene(kBook, make_scene(R"({"v":3})"));
            EXPECT_EQ(read_text(scene_path().string() + ".damaged-" + std::to_string(clock_.now().unix_millis())),
                      stored);
            continue;
        }
        // Ten minutes on, a save of the document the file holds takes no
        // copy, and one of another document copies exactly what it holds.
        write_scene(kBook, make_scene(c.saved ? big : R"({"v":1})"));
        EXPECT_EQ(ids().size(), c.copied ? 1u : 0u);
        const std::string before_last = read_text(scene_path());
        clock_.advance_millis(10 * kMinute);
        write_scene(kBook, make_scene(R"({"v":3})"));
        ASSERT_EQ(ids().size(), c.copied ? 2u : 1u);
        EXPECT_EQ(read_text(snapshot(ids().front())), before_last);
    }
}

// A scene file that is a symbolic link to the bytes last written is copied
// as a plain file, never as another name of the link.
TEST_F(SceneHistoryTest, ACopyOfASceneFileThatIsALinkIsAPlainFile) {
    write_scene(kBook, make_scene(R"({"v":1})"));
    const std::string stored = read_text(scene_path());
    const fs::path elsewhere = book() / "elsewhere.json";
    fs::rename(scene_path(), elsewhere);
    fs::create_symlink(elsewhere, scene_path());

    clock_.advance_millis(1);
    write_scene(kBook, make_scene(R"({"v":2})"));
    ASSERT_EQ(ids().size(), 1u);
    EXPECT_EQ(fs::symlink_status(snapshot(ids().front())).type(), fs::file_type::regular);
    EXPECT_EQ(read_text(snapshot(ids().front())), stored);
    EXPECT_EQ(read_text(elsewhere), stored);
}

TEST_F(SceneHistoryTest, FirstWriteStoresNothingAndTheNextKeepsTheFirstVersion) {
    write_scene(kBook, make_scene(R"({"v":1})"));
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(fs::exists(book() / "history"));
    const std::string first = read_text(scene_path());

    clock_.advance_millis(1);
    write_scene(kBook, make_scene(R"({"v":2})"));
    ASSERT_EQ(ids(), std::vector<std::int64_t>{kStart + 1});
    EXPECT_EQ(read_text(snapshot(kStart + 1)), first);
}

TEST_F(SceneHistoryTest, CopiesAreAtLeastTenMinutesApart) {
    write_scene(kBook, make_scene(R"({"v":0})"));
    snapshot_scene_now(kBook, "s1");  // minute 0

    clock_.advance_millis(5 * kMinute);
    write_scene(kBook, make_scene(R"({"v":5})"));
    EXPECT_EQ(ids().size(), 1u);
    const std::string written_at_five = read_text(scene_path());

    clock_.advance_millis(6 * kMinute);
    write_scene(kBook, make_scene(R"({"v":11})"));
    ASSERT_EQ(ids(), (std::vector<std::int64_t>{kStart + 11 * kMinute, kStart}));
    EXPECT_EQ(read_text(snapshot(kStart + 11 * kMinute)), written_at_five);
}

TEST_F(SceneHistoryTest, KeepsTheFortyNewestAndLeavesOtherNamesAlone) {
    write_scene(kBook, make_scene(R"({"v":0})"));
    const std::vector<std::string> others = {"notes.txt", "abc.json", "12x.json", "1.5.json", ".json"};
    for (const std::string& name : others) write_text(history() / name, "x");

    for (int i = 0; i < 41; ++i) {
        snapshot_scene_now(kBook, "s1");
        clock_.advance_millis(1);
    }
    const std::vector<std::int64_t> kept = ids();
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.front(), kStart + 40);
    EXPECT_EQ(kept.back(), kStart + 1);
    EXPECT_FALSE(fs::exists(snapshot(kStart)));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(history() / name)) << name;
}

// Saves prune their own copies too (once the new file is in place).
TEST_F(SceneHistoryTest, SavesKeepTheFortyNewestCopies) {
    std::vector<std::int64_t> expected;
    for (int i = 0; i <= 42; ++i) {
        if (i > 0) expected.insert(expected.begin(), clock_.now().unix_millis());
        write_scene(kBook, make_scene(R"({"v":)" + std::to_string(i) + "}"));
        clock_.advance_millis(10 * kMinute);
    }
    expected.resize(kSnapshotsKept);
    EXPECT_EQ(ids(), expected);
}

TEST_F(SceneHistoryTest, AFutureCopyHoldsAutomaticCopiesBackButNotTheCommand) {
    write_scene(kBook, make_scene(R"({"v":0})"));
    const std::int64_t future = kStart + 60 * kMinute;
    write_text(snapshot(future), "{}");

    write_scene(kBook, make_scene(R"({"v":1})"));
    EXPECT_EQ(ids(), std::vector<std::int64_t>{future});

    snapshot_scene_now(kBook, "s1");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{future, kStart}));

    clock_.set_unix_millis(future + 10 * kMinute);
    write_scene(kBook, make_scene(R"({"v":2})"));
    EXPECT_EQ(ids().front(), future + 10 * kMinute);
}

TEST_F(SceneHistoryTest, SnapshotNowCopiesBytesThatNeedNotParse) {
    write_text(scene_path(), "not json");
    snapshot_scene_now(kBook, "s1");
    EXPECT_EQ(read_text(snapshot(kStart)), "not json");
}

TEST_F(SceneHistoryTest, SnapshotNowOfAMissingSceneIsAnError) {
    EXPECT_EQ(error_of([] { snapshot_scene_now(BookTest::kBook, "nope"); }), orvik::testing::no_such_file_text());
}

TEST_F(SceneHistoryTest, ListsNewestFirstWithTimesAndWordCounts) {
    write_text(snapshot(1'000), rec::to_pretty(make_scene("{}", 7)));
    write_text(snapshot(2'500), "damaged");
    write_text(snapshot(1'700'000'000'123), rec::to_pretty(make_scene("{}", 42)));

    const std::vector<records::SceneSnapshotInfo> list = list_scene_snapshots(kBook, "s1");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(rec::to_compact(list[0]),
              R"({"id":"1700000000123","savedAt":"2023-11-14T22:13:20.123+00:00","wordCount":42})");
    EXPECT_EQ(rec::to_compact(list[1]), R"({"id":"2500","savedAt":"1970-01-01T00:00:02.500+00:00","wordCount":0})");
    EXPECT_EQ(rec::to_compact(list[2]), R"({"id":"1000","savedAt":"1970-01-01T00:00:01+00:00","wordCount":7})");
}

TEST_F(SceneHistoryTest, ListOfASceneWithoutHistoryIsEmpty) {
    EXPECT_TRUE(list_scene_snapshots(kBook, "s1").empty());
}

TEST_F(SceneHistoryTest, ReadsASnapshotByTheExactNameGiven) {
    write_text(snapshot(5), rec::to_pretty(make_scene(R"({"n":5})")));
    write_text(history() / "+5.json", rec::to_pretty(make_scene(R"({"n":"plus"})")));
    write_text(history() / "005.json", rec::to_pretty(make_scene(R"({"n":"zeros"})")));

    EXPECT_EQ(read_scene_snapshot(kBook, "s1", "5").doc, json::parse(R"({"n":5})"));
    EXPECT_EQ(read_scene_snapshot(kBook, "s1", "+5").doc, json::parse(R"({"n":"plus"})"));
    EXPECT_EQ(read_scene_snapshot(kBook, "s1", "005").doc, json::parse(R"({"n":"zeros"})"));
}

TEST_F(SceneHistoryTest, ReadSnapshotFailures) {
    write_text(snapshot(7), "{}");
    EXPECT_EQ(error_of([] { read_scene_snapshot("..", "s1", "abc"); }), "Invalid snapshot");
    EXPECT_EQ(error_of([] { read_scene_snapshot(BookTest::kBook, "s1", "9223372036854775808"); }),
              "Invalid snapshot");
    EXPECT_EQ(error_of([] { read_scene_snapshot(BookTest::kBook, "s1", "8"); }),
              orvik::testing::no_such_file_text());
    EXPECT_EQ(error_of([] { read_scene_snapshot(BookTest::kBook, "s1", "7"); }),
              "missing field `schemaVersion` at line 1 column 1");
}

TEST(SnapshotId, RecognisesSignedDecimalIntegersOnly) {
    EXPECT_EQ(parse_snapshot_id("0"), 0);
    EXPECT_EQ(parse_snapshot_id("+12"), 12);
    EXPECT_EQ(parse_snapshot_id("-12"), -12);
    EXPECT_EQ(parse_snapshot_id("007"), 7);
    EXPECT_EQ(parse_snapshot_id("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_snapshot_id("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "+", "-", "9223372036854775808", "-9223372036854775809", "1.0", " 1", "1 ",
                            "0x1", "1e3", "١"}) {
        EXPECT_EQ(parse_snapshot_id(bad), std::nullopt) << bad;
    }
}

TEST_F(SceneHistoryTest, NamesThatWouldLeaveTheirFolderGetNoHistory) {
    write_text(book() / "scenes" / "a.b.json", stored_scene(R"({"a":1})"));
    // The automatic copy skips them silently.
    snapshot_before_scene_write(kBook, make_scene(R"({"a":2})", 0, "a.b"), book() / "scenes" / "a.b.json");
    snapshot_before_scene_write("x/../Book.orvikproj", make_scene(R"({"a":2})"), scene_path());
    EXPECT_FALSE(fs::exists(book() / "history"));
    EXPECT_FALSE(fs::exists(root() / "x"));

    for (const char* id : {"a.b", "", "..", "a/b", "ä", "a b"}) {
        EXPECT_EQ(error_of([&] { snapshot_scene_now(kBook, id); }), "Invalid scene id") << id;
        EXPECT_EQ(error_of([&] { list_scene_snapshots(kBook, id); }), "Invalid scene id") << id;
        EXPECT_EQ(error_of([&] { read_scene_snapshot(kBook, id, "1"); }), "Invalid scene id") << id;
    }
    for (const char* folder : {"x/..", "..", "a/b", "a\\b", "", "."}) {
        EXPECT_EQ(error_of([&] { snapshot_scene_now(folder, "s1"); }), "Invalid project path") << folder;
        EXPECT_EQ(error_of([&] { list_scene_snapshots(folder, "s1"); }), "Invalid project path") << folder;
        EXPECT_EQ(error_of([&] { read_scene_snapshot(folder, "s1", "1"); }), "Invalid project path") << folder;
    }
}

}  // namespace scene_history_test
}  // namespace orvik::storage
