#pragma once
// The program's configuration, fixed when the program is built: identity and
// version, the one window "main", build and bundle settings and the updater's
// settings. Nothing here is read from a file at run time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/semver.h"
#include "json/value.h"

namespace orvik::config {

// The product's name and version, kept in config/product.cpp, where the
// build reads them too (cmake/product.cmake): a version bump recompiles that
// one file.
extern const std::string_view kProductName;
extern const std::string_view kVersionText;
inline constexpr std::string_view kIdentifier = "com.pelmo.orvik-author";
inline constexpr std::string_view kPackageName = "orvik-author";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUpdaterPluginName = "updater";
// Appended to the cloud service's base address; the updater fills in the
// placeholders when it checks for an update.
inline constexpr std::string_view kUpdateEndpointPath = "/v1/update/{{target}}-{{arch}}/{{current_version}}";

// Settings of the build (CMake cache variables of the same names):
// ORVIK_CLOUD_BASE_URL, the cloud service's built-in base address, which the
// cloud client uses when MORVANE_CLOUD_URL is not set; ORVIK_UPDATER_PUBKEY,
// the base64 form of a minisign public-key file (empty when the build has
// none), which the configuration carries as the updater's "pubkey"; nothing
// is downloaded or verified with it, since the updater only checks.
std::string_view built_in_cloud_base_url();
std::string_view built_in_updater_pubkey();

// An absolute URL of the simple form scheme://host[:port]/path.
struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path = "/";

    std::string to_string() const;
    friend bool operator==(const Url&, const Url&) = default;
};
std::optional<Url> parse_url(std::string_view text);

// A window's page: one of the application's own pages (a path below its own
// origin) or an external address.
struct WindowUrl {
    enum class Kind : std::uint8_t { App, External };
    Kind kind = Kind::App;
    std::string value = "index.html";
};

enum class Theme : std::uint8_t { Light, Dark };
enum class TitleBarStyle : std::uint8_t { Visible, Transparent, Overlay };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};
// "preventOverflow": either a flag or a margin kept free at the screen edges.
using PreventOverflow = std::variant<bool, LogicalSize>;

// The settings of one window. The member initialisers are the shell's
// defaults; the keys of the configuration are given beside each member.
struct WindowEntry {
    std::string label = "main";                                   // "label"
    bool create = true;                                           // "create"
    WindowUrl url;                                                // "url"
    std::optional<std::string> user_agent;                        // "userAgent"
    bool drag_drop_enabled = true;                                // "dragDropEnabled"
    bool center = false;                                          // "center"
    std::optional<double> x;                                      // "x"
    std::optional<double> y;                                      // "y"
    double width = 800.0;                                         // "width"
    double height = 600.0;                                        // "height"
    std::optional<double> min_width;                              // "minWidth"
    std::optional<double> min_height;                             // "minHeight"
    std::optional<double> max_width;                              // "maxWidth"
    std::optional<double> max_height;                             // "maxHeight"
    std::optional<PreventOverflow> prevent_overflow;              // "preventOverflow"
    bool resizable = true;                                        // "resizable"
    bool maximizable = true;                                      // "maximizable"
    bool minimizable = true;                                      // "minimizable"
    bool closable = true;                                         // "closable"
    std::string title = "Orvik Author";                           // "title"
    bool fullscreen = false;                                      // "fullscreen"
    bool focus = true;                                            // "focus"
    bool focusable = true;                                        // "focusable"
    bool transparent = false;                                     // "transparent"
    bool maximized = false;                                       // "maximized"
    bool visible = true;                                          // "visible"
    bool decorations = true;                                      // "decorations"
    bool always_on_bottom = false;                                // "alwaysOnBottom"
    bool always_on_top = false;                                   // "alwaysOnTop"
    bool visible_on_all_workspaces = false;                       // "visibleOnAllWorkspaces"
    bool content_protected = false;                               // "contentProtected"
    bool skip_taskbar = false;                                    // "skipTaskbar"
    std::optional<std::string> window_classname;                  // "windowClassname"
    bool no_redirection_bitmap = false;                           // "noRedirectionBitmap"
    std::optional<Theme> theme;                                   // "theme"
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;       // "titleBarStyle"
    std::optional<LogicalPosition> traffic_light_position;        // "trafficLightPosition"
    bool hidden_title = false;                                    // "hiddenTitle"
    bool accept_first_mouse = false;                              // "acceptFirstMouse"
    std::optional<std::string> tabbing_identifier;                // "tabbingIdentifier"
    std::optional<std::string> additional_browser_args;           // "additionalBrowserArgs"
    bool shadow = true;                                           // "shadow"
    std::optional<json::Value> window_effects;                    // "windowEffects"
    bool incognito = false;                                       // "incognito"
    std::optional<std::string> parent;                            // "parent"
    std::optional<Url> proxy_url;                                 // "proxyUrl"
    bool zoom_hotkeys_enabled = false;                            // "zoomHotkeysEnabled"
    bool browser_extensions_enabled = false;                      // "browserExtensionsEnabled"
    bool use_https_scheme = false;                                // "useHttpsScheme"
    std::optional<bool> devtools;                                 // "devtools"
    std::optional<Rgba> background_color;                         // "backgroundColor"
    std::optional<BackgroundThrottling> background_throttling;    // "backgroundThrottling"
    bool javascript_disabled = false;                             // "javascriptDisabled"
    bool allow_link_preview = true;                               // "allowLinkPreview"
    bool disable_input_accessory_view = false;                    // "disableInputAccessoryView"
    std::optional<std::string> data_directory;                    // "dataDirectory"
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // "dataStoreIdentifier"
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;    // "scrollBarStyle"
    bool limit_navigations_to_app_bound_domains = false;          // "limitNavigationsToAppBoundDomains"
    std::optional<std::string> activity_name;                     // "activityName"
    std::optional<std::string> created_by_activity_name;          // "createdByActivityName"
    std::optional<std::string> requested_by_scene_identifier;     // "requestedBySceneIdentifier"
    bool general_autofill_enabled = true;                         // "generalAutofillEnabled"
};

struct BuildSettings {
    Url dev_url;                // the development server
    std::string frontend_dist;  // the front end's build folder, relative
};

struct BundleSettings {
    std::vector<std::string> icons;
};

struct AppSettings {
    std::vector<WindowEntry> windows;
    std::optional<std::string> csp;  // none: the shell puts no policy on pages
};

struct BuiltInConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    json::Object plugins;  // service name -> its settings

    const WindowEntry* find_window(std::string_view label) const;
    const json::Value* plugin(std::string_view name) const;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Build the records from the constants. A built-in text that does not parse
// throws std::logic_error (an internal error: it cannot happen with the
// constants as they are).
BuiltInConfig build_built_in_config();
PackageInfo build_package_info();

}  // namespace orvik::config
