// What stands beside the desktop program in the window tests, started in its
// display and session bus before it:
//
//   shell_companion press-keys TITLE KEY [TITLE KEY ...]
//     waits for a window of each title in turn, gives it the keyboard focus
//     and presses the key (an X key name: Return, Escape); then waits for the
//     window to go before the next pair. Returns at once; the work goes on in
//     the background, until the hang limit of the tests
//     (support/hang_limit.h).
//   shell_companion type-and-close READY TITLE TEXT CLOSES
//     waits for the file READY, gives the window of the title the keyboard
//     focus, types TEXT (lower-case letters and spaces) one key every 5 ms
//     and then closes the window CLOSES times back to back, as a window
//     manager does (WM_DELETE_WINDOW). Returns at once; the work goes on in
//     the background, until the hang limit of the tests.
//   shell_companion file-manager RECORD
//     serves org.freedesktop.FileManager1 on the session bus and writes the
//     items of each ShowItems call to RECORD, one URI a line. Returns once the
//     name is owned; the service ends with the bus.
//   shell_companion tray-watcher RECORD
//     serves org.kde.StatusNotifierWatcher; for each item registered it
//     writes the item's Id, ToolTip text, Status and icon size to RECORD and
//     then activates the item (a primary click).
//   shell_companion tray-host RECORD LABEL [LABEL ...]
//     serves org.kde.StatusNotifierWatcher as a panel that shows menus does:
//     for each item registered it writes the item's Menu path and
//     ItemIsMenu to RECORD, reads the menu (com.canonical.dbusmenu GetLayout)
//     and writes its items, one a line, then chooses the item of the first
//     LABEL (AboutToShow, then Event "clicked"). Each LayoutUpdated of the
//     menu is written, the menu read again and the next LABEL chosen.
//   shell_companion pointer-menu RECORD TITLE X Y
//     waits for a window of the title, puts the pointer at X Y on the
//     screen and writes "pointer X Y" to RECORD; then waits for a popup menu
//     window, writes "menu X Y" with its place and chooses its first item by
//     key (Down, Return). Returns at once; the work goes on in the
//     background, until the hang limit of the tests (support/hang_limit.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_limit.h"

namespace {

// One property of a window, as the server holds it: its items' format
// (8, 16 or 32) and their bytes, up to `items` items.
struct WindowProperty {
    int format = 0;
    unsigned long count = 0;
    std::string bytes;
};

std::optional<WindowProperty> window_property(Display* display, Window window, const char* name, Atom type,
                                              long items) {
    const Atom property = XInternAtom(display, name, False);
    Atom actual = None;
    WindowProperty out;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, items, False, type, &actual, &out.format, &out.count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    // Items of format 32 are longs on the client's side.
    const std::size_t size = out.format == 32 ? sizeof(long) : static_cast<std::size_t>(out.format / 8);
    out.bytes.assign(reinterpret_cast<const char*>(data), out.count * size);
    XFree(data);
    return out;
}

// Presses and lets go of one key (a keysym name: "Return", "Down").
void press_key(Display* display, const char* key) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
}

std::optional<std::string> window_title(Display* display, Window window) {
    if (auto title = window_property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), 1024))
        return std::move(title->bytes);
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

std::optional<Window> find_window(Display* display, Window under, const std::string& title) {
    XWindowAttributes attributes;
    if (under != DefaultRootWindow(display) && XGetWindowAttributes(display, under, &attributes) &&
        attributes.map_state == IsViewable && window_title(display, under) == title) {
        return under;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
    if (children) XFree(children);
    return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

void press_keys(const std::vector<std::pair<std::string, std::string>>& steps) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetErrorHandler(&ignore_errors);
    const auto deadline = std::chrono::steady_clock::now() + orvik::testing::kHangLimit;
    for (const auto& [title, key] : steps) {
        std::optional<Window> window;
        while (!(window = find_window(display, DefaultRootWindow(display), title))) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Let the dialog settle before it gets the key. A dialog that was
        // not yet ready for it (on a busy machine it settles slowly) is
        // still there a while later, and gets the key again, each time
        // after a longer wait.
        auto settle = std::chrono::milliseconds(400);
        while (find_window(display, DefaultRootWindow(display), title)) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(settle);
            XSetInputFocus(display, *window, RevertToParent, CurrentTime);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            press_key(display, key.c_str());
            const auto again = std::chrono::steady_clock::now() + settle * 10;
            while (find_window(display, DefaultRootWindow(display), title) &&
                   std::chrono::steady_clock::now() < again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            settle *= 2;
        }
    }
    XCloseDisplay(display);
}

// What a window manager sends when the user closes a window.
void send_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

void type_and_close(const std::string& ready, const std::string& title, const std::string& text, int closes) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetErrorHandler(&ignore_errors);
    const auto deadline = std::chrono::steady_clock::now() + orvik::testing::kHangLimit;
    std::optional<Window> window;
    while (::access(ready.c_str(), F_OK) != 0 || !(window = find_window(display, DefaultRootWindow(display), title))) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XSetInputFocus(display, *window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (char c : text) {
        const std::string key = c == ' ' ? std::string("space") : std::string(1, c);
        press_key(display, key.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < closes; ++i) send_close(display, *window);
    XSync(display, False);
    XCloseDisplay(display);
}

std::optional<Atom> window_type(Display* display, Window window) {
    const auto type = window_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, 1);
    if (!type || type->count != 1 || type->format != 32) return std::nullopt;
    Atom atom = None;
    std::memcpy(&atom, type->bytes.data(), sizeof atom);
    return atom;
}

// A mapped popup menu window among the children of the root.
std::optional<Window> find_popup_menu(Display* display) {
    const Atom popup_menu = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            window_type(display, children[i]) == popup_menu) {
            found = children[i];
        }
    }
    if (children) XFree(children);
    return found;
}

void pointer_menu(const std::string& record, const std::string& title, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetErrorHandler(&ignore_errors);
    const auto deadline = std::chrono::steady_clock::now() + orvik::testing::kHangLimit;
    while (!find_window(display, DefaultRootWindow(display), title)) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, False);
    std::ofstream(record, std::ios::app) << "pointer " << x << ' ' << y << '\n';
    std::optional<Window> menu;
    while (!(menu = find_popup_menu(display))) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Where it stands once it has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int menu_x = 0;
    int menu_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, *menu, DefaultRootWindow(display), 0, 0, &menu_x, &menu_y, &child);
    std::ofstream(record, std::ios::app) << "menu " << menu_x << ' ' << menu_y << '\n';
    for (const char* key : {"Down", "Return"}) {
        press_key(display, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XCloseDisplay(display);
}

// Takes the name on the bus, tells `ready`, and serves until the bus goes
// (the connection ends the process when it closes).
int own_and_serve(GDBusConnection* bus, const char* name, int ready) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return 1;
    g_variant_unref(reply);
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) return 1;
    ::close(ready);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
  </interface>
</node>)";

int serve_file_manager(const std::string& record, int ready) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static std::string record_path;
    record_path = record;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            std::ofstream out(record_path, std::ios::app);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) out << method << ' ' << uri << '\n';
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                      nullptr, &error);
    return own_and_serve(bus, "org.freedesktop.FileManager1", ready);
}

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

std::string watcher_record;

void record_line(const std::string& line) {
    std::ofstream out(watcher_record, std::ios::app);
    out << line << '\n';
}

// The item's properties (a{sv}), or none (noted in the record).
GVariant* item_properties(GDBusConnection* bus, const std::string& service) {
    GVariant* all = g_dbus_connection_call_sync(bus, service.c_str(), "/StatusNotifierItem",
                                                "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                nullptr);
    if (!all) {
        record_line("no properties");
        return nullptr;
    }
    GVariant* dict = g_variant_get_child_value(all, 0);
    g_variant_unref(all);
    return dict;
}

void look_at_item(GDBusConnection* bus, const std::string& service) {
    GVariant* dict = item_properties(bus, service);
    if (!dict) return;
    const gchar* text = nullptr;
    if (g_variant_lookup(dict, "Id", "&s", &text)) record_line(std::string("Id=") + text);
    if (g_variant_lookup(dict, "Status", "&s", &text)) record_line(std::string("Status=") + text);
    if (GVariant* tip = g_variant_lookup_value(dict, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const gchar* body = nullptr;
        g_variant_get_child(tip, 3, "&s", &body);
        record_line(std::string("ToolTip=") + body);
        g_variant_unref(tip);
    }
    if (GVariant* pixmaps = g_variant_lookup_value(dict, "IconPixmap", G_VARIANT_TYPE("a(iiay)"))) {
        if (g_variant_n_children(pixmaps) > 0) {
            gint32 width = 0;
            gint32 height = 0;
            g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, nullptr);
            record_line("IconPixmap=" + std::to_string(width) + "x" + std::to_string(height));
        }
        g_variant_unref(pixmaps);
    }
    g_variant_unref(dict);
    g_dbus_connection_call(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                           nullptr);
}

// What the watcher does with each item registered with it.
void (*on_item_registered)(GDBusConnection*, const std::string&) = &look_at_item;

// The menu as a panel reads it: one line an item, indented by depth.
// Notes the id of the item labelled `wanted`.
void write_menu_items(GVariant* node, int depth, const std::string& wanted, std::optional<gint32>& found) {
    GVariant* children = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* item = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(item, 0, "i", &id);
        GVariant* properties = g_variant_get_child_value(item, 1);
        const gchar* type = "standard";
        const gchar* label = "";
        const gchar* toggle = "";
        const gchar* display = "";
        gboolean enabled = TRUE;
        gboolean visible = TRUE;
        gint32 state = -1;
        g_variant_lookup(properties, "type", "&s", &type);
        g_variant_lookup(properties, "label", "&s", &label);
        g_variant_lookup(properties, "toggle-type", "&s", &toggle);
        g_variant_lookup(properties, "toggle-state", "i", &state);
        g_variant_lookup(properties, "children-display", "&s", &display);
        g_variant_lookup(properties, "enabled", "b", &enabled);
        g_variant_lookup(properties, "visible", "b", &visible);
        std::string line(static_cast<std::size_t>(2 * depth), ' ');
        if (std::strcmp(type, "separator") == 0) {
            line += "-";
        } else {
            line += label;
        }
        if (!enabled) line += " [disabled]";
        if (!visible) line += " [hidden]";
        if (*toggle) line += std::string(" [") + toggle + (state == 1 ? " on]" : " off]");
        if (std::strcmp(display, "submenu") == 0) line += " [submenu]";
        record_line(line);
        if (label == wanted) found = id;
        write_menu_items(item, depth + 1, wanted, found);
        g_variant_unref(properties);
        g_variant_unref(item);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
}

std::vector<std::string> labels_to_choose;
std::size_t next_label = 0;

void read_menu_and_choose(GDBusConnection* bus, const std::string& service, const std::string& path) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) {
        record_line("no menu");
        return;
    }
    const std::string wanted = next_label < labels_to_choose.size() ? labels_to_choose[next_label++] : "";
    GVariant* layout = g_variant_get_child_value(reply, 1);
    std::optional<gint32> found;
    write_menu_items(layout, 0, wanted, found);
    g_variant_unref(layout);
    g_variant_unref(reply);
    if (wanted.empty()) return;
    if (!found) {
        record_line("no item " + wanted);
        return;
    }
    // As a panel does: the menu is about to show, then the click.
    GVariant* shown = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu",
                                                  "AboutToShow", g_variant_new("(i)", 0), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (shown) g_variant_unref(shown);
    GVariant* clicked = g_dbus_connection_call_sync(
        bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", *found, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    record_line((clicked ? "clicked " : "click refused ") + wanted);
    if (clicked) g_variant_unref(clicked);
}

struct WatchedMenu {
    std::string service;
    std::string path;
};

void open_item_menu(GDBusConnection* bus, const std::string& service) {
    GVariant* dict = item_properties(bus, service);
    if (!dict) return;
    const gchar* menu = "";
    gboolean item_is_menu = FALSE;
    g_variant_lookup(dict, "Menu", "&o", &menu);
    g_variant_lookup(dict, "ItemIsMenu", "b", &item_is_menu);
    const std::string path = menu;
    record_line("Menu=" + path);
    record_line(std::string("ItemIsMenu=") + (item_is_menu ? "true" : "false"));
    g_variant_unref(dict);
    g_dbus_connection_signal_subscribe(
        bus, service.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) {
            const auto* watched = static_cast<const WatchedMenu*>(data);
            record_line("LayoutUpdated");
            read_menu_and_choose(connection, watched->service, watched->path);
        },
        new WatchedMenu{service, path}, [](gpointer data) { delete static_cast<WatchedMenu*>(data); });
    read_menu_and_choose(bus, service, path);
}

int serve_tray_watcher(const std::string& record, int ready) {
    watcher_record = record;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (std::strcmp(method, "RegisterStatusNotifierItem") != 0) return;
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            record_line("registered");
            on_item_registered(connection, service && *service == ':' ? service : sender);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
            if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
        },
        nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    return own_and_serve(bus, "org.kde.StatusNotifierWatcher", ready);
}

// Runs `serve` in a child and returns once it is ready.
int in_background(int (*serve)(const std::string&, int), const std::string& record) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 1;
    if (::fork() == 0) {
        ::close(pipe_ends[0]);
        ::_exit(serve(record, pipe_ends[1]));
    }
    ::close(pipe_ends[1]);
    char byte = 0;
    return ::read(pipe_ends[0], &byte, 1) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "press-keys") == 0 && argc % 2 == 0) {
        std::vector<std::pair<std::string, std::string>> steps;
        for (int i = 2; i + 1 < argc; i += 2) steps.emplace_back(argv[i], argv[i + 1]);
        if (::fork() == 0) {
            press_keys(steps);
            ::_exit(0);
        }
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "type-and-close") == 0) {
        if (::fork() == 0) {
            type_and_close(argv[2], argv[3], argv[4], std::atoi(argv[5]));
            ::_exit(0);
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "file-manager") == 0) return in_background(&serve_file_manager, argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "tray-watcher") == 0) return in_background(&serve_tray_watcher, argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "tray-host") == 0) {
        labels_to_choose.assign(argv + 3, argv + argc);
        on_item_registered = &open_item_menu;
        return in_background(&serve_tray_watcher, argv[2]);
    }
    if (argc == 6 && std::strcmp(argv[1], "pointer-menu") == 0) {
        if (::fork() == 0) {
            pointer_menu(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
            ::_exit(0);
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: shell_companion press-keys TITLE KEY ... | type-and-close READY TITLE TEXT CLOSES | "
                 "file-manager RECORD | tray-watcher RECORD | "
                 "tray-host RECORD LABEL ... | pointer-menu RECORD TITLE X Y\n");
    return 64;
}
