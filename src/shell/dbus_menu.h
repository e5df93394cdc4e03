#pragma once
// A menu served on a bus connection as com.canonical.dbusmenu, the interface
// through which the panels that show status-notifier items read an item's
// menu and open it themselves (KDE, the GNOME tray extension, Xfce and
// others). The menu is a copy of the page's menu; items are numbered in
// tree order from 1 (0 is the menu itself), and a new copy is announced
// with LayoutUpdated. A "clicked" event calls `chosen` with the item, after
// the answer has gone. Main thread only; the connection must outlive it.
#include <cstdint>
#include <functional>
#include <vector>

#include "shell/menu_model.h"

struct _GDBusConnection;

namespace orvik::shell {

class DbusMenu {
public:
    //! The object path the menu is served at.
    static constexpr const char* kPath = "/MenuBar";

    using Chosen = std::function<void(const MenuItemState&)>;

    //! Registers the menu (empty) on the connection at kPath.
    explicit DbusMenu(_GDBusConnection* connection);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    //! Serves these items from now on; every call after the first tells the
    //! panels to read the menu again.
    void set(const std::vector<PopupEntry>& entries, Chosen chosen);

    struct Item {
        MenuItemState state;
        std::vector<std::int32_t> children;
    };

private:
    friend struct DbusMenuCalls;
    void add_items(const std::vector<PopupEntry>& entries, std::int32_t parent);

    _GDBusConnection* connection_;
    unsigned object_ = 0;
    std::uint32_t revision_ = 0;
    std::vector<Item> items_;  // by number; [0] is the menu itself
    Chosen chosen_;
};

}  // namespace orvik::shell
