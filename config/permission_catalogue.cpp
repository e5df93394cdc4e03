/*
 * Builds the permission manifests of the shell's command namespaces from constant word tables.
 * build_permission_catalogue walks kNamespaces and has build_manifest turn each row into a default
 * set and an allow and a deny permission for each command; dialog, fs and opener then get extras.
 * Sets refer to their members by identifier text alone, so the spellings in the tables must match
 * what permission_id and the builders produce. Commands are written with underscores, identifiers
 * with hyphens. namespace_commands reads the same rows, so the command lists and the catalogue
 * stay in step.
 */
#include "config/permission_catalogue.h"

#include <array>
#include <utility>

namespace orvik::config {

namespace {

using Words = std::span<const std::string_view>;

// ---- Commands of each namespace, in byte order -----------------------------

constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand, "version"};

// A command added to a list like this one gets its allow and deny permissions from build_manifest
// without further work, but it joins the default set only when its "allow-" identifier is also
// added to the matching default list.
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};

constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};

// The window namespace has a "close" too; the two do not collide because each namespace has a
// manifest of its own.
constexpr std::string_view kResourcesCommands[] = {"close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};

// "ask" and "confirm" are absent because they are not commands; build_manifest adds permissions
// for them that name "message".
constexpr std::string_view kDialogCommands[] = {"message", "open", "save"};

// The two security-scoped-resource commands are in none of the groups of kFsGroups, so read-all
// and write-all do not cover them; only their own permissions name them.
constexpr std::string_view kFsCommands[] = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
    "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
    "seek", "size", "start_accessing_security_scoped_resource", "stat",
    "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write", "write_file",
    "write_text_file"};

constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};

// ---- Default sets, members in stored order ---------------------------------

constexpr std::string_view kCoreDefault[] = {
    "core:path:default", "core:event:default", "core:window:default",
    "core:webview:default", "core:app:default", "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default"};

// Covers half of kAppCommands. Commands such as exit, app_hide, set_app_theme and
// remove_data_store are left out and have to be named separately.
constexpr std::string_view kAppDefault[] = {
    "allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"};

// Members are identifiers within the same namespace and so carry no prefix, unlike those of
// kCoreDefault, which name the default sets of other namespaces in full.
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                              "allow-size"};

// Names all 22 menu commands, in a different order from kMenuCommands; the order here is the one
// that ends up in the default set.
constexpr std::string_view kMenuDefault[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon"};

constexpr std::string_view kPathDefault[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                             "allow-join", "allow-dirname", "allow-extname",
                                             "allow-basename", "allow-is-absolute"};

constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTrayDefault[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"};

// Only queries and the developer-tools toggle are named; creating, closing, moving and resizing a
// webview are not part of the default.
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size", "allow-internal-toggle-devtools"};

// Apart from internal-toggle-maximize these ask for state and change nothing. Commands such as
// close, create, show and the "set_" family need their own permissions.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize"};

// allow-ask and allow-confirm would add no command here, since both name "message", which
// allow-message already covers.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};

// A default set may mix kinds: the first two members are permissions from kFsGroups, while
// "deny-default" is itself a set, which add_fs_extras inserts at its end.
constexpr std::string_view kFsDefault[] = {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                                           "deny-default"};

// open_path is not part of the default. The last member allows no command; it carries the URL
// patterns of kOpenerDefaultUrls as a scope.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

// This grants "exit" of the process namespace; the app namespace has its own "exit", which its
// default leaves out.
constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// One row of kNamespaces. The views point at the constant arrays above, so copying a row or
// handing out its commands copies no text.
struct NamespaceTable {
    std::string_view name;
    // May be empty, as for "core", which has no commands of its own and only bundles the defaults
    // of its sub-namespaces.
    Words commands;
    Words default_members;
};

// In the order in which the catalogue is built (which is also byte order).
constexpr NamespaceTable kNamespaces[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"dialog", kDialogCommands, kDialogDefault},
    {"fs", kFsCommands, kFsDefault},
    {"opener", kOpenerCommands, kOpenerDefault},
    {"process", kProcessCommands, kProcessDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

// ---- The file-system namespace's extra permissions -------------------------

struct CommandGroup {
    // Used as it stands, without permission_id, so it must already be in hyphenated form.
    std::string_view identifier;
    Words commands;
};

// read_text_file_lines is paired with read_text_file_lines_next wherever it appears in these
// groups. "size" is not listed here; kReadMeta is the one group that has it.
constexpr std::string_view kReadAll[] = {"read_dir", "read_file", "read", "open", "read_text_file",
                                         "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                                         "lstat", "fstat", "exists", "watch", "unwatch"};
constexpr std::string_view kReadDirs[] = {"read_dir", "stat", "lstat", "fstat", "exists"};
// kReadAll without read_dir, watch and unwatch, so it covers files but neither the listing of
// folders nor change notices.
constexpr std::string_view kReadFiles[] = {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                           "read_text_file_lines_next", "seek", "stat", "lstat", "fstat",
                                           "exists"};
constexpr std::string_view kReadMeta[] = {"read_dir", "stat", "lstat", "fstat", "exists", "size"};
constexpr std::string_view kWriteAll[] = {"mkdir", "create", "copy_file", "remove", "rename",
                                          "truncate", "ftruncate", "write", "write_file", "write_text_file"};
// kWriteAll without mkdir. Neither write group includes "open"; the wider allow-write-file
// permission below adds that for itself.
constexpr std::string_view kWriteFiles[] = {"create", "copy_file", "remove", "rename", "truncate",
                                            "ftruncate", "write", "write_file", "write_text_file"};
// These two end with the name of a scope permission; no command bears it, so
// the entry allows nothing further.
constexpr std::string_view kCreateAppSpecificDirs[] = {"mkdir", "scope-app-index"};
constexpr std::string_view kReadAppSpecificDirsRecursive[] = {
    "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
    "scope-app-recursive"};

// None of these identifiers starts with "allow-" or "deny-", so they cannot replace a permission
// made from a single command.
constexpr CommandGroup kFsGroups[] = {
    {"read-all", kReadAll},
    {"read-dirs", kReadDirs},
    {"read-files", kReadFiles},
    {"read-meta", kReadMeta},
    {"write-all", kWriteAll},
    {"write-files", kWriteFiles},
    {"create-app-specific-dirs", kCreateAppSpecificDirs},
    {"read-app-specific-dirs-recursive", kReadAppSpecificDirsRecursive},
};

// Own-command permissions that allow more than their own command.
constexpr std::string_view kReadTextFileLines[] = {"read_text_file_lines", "read_text_file_lines_next"};
constexpr std::string_view kWriteFile[] = {"write_file", "open", "write"};
// These identifiers are the same as the ones build_manifest derives from the commands, so
// inserting them replaces the narrower permission: allow-write-file ends up with write_file, open
// and write. The matching deny permissions still name just the one command.
constexpr CommandGroup kFsWiderAllows[] = {
    {"allow-read-text-file-lines", kReadTextFileLines},
    {"allow-write-file", kWriteFile},
};

// Entries with neither commands nor a scope. They exist as names: the set "deny-default" lists two
// of them and would otherwise refer to identifiers that are not in the manifest.
constexpr std::string_view kFsEmptyPermissions[] = {"scope", "deny-webview-data-linux", "deny-webview-data-windows"};

// Each variable yields three scope permissions and six sets. With the extra "app" group that makes
// 25 folder names, hence 75 scopes and 150 sets. An entry must begin with "$", which
// directory_name cuts off unchecked, and must not be "$APP", whose name would overwrite the
// combined group.
constexpr std::string_view kPathVariables[] = {
    "$APPCACHE", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPLOG", "$AUDIO", "$CACHE", "$CONFIG",
    "$DATA", "$DESKTOP", "$DOCUMENT", "$DOWNLOAD", "$EXE", "$FONT", "$HOME", "$LOCALDATA",
    "$LOG", "$PICTURE", "$PUBLIC", "$RESOURCE", "$RUNTIME", "$TEMP", "$TEMPLATE", "$VIDEO"};

// The application folders that "app" stands for, in this (not alphabetical) order.
constexpr std::string_view kAppFolders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};

// Each pattern becomes its own {"url": pattern} object in allow-default-urls; schemes outside this
// list, such as file, are not covered.
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// ---- Building ---------------------------------------------------------------

std::vector<std::string> to_strings(Words words) { return {words.begin(), words.end()}; }

// Leaves deny_commands and the scope unset, so the result speaks only about the commands given.
Permission allowing(std::string identifier, std::vector<std::string> commands) {
    Permission p;
    p.identifier = std::move(identifier);
    p.allow_commands = std::move(commands);
    return p;
}

Permission denying(std::string identifier, std::vector<std::string> commands) {
    Permission p;
    p.identifier = std::move(identifier);
    p.deny_commands = std::move(commands);
    return p;
}

Permission scoped(std::string identifier, std::string_view key, const std::vector<std::string>& values) {
    Permission p;
    p.identifier = std::move(identifier);
    p.scope_allow.emplace();
    for (const auto& v : values) p.scope_allow->push_back(json::Value::object({{std::string(key), v}}));
    return p;
}

void insert(NamespaceManifest& m, Permission p) {
    // The identifier serves as map key and also stays inside the permission, so it is copied
    // before p is moved. A later permission replaces an earlier one with the same identifier,
    // which kFsWiderAllows depends on.
    auto id = p.identifier;
    m.permissions.insert_or_assign(std::move(id), std::move(p));
}

// Overwrites a set of the same name. Members are stored as plain text and are not looked up, so
// they may name entries that are inserted later.
void insert_set(NamespaceManifest& m, std::string identifier, std::vector<std::string> members) {
    m.permission_sets.insert_or_assign(identifier, PermissionSet{identifier, "", std::move(members)});
}

// "$DESKTOP" -> "desktop".
std::string directory_name(std::string_view variable) {
    // Only ASCII letters are lowered, whatever the locale. The variable must not be empty, or
    // substr(1) throws.
    std::string name;
    for (char c : variable.substr(1)) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

// Has to run after the command loop of build_manifest: the wider permissions replace entries made
// there, and in the opposite order the loop would put the narrow ones back.
void add_fs_extras(NamespaceManifest& m) {
    for (const auto& g : kFsWiderAllows) insert(m, allowing(std::string(g.identifier), to_strings(g.commands)));
    for (const auto& g : kFsGroups) insert(m, allowing(std::string(g.identifier), to_strings(g.commands)));
    for (auto id : kFsEmptyPermissions) {
        Permission p;
        p.identifier = std::string(id);
        insert(m, std::move(p));
    }

    // Scope permissions and sets, one group for each folder name.
    auto add_folder = [&](const std::string& dir, Words variables) {
        std::vector<std::string> direct, index, recursive;
        for (auto v : variables) {
            direct.emplace_back(v);
            direct.push_back(std::string(v) + "/*");
            index.emplace_back(v);
            recursive.emplace_back(v);
            recursive.push_back(std::string(v) + "/**");
        }
        insert(m, scoped("scope-" + dir, "path", direct));
        insert(m, scoped("scope-" + dir + "-index", "path", index));
        insert(m, scoped("scope-" + dir + "-recursive", "path", recursive));
        // Each set joins one command group with one scope. The plain meta set takes the narrow
        // index scope, whereas plain read and write take the direct one: allow-desktop-read is
        // read-all with scope-desktop.
        insert_set(m, "allow-" + dir + "-meta", {"read-meta", "scope-" + dir + "-index"});
        insert_set(m, "allow-" + dir + "-meta-recursive", {"read-meta", "scope-" + dir + "-recursive"});
        insert_set(m, "allow-" + dir + "-read", {"read-all", "scope-" + dir});
        insert_set(m, "allow-" + dir + "-read-recursive", {"read-all", "scope-" + dir + "-recursive"});
        insert_set(m, "allow-" + dir + "-write", {"write-all", "scope-" + dir});
        insert_set(m, "allow-" + dir + "-write-recursive", {"write-all", "scope-" + dir + "-recursive"});
    };
    // One name for five folders at once; each of them also gets its own group from the loop below,
    // such as scope-appdata.
    add_folder("app", kAppFolders);
    // The one-element span points at the loop's own copy, which is enough because add_folder
    // copies the text into strings before it returns.
    for (auto v : kPathVariables) add_folder(directory_name(v), Words(&v, 1));
    insert_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
}

NamespaceManifest build_manifest(const NamespaceTable& table) {
    NamespaceManifest m;
    // Kept apart from the named sets, so a lookup in permission_sets does not find "default". For
    // "core" this is all the manifest contains.
    m.default_set = PermissionSet{"default", "", to_strings(table.default_members)};
    for (auto command : table.commands) {
        // get_by_id becomes allow-get-by-id and deny-get-by-id, while the command inside both
        // keeps its underscores.
        insert(m, allowing(permission_id("allow-", command), {std::string(command)}));
        insert(m, denying(permission_id("deny-", command), {std::string(command)}));
    }
    if (table.name == "dialog") {
        // "ask" and "confirm" are message dialogs; there are no such commands.
        for (std::string_view kind : {"ask", "confirm"}) {
            insert(m, allowing("allow-" + std::string(kind), {"message"}));
            // The command is shared, so deny-ask and deny-confirm name "message" itself and not
            // just that one kind of dialog.
            insert(m, denying("deny-" + std::string(kind), {"message"}));
        }
    } else if (table.name == "fs") {
        add_fs_extras(m);
    } else if (table.name == "opener") {
        // A scope without commands: opening a URL still takes allow-open-url, and the default set
        // names both.
        insert(m, scoped("allow-default-urls", "url", to_strings(kOpenerDefaultUrls)));
    }
    return m;
}

}  // namespace

// The name must match a row exactly, case included. An unknown namespace and "core" both give an
// empty span, so an empty answer does not prove that a namespace is missing. The data is static,
// so the span stays valid after the call.
std::span<const std::string_view> namespace_commands(std::string_view ns) {
    for (const auto& table : kNamespaces) {
        if (table.name == ns) return table.commands;
    }
    return {};
}

// Replaces underscores in the command only and leaves the prefix as given: "deny-" with "set_icon"
// gives "deny-set-icon". The default lists are written by hand in this same form, so a change here
// would part them from the generated identifiers.
std::string permission_id(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command) id += c == '_' ? '-' : c;
    return id;
}

// Builds every manifest anew on each call, with strings copied from the tables, so the caller can
// change the result without touching them.
PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const auto& table : kNamespaces) catalogue.emplace(std::string(table.name), build_manifest(table));
    return catalogue;
}

}  // namespace orvik::config
