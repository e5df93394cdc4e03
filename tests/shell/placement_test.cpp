// Where the main window first appears, on made-up monitor lists.
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "config/built_in_config.h"
#include "shell/placement.h"

using namespace orvik;
using shell::plan_window_placement;

namespace {

records::WindowState saved(double x, double y, double w, double h, bool maximized = false) {
    return records::WindowState{x, y, w, h, maximized};
}

const config::WindowEntry& main_entry() {
    static const config::BuiltInConfig config = config::build_built_in_config();
    return *config.find_window("main");
}

// A 1920 x 1080 monitor at scale 1, and to its right a 2880 x 1620 one at
// scale 1.5, both in physical pixels.
const std::vector<app::MonitorArea> kTwoMonitors{{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}};

}  // namespace

TEST(WindowPlacementPlan, NoSavedStateKeepsTheConfiguration) {
    const auto p = plan_window_placement(main_entry(), std::nullopt, std::span(kTwoMonitors), true);
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    EXPECT_FALSE(p.position);
    EXPECT_FALSE(p.center);
    EXPECT_FALSE(p.maximized);
}

TEST(WindowPlacementPlan, SavedStateOnTheMonitorsDecides) {
    struct Case {
        records::WindowState state;
        bool positioned;
    };
    const Case cases[] = {
        {saved(100, 100, 1000, 700), true},
        // The scaled monitor's logical rectangle runs from x 1280 to 3200,
        // y 0 to 1080: (1300, 100) probes at (1380, 120), inside.
        {saved(1300, 100, 1000, 700), true},
        {saved(3000, 1000, 1000, 700), true},   // probe (3080, 1020)
        {saved(3120, 100, 1000, 700), false},   // probe x 3200: on the right edge
        {saved(1000, -20, 1000, 700), false},   // probe y 0: on the top edge
        {saved(3500, 100, 1000, 700), false},   // a monitor since removed
        {saved(-200, 100, 1000, 700), false},   // probe x -120
    };
    for (const Case& c : cases) {
        const auto p = plan_window_placement(main_entry(), c.state, std::span(kTwoMonitors), true);
        EXPECT_EQ(p.width, 1000);
        EXPECT_EQ(p.height, 700);
        ASSERT_EQ(p.position.has_value(), c.positioned) << c.state.x << "," << c.state.y;
        if (c.positioned) {
            EXPECT_EQ(p.position->x, c.state.x);
            EXPECT_EQ(p.position->y, c.state.y);
        }
    }
}

TEST(WindowPlacementPlan, SizeAndMaximizedStandWithoutAPosition) {
    // Monitors that cannot be listed, and a window system without positions.
    auto p = plan_window_placement(main_entry(), saved(100, 100, 1200, 800, true), std::nullopt, true);
    EXPECT_FALSE(p.position);
    EXPECT_EQ(p.width, 1200);
    EXPECT_TRUE(p.maximized);
    p = plan_window_placement(main_entry(), saved(100, 100, 1200, 800), std::span(kTwoMonitors), false);
    EXPECT_FALSE(p.position);
    EXPECT_EQ(p.height, 800);
    p = plan_window_placement(main_entry(), saved(100, 100, 1200, 800), std::span<const app::MonitorArea>(), true);
    EXPECT_FALSE(p.position);
}

TEST(WindowPlacementPlan, ConfiguredPositionAndCentreYieldToASavedPosition) {
    config::WindowEntry entry = main_entry();
    entry.x = 50;
    entry.y = 60;
    entry.center = true;
    auto p = plan_window_placement(entry, std::nullopt, std::span(kTwoMonitors), true);
    ASSERT_TRUE(p.position);
    EXPECT_EQ(p.position->x, 50);
    p = plan_window_placement(entry, saved(400, 300, 900, 700), std::span(kTwoMonitors), true);
    ASSERT_TRUE(p.position);
    EXPECT_EQ(p.position->x, 400);
    EXPECT_FALSE(p.center);
    p = plan_window_placement(entry, std::nullopt, std::span(kTwoMonitors), false);
    EXPECT_FALSE(p.position);
}
