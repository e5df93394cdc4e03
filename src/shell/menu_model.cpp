/*
 * Keeps menus and items in one map by resource number, with each menu listing its children by
 * number only. The page's JSON comes in through create and insert, which call each other's work
 * through item_of to build nested submenus, and goes out as [rid, id, kind] handles or as a copied
 * popup tree. Closing a node does not touch the lists that name it, so the methods that walk
 * children skip numbers no longer in the map. Insert refuses cycles, which is what lets the
 * recursive walks end.
 */
#include "shell/menu_model.h"

#include <fmt/format.h>

#include "base/error.h"

namespace orvik::shell {

namespace {

// Read in both directions, by menu_kind_of and menu_kind_name, so a new kind needs its row here.
constexpr std::pair<MenuKind, std::string_view> kKinds[] = {
    {MenuKind::Menu, "Menu"},   {MenuKind::Submenu, "Submenu"}, {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Check, "Check"}, {MenuKind::Icon, "Icon"},       {MenuKind::Predefined, "Predefined"},
};

// A missing option and an explicit null both give none, so the caller's default applies; a value
// of another type throws instead of being converted.
std::optional<std::string> text_member(const json::Value& options, std::string_view key) {
    const json::Value* v = options.is_object() ? options.find(key) : nullptr;
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw Error(fmt::format("The menu option {} must be a text", key));
    return v->as_string();
}

std::optional<bool> bool_member(const json::Value& options, std::string_view key) {
    const json::Value* v = options.is_object() ? options.find(key) : nullptr;
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_bool()) throw Error(fmt::format("The menu option {} must be true or false", key));
    return v->as_bool();
}

// The text a predefined item shows.
std::string predefined_text(std::string_view item) {
    if (item == "Copy") return "Copy";
    if (item == "Cut") return "Cut";
    if (item == "Paste") return "Paste";
    if (item == "SelectAll") return "Select All";
    if (item == "Undo") return "Undo";
    if (item == "Redo") return "Redo";
    return std::string(item);
}

}  // namespace

std::optional<MenuKind> menu_kind_of(std::string_view name) {
    for (const auto& [kind, text] : kKinds) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [k, text] : kKinds) {
        if (k == kind) return text;
    }
    return "MenuItem";
}

bool holds_items(MenuKind kind) { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }

bool is_separator(const MenuItemState& item) {
    return item.kind == MenuKind::Predefined && item.predefined == "Separator";
}

// The view returned points at a literal of the list below, not into the item, so it stays valid
// after the item is gone.
std::optional<std::string_view> editing_command(const MenuItemState& item) {
    if (item.kind != MenuKind::Predefined || !item.predefined) return std::nullopt;
    for (std::string_view command : {"Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo"}) {
        if (*item.predefined == command) return command;
    }
    return std::nullopt;
}

// An enabled "Copy" can be chosen; an enabled "Separator" or "About" cannot, as neither has an
// editing command.
bool can_choose(const MenuItemState& item) {
    if (!item.enabled || holds_items(item.kind)) return false;
    return item.kind != MenuKind::Predefined || editing_command(item).has_value();
}

// Menus need their own case because can_choose is false for every one of them, which would grey a
// submenu that can be opened.
bool shows_enabled(const MenuItemState& item) { return holds_items(item.kind) ? item.enabled : can_choose(item); }

// Throws std::out_of_range for an unknown number, so callers first make sure that the node is
// still there.
json::Value MenuModel::handle(std::uint64_t rid) const {
    const MenuNode& n = nodes_.at(rid);
    return json::Value::array({json::Value(rid), json::Value(n.id), json::Value(std::string(menu_kind_name(n.kind)))});
}

// A number that exists under another kind fails just like an unknown one, so a page cannot use a
// check item as a menu.
MenuNode& MenuModel::node(std::uint64_t rid, MenuKind kind) {
    auto it = nodes_.find(rid);
    if (it == nodes_.end() || it->second.kind != kind) throw Error(fmt::format("resource id {} is invalid", rid));
    return it->second;
}

json::Value MenuModel::create(MenuKind kind, const json::Value& options, std::uint64_t rid) {
    if (!options.is_null() && !options.is_object()) throw Error("The menu options must be an object");
    MenuNode n;
    n.kind = kind;
    // Without an id of its own, the node with number 7 becomes "orvik-menu-7".
    n.id = text_member(options, "id").value_or(fmt::format("orvik-menu-{}", rid));
    n.text = text_member(options, "text").value_or("");
    n.enabled = bool_member(options, "enabled").value_or(true);
    n.checked = bool_member(options, "checked").value_or(false);
    n.accelerator = text_member(options, "accelerator");
    if (kind == MenuKind::Predefined) {
        const json::Value* item = options.is_object() ? options.find("item") : nullptr;
        if (item && item->is_string()) {
            n.predefined = item->as_string();
        } else if (item && item->is_object() && item->as_object().size() == 1) {
            n.predefined = item->as_object().begin()->first;  // {"About": {...}}
        } else {
            throw Error("A predefined menu item needs its item (\"Separator\", \"Copy\", …)");
        }
        // A text from the page wins; the built-in one only fills an empty text, such as "Select
        // All" for "SelectAll".
        if (n.text.empty()) n.text = predefined_text(*n.predefined);
    }
    // Stored only after every option has been read, so options that throw leave no node behind.
    nodes_[rid] = std::move(n);
    return json::Value::array({json::Value(rid), json::Value(nodes_[rid].id)});
}

std::uint64_t MenuModel::item_of(const json::Value& entry, std::uint64_t& next_rid) {
    // Exactly two elements, an unsigned number and a text, name an existing item, as in [7,
    // "Check"].
    if (entry.is_array() && entry.as_array().size() == 2 && entry.as_array()[0].kind() == json::Kind::U64 &&
        entry.as_array()[1].is_string()) {
        const std::uint64_t rid = entry.as_array()[0].as_u64();
        const std::optional<MenuKind> kind = menu_kind_of(entry.as_array()[1].as_string());
        if (!kind) throw Error(fmt::format("Unknown menu kind {}", entry.as_array()[1].as_string()));
        // Called only for its check: it throws when the number is closed or has another kind.
        node(rid, *kind);
        return rid;
    }
    if (!entry.is_object()) throw Error("A menu item is [rid, kind] or the options of a new item");
    // New items: a submenu when they hold items, a check item when they
    // have a checked state, a predefined one when they name an item.
    MenuKind kind = MenuKind::MenuItem;
    // The order decides when several keys are present: an entry with both "items" and "checked"
    // becomes a submenu.
    if (entry.find("items")) {
        kind = MenuKind::Submenu;
    } else if (entry.find("item")) {
        kind = MenuKind::Predefined;
    } else if (entry.find("checked")) {
        kind = MenuKind::Check;
    }
    // The number is taken before the nested items take theirs: with next_rid at 10, a submenu of
    // two plain items gets 10, its items 11 and 12, and next_rid ends at 13.
    const std::uint64_t rid = next_rid++;
    create(kind, entry, rid);
    // Create does not read "items"; they are added once the submenu is stored, because insert
    // looks it up by number.
    if (const json::Value* items = entry.find("items")) insert(rid, kind, *items, std::nullopt, next_rid);
    return rid;
}

// Searches depth first from `under`, which counts as containing itself; that also stops a menu
// from being inserted directly into itself.
bool MenuModel::contains(std::uint64_t under, std::uint64_t rid) const {
    if (under == rid) return true;
    auto it = nodes_.find(under);
    if (it == nodes_.end()) return false;
    for (std::uint64_t child : it->second.children) {
        if (contains(child, rid)) return true;
    }
    return false;
}

void MenuModel::insert(std::uint64_t rid, MenuKind kind, const json::Value& items, std::optional<std::size_t> position,
                       std::uint64_t& next_rid) {
    if (!holds_items(kind)) throw Error("Only menus and submenus hold items");
    node(rid, kind);
    const json::Array single{items};
    // One [rid, kind] pair is an array too, so a text in second place tells it from a list: [7,
    // "Check"] is wrapped as one entry, while [[7, "Check"], [8, "Icon"]] is taken as two.
    const json::Array& list =
        items.is_array() && !(items.as_array().size() == 2 && items.as_array()[1].is_string()) ? items.as_array()
                                                                                               : single;
    // Gathered first and linked in one step below, so an entry that throws leaves this menu's
    // children as they were.
    std::vector<std::uint64_t> added;
    for (const json::Value& entry : list) {
        const std::uint64_t item = item_of(entry, next_rid);
        // A menu inside itself would never end.
        if (contains(item, rid)) throw Error("A menu cannot hold itself");
        added.push_back(item);
    }
    std::vector<std::uint64_t>& children = node(rid, kind).children;
    // A position past the end means the end: 5 in a menu of three children becomes 3.
    const std::size_t at = std::min(position.value_or(children.size()), children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
}

json::Value MenuModel::remove_at(std::uint64_t rid, MenuKind kind, std::size_t position) {
    std::vector<std::uint64_t>& children = node(rid, kind).children;
    if (position >= children.size()) return json::Value(nullptr);
    const std::uint64_t item = children[position];
    // Only the link goes; the node stays in the map until it is closed, so its handle can still be
    // given and it can be inserted again.
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
    return nodes_.contains(item) ? handle(item) : json::Value(nullptr);
}

void MenuModel::remove(std::uint64_t rid, MenuKind kind, std::uint64_t item) {
    std::vector<std::uint64_t>& children = node(rid, kind).children;
    // Takes out every occurrence, as the same item may have been inserted more than once; an item
    // not in the list changes nothing.
    std::erase(children, item);
}

json::Value MenuModel::items(std::uint64_t rid, MenuKind kind) {
    json::Array out;
    for (std::uint64_t child : node(rid, kind).children) {
        if (nodes_.contains(child)) out.push_back(handle(child));
    }
    return json::Value(std::move(out));
}

// Looks at each child and then at what lies below it before the next child, so the first match in
// menu order wins when ids repeat. The starting menu itself is not compared.
json::Value MenuModel::find(std::uint64_t rid, MenuKind kind, std::string_view id) {
    for (std::uint64_t child : node(rid, kind).children) {
        auto it = nodes_.find(child);
        if (it == nodes_.end()) continue;
        if (it->second.id == id) return handle(child);
        if (holds_items(it->second.kind)) {
            json::Value below = find(child, it->second.kind, id);
            if (!below.is_null()) return below;
        }
    }
    return json::Value(nullptr);
}

std::vector<PopupEntry> MenuModel::popup_tree(std::uint64_t rid, MenuKind kind) {
    std::vector<PopupEntry> out;
    for (std::uint64_t child : node(rid, kind).children) {
        auto it = nodes_.find(child);
        if (it == nodes_.end()) continue;
        const MenuNode& n = it->second;
        PopupEntry e;
        // Copies just the shown state; the child numbers are replaced by copied entries, so later
        // changes to the model do not reach an open popup.
        static_cast<MenuItemState&>(e) = n;
        if (holds_items(n.kind)) e.children = popup_tree(child, n.kind);
        out.push_back(std::move(e));
    }
    return out;
}

// Goes through the nodes by rising number, in a menu or not, so the lowest number wins when ids
// repeat. The pointer holds until that node is closed.
MenuNode* MenuModel::by_id(std::string_view id) {
    for (auto& [rid, n] : nodes_) {
        if (n.id == id) return &n;
    }
    return nullptr;
}

}  // namespace orvik::shell
