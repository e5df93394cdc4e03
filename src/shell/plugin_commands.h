#pragma once
// The shell's own commands, called by their command keys ("plugin:window|
// inner_size"). The bridge runs the front end's access test first; this
// table then serves the commands that this desktop implements and answers
// every other key with "<key> is not supported on this platform".
//
// Implemented: the window's size, position, scale factor and maximized state
// and its monitors; event listen, unlisten and emit; the open and save file
// dialogs; the link opener's open_url (only within the opener's scope);
// process exit and restart; the updater's check (downloading and installing
// are left to the system's package manager). Arguments are read from the JSON payload by key,
// with the invalid-arguments texts of the program's own commands.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "config/updater.h"
#include "dispatch/invoke.h"
#include "shell/event_hub.h"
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

class PluginCommands {
public:
    // Without an update service the updater's check is not supported.
    PluginCommands(WindowHost& host, EventHub& events, const config::PermissionAuthority& authority,
                   std::optional<UpdateService> updates = std::nullopt);

    // True when the key has a handler here.
    bool implements(std::string_view key) const;

    // Answers the request exactly once (some answers come later, when a
    // dialog closes). Main thread only.
    void handle(dispatch::InvokeRequest&& request);

private:
    struct Call;
    using Handler = std::function<void(Call&)>;
    void add(std::string key, Handler handler);

    WindowHost& host_;
    EventHub& events_;
    const config::PermissionAuthority& authority_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace orvik::shell
