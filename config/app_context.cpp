#include "config/app_context.h"

#include <utility>

namespace orvik::config {

namespace {

// The program carries no icon resource on this platform: windows show the
// icon that the desktop associates with the program.
std::optional<WindowIcon> load_default_window_icon() { return std::nullopt; }

}  // namespace

AppContext build_app_context(EmbeddedAssetRecord assets) {
    BuiltInConfig config = build_built_in_config();
    AssetSource asset_source(assets);
    std::optional<WindowIcon> icon = load_default_window_icon();
    PackageInfo package_info = build_package_info();
    PermissionCatalogue catalogue = build_permission_catalogue();
    ResolvedPermissions resolved = resolve_front_end_permissions(catalogue);
    PermissionAuthority authority(std::move(catalogue), std::move(resolved));
    return AppContext{std::move(config), std::move(package_info), std::move(icon), std::move(authority),
                      std::move(asset_source)};
}

AppContext build_app_context_on_thread(EmbeddedAssetRecord assets) { return build_app_context(assets); }

}  // namespace orvik::config
