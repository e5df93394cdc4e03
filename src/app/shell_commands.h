#pragma once
// The commands of the application shell itself: the window placement, the
// city-map download target and the manuscript image import.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::app {

void register_shell_commands(dispatch::Registry& registry);

// Names the book that receives the next city-map downloads, or none.
// Throws orvik::Error("Invalid project path") for a name that is not a
// book folder name; the target is then unchanged.
void set_city_download_target(CityDownloadState& state, const std::optional<std::string>& folder_name);

// Stores the picture as <library root>/<folder>/manuscript/<uuid>.<ext> and
// gives "manuscript/<uuid>.<ext>"; every call writes a new file.
std::string import_manuscript_image_bytes(App& app, const std::string& folder_name, const std::string& extension,
                                          const std::vector<std::uint8_t>& bytes);

}  // namespace orvik::app
