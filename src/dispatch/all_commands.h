#pragma once
// The one place where every subsystem adds its command rows.
namespace orvik::dispatch {

class Registry;

void register_all_commands(Registry& registry);

}  // namespace orvik::dispatch
