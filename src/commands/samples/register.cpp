/*
 * Puts three sample builders into the registry it is given, each under its own function name and
 * as RunClass::Sync, so callers reach them by name.
 */
#include "commands/samples/register.h"

#include "commands/samples/sample_books.h"
#include "dispatch/registry.h"

namespace orvik::samples {

using dispatch::RunClass;

void register_sample_commands(dispatch::Registry& registry) {
    registry.add("ensure_sample_project", RunClass::Sync, &ensure_sample_project);
    registry.add("ensure_map_sample_project", RunClass::Sync, &ensure_map_sample_project);
    registry.add("ensure_children_sample_project", RunClass::Sync, &ensure_children_sample_project);
}

}  // namespace orvik::samples
