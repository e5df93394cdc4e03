// Joining or leaving a series that stops part-way, by a full disk or a kill
// at one chosen step, and is then asked again: every record stays whole and
// in view in its book at every step.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/series/membership.h"
#include "library_fixture.h"
#include "records/series.h"
#include "series_fixture.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace orvik::series {
namespace {

using records::SeriesLinks;
using records::SeriesRequest;
using testing::BookMeta;
using testing::FileCall;
using testing::FileFault;
using testing::read_json;
using testing::read_text;
using testing::saga_request;
using testing::write_text;

// A character record of 2,148 bytes.
std::string long_record(const std::string& name) {
    std::string record = R"({"id":"x","name":")" + name + R"(","notes":")";
    record += std::string(2148 - record.size() - 2, 'n');
    return record + "\"}";
}

enum class Stop { OutOfSpace, Killed };

struct InterruptedCase {
    const char* label;
    bool leaving;          // else joining
    const char* step;      // the path part of the call that stops
    Stop stop;
    FileCall call = FileCall::Write;
    int nth = 1;
    // What the library's file system lacks.
    testing::MissingFeatures missing = {};
};

void PrintTo(const InterruptedCase& c, std::ostream* out) { *out << c.label; }

class SeriesInterruptedTest : public testing::LibraryTest, public ::testing::WithParamInterface<InterruptedCase> {
protected:
    fs::path book() const { return root() / "B.orvikproj"; }
    fs::path series_kind(const std::string& kind) const { return root() / "_series" / "saga" / kind; }

    // The folder the book shows for the kind: the series' while the manifest
    // says it shares the kind, else its own.
    fs::path shown_folder(const std::string& kind) const {
        const json::Value manifest = read_json(book() / "manifest.json");
        const json::Value* series = manifest.find("series");
        if (series != nullptr && series->is_object()) {
            const json::Value* flag = series->find("links")->find(kind);
            if (flag != nullptr && flag->as_bool()) return series_kind(kind);
        }
        return book() / kind;
    }

    void expect_shown(const std::string& kind, const std::string& file, const std::string& bytes) const {
        const fs::path shown = shown_folder(kind) / file;
        const std::string held = read_text(shown);
        EXPECT_TRUE(held == bytes) << shown << (fs::exists(shown) ? " holds " + std::to_string(held.size()) + " bytes"
                                                                   : std::string(" is missing"));
    }

    std::optional<SeriesRequest> request() const {
        if (GetParam().leaving) return std::nullopt;
        return saga_request(SeriesLinks{true, true, false});
    }

    void run_stopped() const {
        const InterruptedCase& c = GetParam();
        if (c.stop == Stop::OutOfSpace) {
            const FileFault fault(c.call, c.step, c.nth, ENOSPC);
            EXPECT_NE(testing::error_of([&] { apply_book_series(root(), "B.orvikproj", request()); }), "");
            EXPECT_TRUE(fault.struck());
        } else {
            EXPECT_EXIT(
                {
                    const FileFault fault = FileFault::kill(c.call, c.step, c.nth);
                    apply_book_series(root(), "B.orvikproj", request());
                },
                ::testing::ExitedWithCode(testing::kKilledExitCode), "");
        }
    }
};

TEST_P(SeriesInterruptedTest, EveryRecordStaysWholeAndInViewAndTheRetryCompletes) {
    write_text(root() / "_series" / "saga" / "series.json", R"({"id":"saga","name":"Saga"})");
    const std::string character = long_record("Mira");
    const std::string lore = long_record("Aldenmoor");
    if (GetParam().leaving) {
        add_book("B.orvikproj",
                 BookMeta{.id = "b", .more_members = R"("series":{"seriesId":"saga","number":1,)"
                                                     R"("links":{"characters":true,"lore":true}})"});
        write_text(series_kind("characters") / "c0.json", character);
        write_text(series_kind("lore") / "l0.json", lore);
    } else {
        add_book("B.orvikproj", BookMeta{.id = "b"});
        write_text(book() / "characters" / "c0.json", character);
        write_text(book() / "lore" / "l0.json", lore);
    }

    const testing::LimitedFileSystem file_system(GetParam().missing, root().string());
    run_stopped();
    expect_shown("characters", "c0.json", character);
    expect_shown("lore", "l0.json", lore);

    const records::SeriesUpdateResult result = apply_book_series(root(), "B.orvikproj", request());
    EXPECT_EQ(result.manifest.series.has_value(), !GetParam().leaving);
    expect_shown("characters", "c0.json", character);
    expect_shown("lore", "l0.json", lore);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SeriesInterruptedTest,
    ::testing::Values(
        InterruptedCase{"JoinOutOfSpaceAtTheFirstCopy", false, "_series/saga/characters", Stop::OutOfSpace},
        InterruptedCase{"JoinKilledAtTheFirstCopy", false, "_series/saga/characters", Stop::Killed},
        InterruptedCase{"JoinOutOfSpaceAtTheSecondKind", false, "_series/saga/lore", Stop::OutOfSpace},
        InterruptedCase{"JoinOutOfSpaceAtTheManifest", false, "manifest.json", Stop::OutOfSpace},
        InterruptedCase{"JoinKilledAtTheManifest", false, "manifest.json", Stop::Killed},
        InterruptedCase{"LeaveOutOfSpaceAtTheFirstCopy", true, "B.orvikproj/characters", Stop::OutOfSpace},
        InterruptedCase{"LeaveKilledAtTheFirstCopy", true, "B.orvikproj/characters", Stop::Killed},
        InterruptedCase{"LeaveKilledAtTheManifest", true, "manifest.json", Stop::Killed},
        // Without rename flags or hard links a copy is put at its name in two steps (an empty
        // file made there, then the rename over it); the first rename call has the flag.
        InterruptedCase{"JoinKilledBetweenTheTwoStepsOfACopy", false, "c0.json", Stop::Killed, FileCall::Rename, 2,
                        testing::kBareFileSystem},
        InterruptedCase{"LeaveKilledBetweenTheTwoStepsOfACopy", true, "c0.json", Stop::Killed, FileCall::Rename, 2,
                        testing::kBareFileSystem}),
    [](const ::testing::TestParamInfo<InterruptedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvik::series
