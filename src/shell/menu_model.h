#pragma once
// The menus that a page builds through "plugin:menu|…": menus, submenus and
// their items, each a resource with a number of its own (and an id the page
// may choose), kept until the page closes them. Only the context menu that
// a page pops up is shown; the model has no GTK in it. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvik::shell {

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

//! "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"; none for
//! any other text.
std::optional<MenuKind> menu_kind_of(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// What an item shows and how it acts.
struct MenuItemState {
    MenuKind kind = MenuKind::MenuItem;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    // Predefined items: "Separator", "Copy", "Cut", "Paste", "SelectAll",
    // "Undo", "Redo", …
    std::optional<std::string> predefined;
};

//! A menu or a submenu: an item that holds items.
bool holds_items(MenuKind kind);

//! A separator line: the predefined item "Separator".
bool is_separator(const MenuItemState& item);

//! The editing command that a predefined item runs on the page, named as
//! the web view names it: "Copy", "Cut", "Paste", "SelectAll", "Undo",
//! "Redo". None for page items and for the other predefined items, which a
//! menu shows greyed.
std::optional<std::string_view> editing_command(const MenuItemState& item);

//! True when choosing the item does something: a page item (told to the
//! page) or an editing item, and the item is enabled.
bool can_choose(const MenuItemState& item);

//! Whether a menu shows the item enabled: a menu or submenu as it is set,
//! any other item when choosing it does something.
bool shows_enabled(const MenuItemState& item);

struct MenuNode : MenuItemState {
    std::optional<std::uint64_t> icon;    // an image resource
    std::vector<std::uint64_t> children;  // menus and submenus only
};

// What a popup shows: the tree of one menu, copied.
struct PopupEntry : MenuItemState {
    std::vector<PopupEntry> children;
};

class MenuModel {
public:
    //! Makes a node of the kind from the page's options ({ id, text,
    //! enabled, checked, accelerator, item, icon, items }); `items` holds
    //! options of new items or [rid, kind] pairs of existing ones. Gives
    //! [rid, id]. Throws orvik::Error for options that do not fit.
    json::Value create(MenuKind kind, const json::Value& options, std::uint64_t rid);

    //! The node of the number and kind; throws "resource id N is invalid".
    MenuNode& node(std::uint64_t rid, MenuKind kind);
    bool has(std::uint64_t rid) const { return nodes_.contains(rid); }

    //! Adds the items ([rid, kind] pairs or options of new items) at
    //! `position` (none: the end). New items take numbers from `next_rid`.
    void insert(std::uint64_t rid, MenuKind kind, const json::Value& items, std::optional<std::size_t> position,
                std::uint64_t& next_rid);
    //! [rid, id, kind] of the removed item, or null.
    json::Value remove_at(std::uint64_t rid, MenuKind kind, std::size_t position);
    void remove(std::uint64_t rid, MenuKind kind, std::uint64_t item);
    //! [[rid, id, kind], …] of the children.
    json::Value items(std::uint64_t rid, MenuKind kind);
    //! [rid, id, kind] of the descendant with that id, or null.
    json::Value find(std::uint64_t rid, MenuKind kind, std::string_view id);

    std::vector<PopupEntry> popup_tree(std::uint64_t rid, MenuKind kind);
    //! The item with that id anywhere, for a click: a check item turns over.
    MenuNode* by_id(std::string_view id);

    void close(std::uint64_t rid) { nodes_.erase(rid); }

private:
    json::Value handle(std::uint64_t rid) const;
    std::uint64_t item_of(const json::Value& entry, std::uint64_t& next_rid);
    bool contains(std::uint64_t under, std::uint64_t rid) const;
    std::map<std::uint64_t, MenuNode> nodes_;
};

}  // namespace orvik::shell
