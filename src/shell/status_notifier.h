#pragma once
// Tray icons as status-notifier items on the session bus
// (org.kde.StatusNotifierItem, registered with org.kde.StatusNotifierWatcher),
// which the panels of GNOME (with its tray extension), KDE, Xfce and others
// show. Each item has a bus connection of its own. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/window_host.h"

namespace orvik::shell {

class StatusNotifierItems {
public:
    StatusNotifierItems();
    ~StatusNotifierItems();
    StatusNotifierItems(const StatusNotifierItems&) = delete;
    StatusNotifierItems& operator=(const StatusNotifierItems&) = delete;

    //! True when a watcher gathers items on the session bus.
    static bool watcher_present();

    //! Shows the item, or updates the shown one of that id. `clicked` gets
    //! "Click" or "MiddleClick". The item's menu is served beside it for the
    //! panel to show (com.canonical.dbusmenu, named by the item's Menu
    //! property), and `chosen` gets each item chosen there; `open_menu` is
    //! called where a panel asks the item itself to show its menu (a primary
    //! click with menu_on_left_click, or the context-menu request).
    void show(const TrayItem& item, std::function<void(const std::string&)> clicked, std::function<void()> open_menu,
              std::function<void(const MenuItemState&)> chosen);
    void remove(const std::string& id);

    struct Entry;

private:
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace orvik::shell
