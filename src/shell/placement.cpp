/*
 * Copies the configured placement, then lays the saved state over it where there is one.
 */
#include "shell/placement.h"

namespace orvik::shell {

WindowPlacement plan_window_placement(const config::WindowEntry& entry,
                                      const std::optional<records::WindowState>& saved,
                                      std::optional<std::span<const app::MonitorArea>> monitors,
                                      bool positions_supported) {
    WindowPlacement placement;
    placement.width = entry.width;
    placement.height = entry.height;
    placement.center = entry.center;
    placement.maximized = entry.maximized;
    if (positions_supported && entry.x && entry.y) placement.position = config::LogicalPosition{*entry.x, *entry.y};

    if (saved) {
        placement.width = saved->width;
        placement.height = saved->height;
        if (positions_supported && monitors && app::position_on_screen(*saved, *monitors)) {
            placement.position = config::LogicalPosition{saved->x, saved->y};
            // Centering would compete with the restored position, so it is turned off.
            placement.center = false;
        }
        // A saved false leaves the configured value alone: configured true and saved false still
        // start maximized.
        if (saved->maximized) placement.maximized = true;
    }
    return placement;
}

}  // namespace orvik::shell
