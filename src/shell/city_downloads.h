#pragma once
// Downloads of the main web view: while the front end has named a book with
// set_city_download_target, every download is redirected into that book's
// lore folder under a fresh name, and its successful end is announced to the
// front end with "orvik://city-map-saved". Called on the main thread by the
// web view's download signals; nothing here touches GTK.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/app.h"

namespace orvik::shell {

inline constexpr std::string_view kDefaultCityMapTitle = "City Map";
inline constexpr std::string_view kDefaultCityMapExtension = "png";

// A download is about to be written under `suggested_file_name`. Gives the
// new destination (its folder made when missing) and remembers the
// announcement; none leaves the web view's own destination, when no usable
// target is set or the library root cannot be resolved.
std::optional<std::filesystem::path> redirect_download(app::App& app, std::string_view suggested_file_name);

// A download ended. `path` is where the web view wrote it, when it knows.
// A redirected download that succeeded is announced; one that failed is
// forgotten silently. Other downloads are ignored.
void finish_download(app::App& app, const std::optional<std::filesystem::path>& path, bool succeeded);

}  // namespace orvik::shell
