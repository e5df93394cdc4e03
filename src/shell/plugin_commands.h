#pragma once
// The shell's own commands, called by their command keys ("plugin:window|
// inner_size"). The bridge runs the front end's access test first; this
// table then serves the commands that this desktop implements and answers
// every other key with "<key> is not supported on this platform".
//
// Implemented: the window's questions (size, position, monitors, state,
// title, theme, pointer) and its actions (close, destroy, hide, minimize,
// fullscreen, dragging, maximize); the app's identity; the path functions;
// the web view's questions and its inspector; event listen, unlisten and
// emit; the message, open and save dialogs; the link opener's open_url (only
// within the opener's scope) and reveal_item_in_dir; process exit and
// restart; the updater's check (downloading and installing are left to the
// system's package manager). docs/bridge.md lists every granted key with
// its answer. Arguments are read from the JSON payload by key, with the
// invalid-arguments texts of the program's own commands.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "config/updater.h"
#include "dispatch/invoke.h"
#include "shell/event_hub.h"
#include "shell/menu_model.h"
#include "shell/serial_worker.h"
#include "shell/window_host.h"

namespace orvik::shell {

// "plugin:window|set_title is not supported on this platform"
std::string not_supported_text(std::string_view key);

// What "plugin:updater|check" asks: `check` blocks on the network, so it
// runs on a thread of its own.
struct UpdateService {
    config::SemVer current_version;
    std::function<std::optional<config::UpdateOffer>()> check;
};

// What "plugin:app|…" answers.
struct AppIdentity {
    std::string name = "Orvik Author";
    std::string version = "0.0.0";
    std::string identifier = "com.pelmo.orvik-author";
    std::string shell_version = "0.0.0";
    // <folder of the program>/resources, for resolve_directory.
    std::string resource_folder = "/resources";
};

class PluginCommands {
public:
    // Without an update service the updater's check is not supported.
    PluginCommands(WindowHost& host, EventHub& events, const config::PermissionAuthority& authority,
                   std::optional<UpdateService> updates = std::nullopt, AppIdentity identity = {});

    // True when the key has a handler here.
    bool implements(std::string_view key) const;

    // Answers the request exactly once (some answers come later, when a
    // dialog closes). Main thread only.
    void handle(dispatch::InvokeRequest&& request);

private:
    struct Call;
    using Handler = std::function<void(Call&)>;
    // Registers every key; a window or web view key first refuses any
    // window but "main".
    void add(std::string key, Handler handler);
    void add_window_commands();
    void add_app_and_path_commands();
    void add_dialog_and_opener_commands();
    void add_image_commands();
    void add_menu_commands();
    void add_tray_commands();
    // A menu item was chosen: a check item turns over, the page hears of it.
    // True when it was a check item.
    bool menu_chosen(const std::string& id);
    struct Tray {
        std::string id;
        std::optional<std::uint64_t> icon;
        std::optional<std::pair<std::uint64_t, MenuKind>> menu;
        std::string tooltip;
        std::string title;
        bool visible = true;
        bool menu_on_left_click = true;
        bool icon_as_template = false;  // a macOS look; kept, shown as any icon
        std::optional<std::string> temp_dir_path;
    };
    void show_tray(const Tray& tray);
    // The tray icon of that id, or trays_.end().
    std::map<std::uint64_t, Tray>::iterator tray_by_id(std::string_view id);

    WindowHost& host_;
    EventHub& events_;
    const config::PermissionAuthority& authority_;
    AppIdentity identity_;
    // The app namespace's listeners (event, number); no desktop event
    // reaches them, but the page may add and remove them.
    std::set<std::pair<std::string, std::uint64_t>> app_listeners_;
    // The page's resources (images) by their numbers; "plugin:resources|
    // close" lets one go.
    std::map<std::uint64_t, RgbaImage> images_;
    std::uint64_t next_resource_ = 1;
    MenuModel menus_;
    std::map<std::uint64_t, Tray> trays_;
    std::map<std::string, Handler, std::less<>> handlers_;
    // Lives as long as this object: a job that comes back to the main
    // thread after it is gone does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The threads of the shell's slow work, off the window's thread. Last,
    // so that each ends (finishing the job under way, dropping the ones
    // still waiting) before the rest goes: the window's end waits for an
    // update check under way, which the request's own time limit bounds.
    SerialWorker update_checker_{"update check"};
    // Reads and decodes picture files.
    SerialWorker picture_reader_{"picture reader"};
};

}  // namespace orvik::shell
