#pragma once
// Starts the built desktop program under a virtual display (xvfb-run -a when
// no DISPLAY is set) with an automation script, and collects what the script
// reported. The run is waited for until the program ends, however long a
// busy machine makes it take; one that hangs is killed at the hang limit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace orvik::testing {

struct DesktopRun {
    int exit_status = -1;  // -1: killed at the hang limit, or did not exit normally
    bool timed_out = false;
    std::string out;
    std::string err;
    std::optional<std::string> report;  // the JSON the script reported, as text
};

// True when the program can be shown: a DISPLAY, or xvfb-run on the PATH.
bool desktop_available();

// <build>/orvik-author.
std::string desktop_program_path();

// What runs beside the program: commands started in order, in its display
// (and bus), before it starts; each must return for the next to start.
struct DesktopCompanions {
    std::vector<std::vector<std::string>> commands;
    // The program and the companions get a session bus of their own
    // (dbus-run-session).
    bool private_session_bus = false;
    // Variables set for the program ("NAME=VALUE"), test settings among them.
    std::vector<std::string> environment;
};

// Runs the program with the current environment (the test's temporary home)
// and the script; the picture of the web view goes to `snapshot` when set.
DesktopRun run_desktop(const std::filesystem::path& script, const std::filesystem::path& work_folder,
                       const std::optional<std::filesystem::path>& snapshot = std::nullopt,
                       const DesktopCompanions& companions = {});

// The program at `program` instead of the build's.
DesktopRun run_desktop_program(const std::string& program, const std::filesystem::path& script,
                               const std::filesystem::path& work_folder,
                               const DesktopCompanions& companions = {});

}  // namespace orvik::testing
