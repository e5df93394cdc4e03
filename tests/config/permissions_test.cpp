/*
 * Checks what the front end may call, from the resolved grant table to the decision on a single
 * call. Most tests share one PermissionAuthority, built from the catalogue and the grants that
 * resolve_front_end_permissions() derives from it. Calls are looked up by a key such as
 * "plugin:window|close" together with the window label and the origin of the page, and a refusal
 * arrives as an Error. The later tests cover the glob patterns and the link opener, which applies
 * the opener's scope to a URL.
 */
#include "config/permissions.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/error.h"
#include "json/writer.h"

namespace orvik::config {
namespace {

const PermissionAuthority& authority() {
    static const PermissionAuthority a = [] {
        PermissionCatalogue catalogue = build_permission_catalogue();
        // Resolving has to come before the return statement, which moves the catalogue away.
        ResolvedPermissions resolved = resolve_front_end_permissions(catalogue);
        return PermissionAuthority(std::move(catalogue), std::move(resolved));
    }();
    return a;
}

// The keys the front end may call, in byte order.
const std::vector<std::string> kGrantedKeys = [] {
    const std::pair<const char*, std::vector<const char*>> by_namespace[] = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "toolkit_version", "version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                  "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                    "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
                    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                    "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                    "set_fullscreen", "start_dragging", "theme", "title", "toggle_maximize"}},
    };
    std::vector<std::string> keys;
    for (const auto& [ns, commands] : by_namespace) {
        for (const char* c : commands) keys.push_back(std::string("plugin:") + ns + "|" + c);
    }
    return keys;
}();

// Returns the text of the refusal, or an empty string when the call is allowed. The defaults
// describe the ordinary caller, the window and web view "main" on a local page.
std::string refusal(const std::string& command, std::string_view window = "main", std::string_view webview = "main",
                    const CallOrigin& origin = CallOrigin::local_page()) {
    try {
        authority().check_call(command, window, webview, origin);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(FrontEndPermissions, GrantTableHoldsExactlyTheGrantedKeys) {
    // Checks the list itself before using it: a lost or misplaced entry stops the test here,
    // instead of looking like a fault in the grant table.
    ASSERT_EQ(kGrantedKeys.size(), 109u);
    ASSERT_TRUE(std::is_sorted(kGrantedKeys.begin(), kGrantedKeys.end()));
    const ResolvedPermissions& r = authority().resolved();
    std::vector<std::string> keys;
    for (const auto& [key, records] : r.allowed) keys.push_back(key);
    EXPECT_EQ(keys, kGrantedKeys);

    // A record that names the window "main" and leaves its other fields at their defaults. Any
    // further restriction or permission in a grant would make the comparison below fail.
    GrantRecord expected;
    expected.windows.emplace_back("main");
    for (const auto& [key, records] : r.allowed) {
        SCOPED_TRACE(key);
        // is_fullscreen is the one key with two records. Both equal the expected record, so
        // identical grants are kept side by side and not merged.
        EXPECT_EQ(records.size(), key == "plugin:window|is_fullscreen" ? 2u : 1u);
        for (const auto& record : records) EXPECT_EQ(record, expected);
        EXPECT_EQ(key.find("plugin:fs|"), std::string::npos);
    }
    EXPECT_TRUE(r.denied.empty());
    EXPECT_TRUE(r.command_scopes.empty());
    EXPECT_FALSE(r.has_app_manifest);
}

TEST(FrontEndPermissions, OpenerGlobalScope) {
    const ResolvedPermissions& r = authority().resolved();
    // Opener is the only namespace with a global scope. Its four patterns are those of the
    // catalogue's allow-default-urls, a permission that lists no commands, and command_scopes is
    // empty in the test above.
    ASSERT_EQ(r.global_scopes.size(), 1u);
    const ResolvedScope* scope = authority().global_scope("opener");
    ASSERT_NE(scope, nullptr);
    std::vector<std::string> allow;
    for (const auto& v : scope->allow) allow.push_back(json::to_compact(v));
    EXPECT_EQ(allow, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                               R"({"url":"http://*"})", R"({"url":"https://*"})"}));
    EXPECT_TRUE(scope->deny.empty());
}

TEST(FrontEndPermissions, AccessTest) {
    struct Case {
        std::string command;
        std::string window;
        std::string webview;
        CallOrigin origin;
        bool allowed;
    };
    const CallOrigin local = CallOrigin::local_page();
    const CallOrigin remote = CallOrigin::remote_page("https://example.com/index.html");
    // Each row changes little from an allowed call, so a wrong result points to one cause: a
    // command without a grant, a different spelling of the key, another window label or a remote
    // page.
    const Case cases[] = {
        {"plugin:process|restart", "main", "main", local, true},
        {"plugin:process|exit", "main", "main", local, false},
        {"plugin:window|start_dragging", "main", "main", local, true},
        {"plugin:window|set_title", "main", "main", local, false},
        {"plugin:window|set_size", "main", "main", local, false},
        {"plugin:window|create", "main", "main", local, false},
        {"plugin:opener|open_url", "main", "main", local, true},
        {"plugin:opener|open_path", "main", "main", local, false},
        {"plugin:dialog|open", "main", "main", local, true},
        {"plugin:updater|download_and_install", "main", "main", local, true},
        // The key is looked up whole: no "core:" form, no other spelling.
        {"plugin:core:window|close", "main", "main", local, false},
        {"plugin:window|Close", "main", "main", local, false},
        {"plugin:window|close ", "main", "main", local, false},
        // Only the window "main", whatever the web view's label.
        {"plugin:window|close", "other", "main", local, false},
        {"plugin:window|close", "Main", "main", local, false},
        {"plugin:window|close", "main2", "main", local, false},
        {"plugin:window|close", "main", "anything", local, true},
        // Never from a remote page.
        {"plugin:window|close", "main", "main", remote, false},
        // The program's own commands pass from our own pages, never from others.
        {"write_scene", "main", "main", local, true},
        {"write_scene", "other", "other", local, true},
        {"write_scene", "main", "main", remote, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.window + (c.origin.local ? " (local)" : " (remote)"));
        const std::string message = refusal(c.command, c.window, c.webview, c.origin);
        if (c.allowed) {
            EXPECT_EQ(message, "");
        } else {
            // The text is the same for every cause of refusal in the table and quotes the command
            // exactly as passed, trailing space included.
            EXPECT_EQ(message, "Command " + c.command + " not allowed by ACL");
        }
    }
    // Every file-system command is refused.
    for (auto command : namespace_commands("fs")) {
        const std::string key = command_key("fs", command);
        EXPECT_EQ(refusal(key), "Command " + key + " not allowed by ACL");
    }
    // Every granted key is allowed for "main" on our own pages.
    for (const auto& key : kGrantedKeys) EXPECT_EQ(refusal(key), "") << key;
}

TEST(FrontEndPermissions, CheckCallReturnsTheMatchingRecords) {
    // The two records are the duplicates seen in the grant table, and both match this caller.
    EXPECT_EQ(authority().check_call("plugin:window|is_fullscreen", "main", "main", CallOrigin::local_page()).size(), 2u);
    EXPECT_EQ(authority().check_call("plugin:window|title", "main", "main", CallOrigin::local_page()).size(), 1u);
    // An empty result is not a refusal. The program's own commands have no grant to return, and a
    // refused call throws instead.
    EXPECT_TRUE(authority().check_call("list_projects", "main", "main", CallOrigin::local_page()).empty());
    // resolve_access() reports a refusal through an empty result where check_call() would throw.
    EXPECT_FALSE(authority().resolve_access("plugin:window|title", "main", "main", CallOrigin::remote_page("x")));
}

TEST(FrontEndPermissions, DeniedRecordsRefuseBeforeGrants) {
    // Builds its own catalogue and grants, because the shared authority is constant and must not
    // carry this extra denial into other tests.
    PermissionCatalogue catalogue = build_permission_catalogue();
    ResolvedPermissions resolved = resolve_front_end_permissions(catalogue);
    GrantRecord record;
    record.windows.emplace_back("ma*");
    // Restart is also among the granted keys, so the exception shows that a denial wins over a
    // grant. The pattern "ma*" reaches "main", which shows that window labels in denials are
    // matched as globs.
    resolved.denied["plugin:process|restart"].push_back(record);
    const PermissionAuthority a(std::move(catalogue), std::move(resolved));
    EXPECT_THROW(a.check_call("plugin:process|restart", "main", "main", CallOrigin::local_page()), Error);
    // A denial is filed under one command key, so the same window keeps its other grants.
    EXPECT_NO_THROW(a.check_call("plugin:window|close", "main", "main", CallOrigin::local_page()));
}

TEST(FrontEndPermissions, CommandKeys) {
    // Only the "core:" prefix is dropped; a namespace such as "dialog" goes into the key as it is.
    EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
    EXPECT_EQ(command_key("dialog", "open"), "plugin:dialog|open");
}

TEST(GlobPattern, Matching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A pattern must cover the whole text and respects case. "*" stands for any run of characters,
    // including none and including "/", while "?" takes exactly one. A star in the text is an
    // ordinary character, so "*a" matches "*ba".
    const Case cases[] = {
        {"main", "main", true},       {"main", "Main", false},       {"main", "main2", false},
        {"main", "mai", false},       {"main", "", false},           {"*", "", true},
        {"*", "a/b/c", true},         {"ma*", "main/x", true},       {"a*b*c", "axxbyyc", true},
        {"a*b", "a", false},          {"a*b", "ab", true},           {"*a", "*ba", true},
        {"h?llo", "hello", true},     {"h?llo", "hllo", false},      {"https://*", "https://", true},
        {"https://*", "HTTPS://x", false}, {"https://*", "http://x", false}, {"tel:*", "tel:+4930", true},
        {"**", "x", true},            {"*x*", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(LinkOpener, ScopeAdmitsWebMailAndTelephoneLinksOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> program;
        // Holds the complete message, since the URL and any program name are part of it.
        std::string refusal;  // empty: opened
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", std::nullopt, ""},
        {"http://example.com", std::nullopt, ""},
        {"mailto:someone@example.com", std::nullopt, ""},
        {"tel:+49301234", std::nullopt, ""},
        {"HTTPS://example.com", std::nullopt, "Not allowed to open url HTTPS://example.com"},
        {"Mailto:x@example.com", std::nullopt, "Not allowed to open url Mailto:x@example.com"},
        {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {"ftp://example.com", std::nullopt, "Not allowed to open url ftp://example.com"},
        {"https:example.com", std::nullopt, "Not allowed to open url https:example.com"},
        {" https://example.com", std::nullopt, "Not allowed to open url  https://example.com"},
        {"", std::nullopt, "Not allowed to open url "},
        {"https://example.com", std::string("firefox"),
         "Not allowed to open url https://example.com with firefox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Stays empty when nothing is thrown, which is how the table marks a link that may be
        // opened.
        std::string message;
        try {
            check_open_url(authority(), c.url, c.program);
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.refusal);
    }
}

}  // namespace
}  // namespace orvik::config
