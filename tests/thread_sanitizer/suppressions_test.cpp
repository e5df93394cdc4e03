// The project's ThreadSanitizer options and suppressions leave races in our
// own code reported: each planted race (planted/planted_races.cpp) runs in a
// child under the options the suite runs with and must end with a race
// report naming our frames, nothing suppressed. The child is built twice:
// as a program of ours like most (tsan_planted_races), and as one that runs
// system libraries' threads (tsan_planted_races_system_threads, which
// leaves out the accesses of intercepted C library calls:
// scripts/sanitizers/system_library_threads.cpp); each race runs in the
// programs where code like it runs. Built in ThreadSanitizer builds only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/run_process.h"
#include "support/temp_home.h"

namespace {

struct PlantedRace {
    const char* name;
    const char* program;    // the child that plants it
    const char* our_frame;  // a frame of ours the report must name
    const char* report;     // the report's kind
};

void PrintTo(const PlantedRace& race, std::ostream* out) { *out << race.name << " in " << race.program; }

class PlantedRaceTest : public ::testing::TestWithParam<PlantedRace> {};

TEST_P(PlantedRaceTest, IsReportedUnderTheProjectSuppressions) {
    const PlantedRace& race = GetParam();
    // The child inherits the options the suite runs with (scripts/sanitize.sh
    // sets them); they must name the project's suppression file.
    const char* options = std::getenv("TSAN_OPTIONS");
    ASSERT_NE(options, nullptr) << "run with the TSAN_OPTIONS of scripts/sanitize.sh";
    ASSERT_NE(std::string(options).find(ORVIK_SOURCE_DIR "/scripts/sanitizers/tsan.supp"), std::string::npos)
        << "TSAN_OPTIONS=" << options;
    // A suppression that matched is then named on the child's error output.
    orvik::testing::EnvironmentGuard environment;
    environment.set("TSAN_OPTIONS", std::string(options) + ":print_suppressions=1");
    const orvik::testing::ProcessResult child =
        orvik::testing::run_planted_fault(race.program, {race.name});
    EXPECT_NE(child.err.find(std::string("WARNING: ThreadSanitizer: ") + race.report), std::string::npos) << child.err;
    EXPECT_NE(child.err.find(race.our_frame), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("Matched"), std::string::npos) << child.err;  // "Matched N suppressions"
}

INSTANTIATE_TEST_SUITE_P(Races, PlantedRaceTest,
                         ::testing::Values(
                             // The shell's way of posting work to its main loop.
                             PlantedRace{"idle-callback", TSAN_PLANTED_SYSTEM_THREADS, "planted_races.cpp:", "data race"},
                             PlantedRace{"idle-callback", TSAN_PLANTED_RACES, "planted_races.cpp:", "data race"},
                             PlantedRace{"exception", TSAN_PLANTED_SYSTEM_THREADS, "~PlantedError", "data race"},
                             PlantedRace{"exception", TSAN_PLANTED_RACES, "~PlantedError", "data race"},
                             // What the option leaves out where system threads run: reported
                             // in every other program.
                             PlantedRace{"memcpy", TSAN_PLANTED_RACES, "race_with_memcpy", "data race"},
                             PlantedRace{"string", TSAN_PLANTED_RACES, "race_with_string", "data race"},
                             PlantedRace{"string", TSAN_PLANTED_SYSTEM_THREADS, "race_with_string", "data race"},
                             PlantedRace{"delete", TSAN_PLANTED_RACES, "race_with_delete", "heap-use-after-free"}),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (c != '-') name += c;
                             }
                             const bool system = std::string(info.param.program) == TSAN_PLANTED_SYSTEM_THREADS;
                             return name + (system ? "InASystemThreadsProgram" : "");
                         });

}  // namespace
