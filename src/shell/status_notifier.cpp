/*
 * Puts tray icons on the session bus and turns the panel's calls into callbacks. Showing a new id
 * builds an entry with a private connection, exports the item and its menu there, and only then
 * tells the watcher. From then on the panel drives it: it reads properties and calls methods, and
 * both handlers find the entry through a raw pointer. Showing a known id replaces the entry's data
 * and emits signals, so that the panel reads again. Destroying the entry takes the item off the
 * bus.
 */
#include "shell/status_notifier.h"

#include <gio/gio.h>

#include <cstdint>
#include <vector>

#include "shell/dbus_menu.h"

namespace orvik::shell {

namespace {

// The same path serves every item, which works because each one has a connection of its own.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a property or method must be declared
// here as well as handled in item_property or item_method to be reached.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Opens a private connection instead of the shared one of g_bus_get_sync. The message-bus flag
// makes GDBus say Hello to the bus, which yields the unique name that show() registers. Returns
// null when the address or the connection fails; otherwise the caller owns the reference.
GDBusConnection* new_session_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// The pixels as the protocol has them: ARGB, 32 bits in network byte order.
GVariant* pixmap_of(const std::optional<RgbaImage>& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // Without an icon, or with a zero side, the result is an empty array, still of the type the
    // protocol asks for.
    if (icon && icon->width > 0 && icon->height > 0) {
        std::vector<std::uint8_t> argb;
        argb.reserve(icon->rgba.size());
        // Moves alpha to the front: the bytes 10 20 30 FF become FF 10 20 30. The bound i + 3
        // drops an incomplete last pixel.
        for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
            argb.push_back(icon->rgba[i + 3]);
            argb.push_back(icon->rgba[i]);
            argb.push_back(icon->rgba[i + 1]);
            argb.push_back(icon->rgba[i + 2]);
        }
        // The array copies the bytes, so the vector may go out of scope before the variant is
        // sent.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
                              bytes);
    }
    return g_variant_builder_end(&list);
}

}  // namespace

// GDBus holds the address of an entry as user data while its object is registered, so an entry
// stays in one place on the heap and only its unique_ptr moves.
struct StatusNotifierItems::Entry {
    TrayItem item;
    std::function<void(const std::string&)> clicked;
    std::function<void()> open_menu;
    GDBusConnection* connection = nullptr;
    guint object = 0;
    std::unique_ptr<DbusMenu> menu;

    // Without a menu a primary click is announced as a click, even though menu_on_left_click is
    // true by default.
    bool item_is_menu() const { return item.menu_on_left_click && item.menu.has_value(); }

    // Every stored entry has its menu object: it is made with the connection.
    void serve_menu(std::function<void(const MenuItemState&)> chosen) {
        // An item that lost its menu gets an empty list, which replaces the entries served before.
        static const std::vector<PopupEntry> kNoItems;
        menu->set(item.menu ? *item.menu : kNoItems, std::move(chosen));
    }

    // The order matters: the menu was built on the connection, so it goes while that is still
    // open, then the item's object, then the connection itself. Left to member destruction, the
    // menu would outlive the connection's reference. Closing also gives up the unique name, by
    // which the bus lets others know the item is gone.
    ~Entry() {
        if (!connection) return;
        menu.reset();
        if (object) g_dbus_connection_unregister_object(connection, object);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }

    // The null destination makes the signal a broadcast. A floating `parameters` is consumed by
    // the call.
    void emit(const char* signal, GVariant* parameters = nullptr) {
        g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
    }
};

namespace {

// Answers from the entry's current item at each read, so an update needs no more than new data and
// a signal. GDBus takes over the returned variant.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer data) {
    const auto* e = static_cast<const StatusNotifierItems::Entry*>(data);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(e->item.id.c_str());
    if (property == "Title") return g_variant_new_string(e->item.title.c_str());
    // A hidden item stays registered and only reports itself passive, so showing it again needs no
    // new registration.
    if (property == "Status") return g_variant_new_string(e->item.visible ? "Active" : "Passive");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName") return g_variant_new_string("");
    if (property == "IconPixmap") return pixmap_of(e->item.icon);
    if (property == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmap_of(std::nullopt), e->item.title.c_str(),
                             e->item.tooltip.c_str());
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(e->item_is_menu());
    // D-Bus allows no empty object path, so an item without a menu names a path where no menu is
    // served.
    if (property == "Menu") return g_variant_new_object_path(e->item.menu ? DbusMenu::kPath : "/NO_DBUSMENU");
    return nullptr;
}

// The call's arguments, such as the click's coordinates, are not used. Scroll, and ContextMenu on
// an item without a menu, are answered but lead to nothing.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* e = static_cast<StatusNotifierItems::Entry*>(data);
    const std::string method = name;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // After the answer: the handlers may pop up a menu or remove the item.
    if (method == "Activate") {
        if (e->item_is_menu()) {
            e->open_menu();
        } else {
            e->clicked("Click");
        }
    } else if (method == "SecondaryActivate") {
        e->clicked("MiddleClick");
    } else if (method == "ContextMenu" && e->item.menu) {
        e->open_menu();
    }
}

const GDBusInterfaceVTable kItemVtable = {&item_method, &item_property, nullptr, {}};

}  // namespace

// Defined here and not in the header, because destroying the map's unique_ptrs needs the complete
// Entry.
StatusNotifierItems::StatusNotifierItems() = default;
StatusNotifierItems::~StatusNotifierItems() = default;

// Asks the bus itself whether the watcher's name has an owner, which does not start a watcher. It
// blocks for up to 3 seconds, and a failure or timeout counts as no watcher.
bool StatusNotifierItems::watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void StatusNotifierItems::show(const TrayItem& item, std::function<void(const std::string&)> clicked,
                               std::function<void()> open_menu, std::function<void(const MenuItemState&)> chosen) {
    auto it = entries_.find(item.id);
    if (it != entries_.end()) {
        Entry& e = *it->second;
        // Compared before the item is overwritten below; afterwards both sides would be equal.
        const bool status_changed = e.item.visible != item.visible;
        e.item = item;
        e.clicked = std::move(clicked);
        e.open_menu = std::move(open_menu);
        e.serve_menu(std::move(chosen));
        e.emit("NewIcon");
        e.emit("NewTitle");
        e.emit("NewToolTip");
        if (status_changed) e.emit("NewStatus", g_variant_new("(s)", item.visible ? "Active" : "Passive"));
        return;
    }
    auto e = std::make_unique<Entry>();
    e->item = item;
    e->clicked = std::move(clicked);
    e->open_menu = std::move(open_menu);
    e->connection = new_session_connection();
    // Nothing is stored without a connection, so a later show() of the same id starts afresh.
    if (!e->connection) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    e->object = g_dbus_connection_register_object(e->connection, kItemPath, node->interfaces[0], &kItemVtable,
                                                  e.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    e->menu = std::make_unique<DbusMenu>(e->connection);
    e->serve_menu(std::move(chosen));
    const gchar* unique = g_dbus_connection_get_unique_name(e->connection);
    // Sent last, since a panel may read the properties and the menu as soon as it hears of the
    // item. The reply is not awaited, so a missing watcher neither delays nor fails show().
    g_dbus_connection_call(e->connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", unique ? unique : ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    entries_[item.id] = std::move(e);
}

void StatusNotifierItems::remove(const std::string& id) { entries_.erase(id); }

}  // namespace orvik::shell
