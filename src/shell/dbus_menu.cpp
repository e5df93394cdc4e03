/*
 * Serves a popup menu over D-Bus, so that another process can draw it and report the clicks. `set`
 * flattens the tree of entries into one vector in which an item's index is its id on the bus and
 * index 0 is the invisible root. GIO passes incoming calls to the static functions of
 * DbusMenuCalls, which read that vector and answer with variants built on the spot. A click runs
 * the handler stored by the last `set`. Each `set` numbers the items anew and raises the revision,
 * and from the second one on a signal tells listeners to read the layout again.
 */
#include "shell/dbus_menu.h"

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvik::shell {

namespace {

// Has to equal the interface name in the XML below: the object is registered under that one, while
// the signal is sent under this one.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GIO checks the arguments of a call against these signatures before it calls the handler, so the
// format strings in `method` rely on them. Change a signature here and its `g_variant_get`
// together.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// The label as the interface reads it: an underscore marks the access key,
// two stand for one shown.
std::string label_of(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Doubles each underscore, so "save_as" becomes "save__as" and is shown as written instead
        // of marking the "a" as an access key.
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// The names asked for; none asked means all.
bool wanted(const char* const* names, const char* name) {
    if (!names || !*names) return true;
    for (; *names; ++names) {
        if (std::string_view(*names) == name) return true;
    }
    return false;
}

}  // namespace

// The method calls, with the menu they are on.
struct DbusMenuCalls {
    static const DbusMenu::Item* item(const DbusMenu& menu, gint32 id) {
        // Ids come from another process and may be negative or left over from a longer menu, so
        // both ends are checked. The pointer leads into the vector and is good only until the
        // items are replaced.
        if (id < 0 || static_cast<std::size_t>(id) >= menu.items_.size()) return nullptr;
        return &menu.items_[static_cast<std::size_t>(id)];
    }

    // The item's properties, those left at the interface's defaults left out
    // (type "standard", enabled, visible, no toggle).
    static GVariant* properties(const DbusMenu& menu, gint32 id, const char* const* names) {
        // Dereferenced without a check: callers must have found the id with `item` first.
        const DbusMenu::Item& it = *item(menu, id);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
        auto put = [&](const char* name, GVariant* value) {
            if (wanted(names, name)) {
                g_variant_builder_add(&out, "{sv}", name, value);
            } else {
                // The value was already created and is still floating. Sinking and dropping it
                // frees it, where simply ignoring it would leak.
                g_variant_unref(g_variant_ref_sink(value));
            }
        };
        // The root has no entry of its own to describe; it only says that it has children.
        if (id == 0) {
            put("children-display", g_variant_new_string("submenu"));
            return g_variant_builder_end(&out);
        }
        const MenuItemState& s = it.state;
        if (is_separator(s)) {
            put("type", g_variant_new_string("separator"));
            return g_variant_builder_end(&out);
        }
        put("label", g_variant_new_string(label_of(s.text).c_str()));
        if (!shows_enabled(s)) put("enabled", g_variant_new_boolean(FALSE));
        if (s.kind == MenuKind::Check) {
            put("toggle-type", g_variant_new_string("checkmark"));
            // Sent for an unchecked item too, as 0, so that the other side can tell "off" from "no
            // state given".
            put("toggle-state", g_variant_new_int32(s.checked ? 1 : 0));
        }
        if (holds_items(s.kind)) put("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&out);
    }

    // Builds the nested (id, properties, children) tuple by recursion. A negative depth is passed
    // on unchanged and so means the whole tree; 0 means no children; depth 1 on the root gives its
    // direct items, each with an empty child list. A submenu cut off this way still carries
    // "children-display", so the reader knows there is more to ask for. The id must exist, as for
    // `properties`.
    static GVariant* layout(const DbusMenu& menu, gint32 id, gint32 depth, const char* const* names) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (depth != 0) {
            for (gint32 child : item(menu, id)->children) {
                g_variant_builder_add(&children, "v", layout(menu, child, depth < 0 ? depth : depth - 1, names));
            }
        }
        // The tuple takes over the floating properties and ends the children builder, so neither
        // needs freeing here.
        return g_variant_new("(i@a{sv}av)", id, properties(menu, id, names), &children);
    }

    static void unknown_item(GDBusMethodInvocation* invocation, gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "The menu has no item %d", id);
    }

    // A click on the item, when it can be chosen; the handler gets copies,
    // as it may replace or end the menu.
    static void clicked(DbusMenu& menu, gint32 id) {
        const DbusMenu::Item* it = item(menu, id);
        // The id is looked up afresh, and the root, separators or disabled items that `can_choose`
        // turns down are ignored without an error.
        if (!it || id == 0 || !can_choose(it->state)) return;
        const MenuItemState state = it->state;
        const DbusMenu::Chosen chosen = menu.chosen_;
        if (chosen) chosen(state);
    }

    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // The pointer given at registration. Each branch must answer the invocation exactly once,
        // as the answering call also gives up the reference to it.
        auto& menu = *static_cast<DbusMenu*>(data);
        const std::string_view method = name;
        if (method == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            const gchar** names = nullptr;
            // "^a&s" allocates only the array; the strings still belong to the parameters. That is
            // why it is released with `g_free` and not with `g_strfreev`.
            g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
            if (item(menu, parent)) {
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(u@(ia{sv}av))", menu.revision_, layout(menu, parent, depth, names)));
            } else {
                unknown_item(invocation, parent);
            }
            g_free(names);
        } else if (method == "GetGroupProperties") {
            GVariant* ids = nullptr;
            const gchar** names = nullptr;
            g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            // Points into `ids`, which therefore is released only after the loop.
            const auto* listed = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            // No ids listed: every item.
            const gsize total = count > 0 ? count : menu.items_.size();
            for (gsize i = 0; i < total; ++i) {
                const gint32 id = count > 0 ? listed[i] : static_cast<gint32>(i);
                // Unknown ids are left out of the answer rather than failing the whole call.
                if (item(menu, id)) g_variant_builder_add(&out, "(i@a{sv})", id, properties(menu, id, names));
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
            g_variant_unref(ids);
            g_free(names);
        } else if (method == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            if (!item(menu, id)) {
                unknown_item(invocation, id);
                return;
            }
            // A list of one name makes `properties` drop everything else. A property left out
            // because it has its default value is then not found and is answered with the error
            // below.
            const char* names[] = {property, nullptr};
            GVariant* all = g_variant_ref_sink(properties(menu, id, names));
            GVariant* found = g_variant_lookup_value(all, property, nullptr);
            // The lookup returned a reference of its own, so the dictionary can go before the
            // value is used.
            g_variant_unref(all);
            if (found) {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", found));
                g_variant_unref(found);
            } else {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "The item %d has no property %s", id, property);
            }
        } else if (method == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!item(menu, id)) {
                unknown_item(invocation, id);
                return;
            }
            // Compared before the reply, because `event` points into the parameters, and these may
            // be freed along with the invocation once it is answered.
            const bool click = std::string_view(event) == "clicked";
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (click) clicked(menu, id);
        } else if (method == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            // Collects the ids that do not exist; the rest of the group is still handled.
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<gint32> clicks;
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!item(menu, id)) {
                    g_variant_builder_add(&errors, "i", id);
                } else if (std::string_view(event) == "clicked") {
                    clicks.push_back(id);
                }
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
            for (gint32 click : clicks) clicked(menu, click);
        } else if (method == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (item(menu, id)) {
                // The items are complete from `set` on and nothing is filled in when a submenu
                // opens, so no update is ever needed first.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
            } else {
                unknown_item(invocation, id);
            }
        } else if (method == "AboutToShowGroup") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai)", &ids);
            GVariantBuilder updates;
            GVariantBuilder errors;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id)) {
                if (!item(menu, id)) g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(ids);
            // The list of needed updates stays empty for the same reason; only unknown ids are
            // reported.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "No method %s", name);
        }
    }

    // The values are fixed, so no change signal has to go with them. Each call returns a new
    // variant that GIO takes over.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) {
        const std::string_view property = name;
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
};

namespace {

// The setter is null because the XML declares its properties as read-only.
const GDBusInterfaceVTable kMenuVtable = {&DbusMenuCalls::method, &DbusMenuCalls::property, nullptr, {}};

}  // namespace

// The vector starts with the root alone, so a layout request that arrives before the first `set`
// gets an empty menu with id 0 and not an error. The connection must stay valid until the
// destructor has run.
DbusMenu::DbusMenu(GDBusConnection* connection) : connection_(connection), items_(1) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    object_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &kMenuVtable, this, nullptr,
                                                nullptr);
    // The registration holds its own reference to the interface description.
    g_dbus_node_info_unref(node);
}

DbusMenu::~DbusMenu() {
    // Registration gave GIO a plain pointer to this object, so it has to be withdrawn before the
    // object goes. An id of 0 means that registering failed and there is nothing to undo.
    if (object_) g_dbus_connection_unregister_object(connection_, object_);
}

// Numbers the items depth first, a parent before its children. With File (Open, Quit) and Help,
// File is 1, Open 2, Quit 3 and Help 4; the root lists 1 and 4, and File lists 2 and 3.
void DbusMenu::add_items(const std::vector<PopupEntry>& entries, std::int32_t parent) {
    for (const PopupEntry& e : entries) {
        const auto id = static_cast<std::int32_t>(items_.size());
        Item added;
        added.state = e;
        items_.push_back(std::move(added));
        // The parent is reached by index each time, since the `push_back` above may have moved the
        // vector's storage.
        items_[static_cast<std::size_t>(parent)].children.push_back(id);
        if (holds_items(e.kind)) add_items(e.children, id);
    }
}

void DbusMenu::set(const std::vector<PopupEntry>& entries, Chosen chosen) {
    // Drops every old item, so an id the other side still remembers may now name a different one
    // or none.
    items_.assign(1, Item{});
    items_[0].state.kind = MenuKind::Menu;
    add_items(entries, 0);
    chosen_ = std::move(chosen);
    // Tests the old value while counting up. The first `set` makes the revision 1 and stays
    // silent; the second finds 1, makes it 2 and sends the signal with 2.
    if (revision_++ == 0) return;
    // Parent 0 says that everything below the root has changed. No destination is given, so the
    // signal goes to whoever listens. The items and the handler are already the new ones when it
    // is sent.
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

}  // namespace orvik::shell
