#pragma once
// The command rows of map documents and painted raster layers.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::maps {

void register_map_commands(dispatch::Registry& registry);

}  // namespace orvik::maps
