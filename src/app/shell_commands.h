#pragma once
// The commands of the application shell itself: the window placement, the
// city-map download target (the manuscript image import lives with the
// other book pictures, commands/images).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/city_download_state.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::app {

void register_shell_commands(dispatch::Registry& registry);

// Names the book that receives the next city-map downloads, or none.
// Throws orvik::Error("Invalid project path") for a name that is not a
// book folder name; the target is then unchanged.
void set_city_download_target(CityDownloadState& state, const std::optional<std::string>& folder_name);

}  // namespace orvik::app
