#pragma once
// Where the main window first appears: the configuration's settings, with
// the placement that the front end last saved laid over them. Pure, so that
// it can be tested against made-up monitor lists.
#include <optional>
#include <span>

#include "app/window_state.h"
#include "config/built_in_config.h"
#include "records/shell_records.h"

namespace orvik::shell {

struct WindowPlacement {
    double width = 0;   // inner size, logical pixels
    double height = 0;
    std::optional<config::LogicalPosition> position;  // none: the window system places it
    bool center = false;
    bool maximized = false;
};

// `monitors` is none when they cannot be listed; `positions_supported` is
// false where windows cannot be placed (Wayland). A saved state sets the
// size and the maximized flag, and the position when it lies on a monitor.
WindowPlacement plan_window_placement(const config::WindowEntry& entry,
                                      const std::optional<records::WindowState>& saved,
                                      std::optional<std::span<const app::MonitorArea>> monitors,
                                      bool positions_supported);

}  // namespace orvik::shell
