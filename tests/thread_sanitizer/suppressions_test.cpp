// The project's ThreadSanitizer options and suppressions leave races in our
// own code reported: each planted race (planted/planted_races.cpp) runs in a
// child under the options the suite runs with and must end with a race
// report naming our frames, nothing suppressed. Built in ThreadSanitizer
// builds only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/run_process.h"
#include "support/temp_home.h"

namespace {

struct PlantedRace {
    const char* name;
    const char* our_frame;  // a frame of ours the report must name
};

void PrintTo(const PlantedRace& race, std::ostream* out) { *out << race.name; }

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
        orvik::testing::run_planted_fault(TSAN_PLANTED_RACES, {race.name});
    EXPECT_NE(child.err.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find(race.our_frame), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("Matched"), std::string::npos) << child.err;  // "Matched N suppressions"
}

INSTANTIATE_TEST_SUITE_P(Races, PlantedRaceTest,
                         ::testing::Values(PlantedRace{"idle-callback", "planted_races.cpp:"},
                                           PlantedRace{"exception", "~PlantedError"}),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (c != '-') name += c;
                             }
                             return name;
                         });

}  // namespace
