#pragma once
// The composition root of the commands: the one place that calls each
// command folder's register_<folder>_commands (its register.cpp), for the
// program, the headless tool, the reference generator and the tests.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::app {

void register_all_commands(dispatch::Registry& registry);

}  // namespace orvik::app
