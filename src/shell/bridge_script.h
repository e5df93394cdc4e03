#pragma once
// The page side of the bridge: the script that the main web view runs at
// the start of every top-frame document of our own origin. It defines
// `window.orvik` (docs/bridge.md) and the hand-off of new-window links to
// the link opener.
#include <string>
#include <string_view>

namespace orvik::shell {

// The script with this run's bridge secret in it.
std::string bridge_script(std::string_view token);

// Defines `window.__orvikTest.report(value)` for an automation script: it
// sends the value (as JSON) to the program, which records it and ends.
std::string test_prelude(std::string_view token);

}  // namespace orvik::shell
