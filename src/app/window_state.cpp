/*
 * Loads, saves and checks the placement of the main window. Loading answers a missing, unreadable,
 * malformed or out-of-range file with an empty optional, while saving throws. Loading checks only
 * the size; whether the position can still be seen is a separate test against the monitors the
 * caller passes.
 */
#include "app/window_state.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/regular_file.h"

namespace orvik::app {

namespace {

constexpr double kProbeRight = 80;
constexpr double kProbeDown = 20;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    return try_read_regular_file(path, error, max_file_bytes(FileKind::Settings));
}

}  // namespace

std::optional<records::WindowState> load_window_state() {
    std::optional<std::filesystem::path> path = window_state_path();
    if (!path) return std::nullopt;
    std::error_code ec;
    // With the error_code overload, a failed status query gives false instead of throwing.
    if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    std::optional<std::string> bytes = read_whole_file(*path);
    if (!bytes) return std::nullopt;
    records::WindowState state;
    try {
        state = rec::from_bytes<records::WindowState>(*bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    // Written as a negated in-range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(state.width >= kMinWindowWidth && state.width <= kMaxWindowWidth)) return std::nullopt;
    if (!(state.height >= kMinWindowHeight && state.height <= kMaxWindowHeight)) return std::nullopt;
    return state;
}

void save_window_state(const records::WindowState& state) {
    std::optional<std::filesystem::path> path = window_state_path();
    if (!path) throw Error("No config folder");
    // Must come before the write, since the atomic writer never makes folders.
    create_application_folder();
    write_file_atomic(*path, rec::to_compact(state));
}

bool position_on_screen(const records::WindowState& state, std::span<const MonitorArea> monitors) {
    const double probe_x = state.x + kProbeRight;
    const double probe_y = state.y + kProbeDown;
    for (const MonitorArea& m : monitors) {
        // Physical pixels become logical ones: x 3840 at scale 2 gives left 1920, so a saved x of
        // 1840 (probe 1920) fails and 1841 passes.
        const double left = m.x / m.scale;
        const double top = m.y / m.scale;
        const double right = left + m.width / m.scale;
        const double bottom = top + m.height / m.scale;
        if (left < probe_x && probe_x < right && top < probe_y && probe_y < bottom) return true;
    }
    return false;
}

}  // namespace orvik::app
