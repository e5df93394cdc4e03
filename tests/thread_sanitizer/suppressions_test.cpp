// The project's ThreadSanitizer suppressions leave races in our own code
// reported: each planted race (planted/planted_races.cpp) runs in a child
// under scripts/sanitizers/tsan.supp and must end with a race report naming
// our frames. Built in ThreadSanitizer builds only.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/run_process.h"
#include "support/sanitizer_status.h"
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
    orvik::testing::EnvironmentGuard environment;
    // The project's file alone, whatever the run around this test set.
    environment.set("TSAN_OPTIONS", "suppressions=" ORVIK_SOURCE_DIR "/scripts/sanitizers/tsan.supp:" +
                                        orvik::testing::sanitizer_exit_option());
    const orvik::testing::ProcessResult child =
        orvik::testing::run_planted_fault(TSAN_PLANTED_RACES, {race.name});
    EXPECT_NE(child.err.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find(race.our_frame), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("Matched"), std::string::npos) << child.err;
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
