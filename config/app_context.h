#pragma once
// The application context: everything about the program that is fixed when it
// is built, handed to the shell as one value at start-up and kept by it for
// the whole run.
#include <cstdint>
#include <optional>
#include <vector>

#include "config/asset_source.h"
#include "config/asset_table.h"
#include "config/built_in_config.h"
#include "config/permissions.h"

namespace orvik::config {

// An image of RGBA pixels, four bytes a pixel, row by row.
struct WindowIcon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    BuiltInConfig config;
    PackageInfo package_info;
    std::optional<WindowIcon> default_window_icon;  // none: the desktop's own icon is used
    PermissionAuthority permissions;
    AssetSource assets;
};

// Builds the context from the constants and the record of the embedded
// files. It reads no file and no network. An internal error (a built-in text
// that does not parse) throws std::logic_error.
AppContext build_app_context(EmbeddedAssetRecord assets);

// What the start-up calls on its context thread: the same context as
// build_app_context for the same record.
AppContext build_app_context_on_thread(EmbeddedAssetRecord assets);

}  // namespace orvik::config
