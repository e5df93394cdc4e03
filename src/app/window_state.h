#pragma once
// The main window's saved placement: "window-state.json" in the application
// folder, one line of compact JSON written only when the front end asks
// (save_window_state) and read once at start-up.
#include <optional>
#include <span>

#include "records/shell_records.h"

namespace orvik::app {

// Accepted sizes, both ends included.
inline constexpr double kMinWindowWidth = 600;
inline constexpr double kMaxWindowWidth = 10000;
inline constexpr double kMinWindowHeight = 400;
inline constexpr double kMaxWindowHeight = 10000;

// The saved placement; none when the application folder cannot be resolved,
// the file is missing or unreadable, is not a WindowState (every key once,
// nothing but white space after it), or its size is out of range. The file
// is never changed here.
std::optional<records::WindowState> load_window_state();

// Writes the placement as the whole file, through the atomic writer, making
// the application folder when missing. Throws orvik::Error: "No config
// folder", or the file system's error text.
void save_window_state(const records::WindowState& state);

// A monitor as the window system reports it: position and size in physical
// pixels, and its scale factor.
struct MonitorArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
};

// True when the point 80 px right of and 20 px below the saved top-left
// corner lies strictly inside one monitor's logical rectangle.
bool position_on_screen(const records::WindowState& state, std::span<const MonitorArea> monitors);

}  // namespace orvik::app
