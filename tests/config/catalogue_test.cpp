/*
 * Pins down the catalogue that build_permission_catalogue() returns, a table from namespace name
 * to the permissions, permission sets and default set of that namespace. The tests share one
 * constant copy and read it at several depths, from overall totals through per-namespace counts
 * and naming rules to the exact members of dialog, opener and fs entries. namespace_commands()
 * gives a second view, the command list of a namespace, which the tests hold against the
 * permissions. The counts depend on one another, so a new command or permission changes both the
 * totals and the row of its namespace.
 */
#include "config/permission_catalogue.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace orvik::config {
namespace {

// Built on first use and kept for the rest of the run, so references that tests take into it stay
// valid. It is constant, so no test can alter what another one reads.
const PermissionCatalogue& catalogue() {
    static const PermissionCatalogue c = build_permission_catalogue();
    return c;
}

// Lists the "path" texts of the allow scope in stored order, or nothing when the permission has no
// such scope. Every entry must have a "path" key, because the result of find() is dereferenced at
// once. Opener's entries hold "url" instead, so this helper does not suit them.
std::vector<std::string> scope_paths(const Permission& p) {
    std::vector<std::string> out;
    if (!p.scope_allow) return out;
    for (const auto& v : *p.scope_allow) out.push_back(v.find("path")->as_string());
    return out;
}

TEST(PermissionCatalogue, Totals) {
    const auto& c = catalogue();
    std::vector<std::string> names;
    std::size_t permissions = 0, sets = 0, defaults = 0, scope_values = 0, scoped = 0;
    for (const auto& [name, m] : c) {
        names.push_back(name);
        permissions += m.permissions.size();
        sets += m.permission_sets.size();
        if (m.default_set) {
            ++defaults;
            EXPECT_EQ(m.default_set->identifier, "default");
            EXPECT_EQ(m.default_set->description, "");
        }
        EXPECT_FALSE(m.global_scope_schema.has_value());
        for (const auto& [id, p] : m.permissions) {
            // The identifier is stored twice, as the map key and inside the entry, and the two
            // must agree.
            EXPECT_EQ(id, p.identifier);
            // Of the optional parts only scope_allow may be present. The counters below record how
            // many permissions have it and how many values those hold together.
            EXPECT_FALSE(p.version || p.description || p.platforms || p.scope_deny) << id;
            if (p.scope_allow) {
                ++scoped;
                scope_values += p.scope_allow->size();
            }
        }
        for (const auto& [id, s] : m.permission_sets) {
            EXPECT_EQ(id, s.identifier);
            EXPECT_EQ(s.description, "");
        }
    }
    // The order is compared as well as the names, so iterating over the catalogue must yield them
    // sorted, with "core" ahead of "core:app".
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                               "core:path", "core:resources", "core:tray", "core:webview",
                                               "core:window", "dialog", "fs", "opener", "process", "updater"}));
    // These are the column sums of the next test: the core namespaces give 330 permissions and the
    // other five 169, and fs alone supplies the 151 sets.
    EXPECT_EQ(permissions, 499u);
    EXPECT_EQ(sets, 151u);
    EXPECT_EQ(defaults, 15u);
    // Four of these values are the link patterns of opener's allow-default-urls, which counts once
    // among the 76 scoped permissions.
    EXPECT_EQ(scope_values, 149u);
    EXPECT_EQ(scoped, 76u);
}

TEST(PermissionCatalogue, SizesOfEachNamespace) {
    struct Row {
        const char* ns;
        std::size_t commands, permissions, sets, default_members;
    };
    // The usual ratio is two permissions per command, one to allow and one to deny, as in
    // core:window with 79 and 158. Three rows exceed it: dialog has 6 plus four for ask and
    // confirm, opener has 6 plus allow-default-urls, and fs has 54 plus 86 further entries such as
    // scopes and command groups.
    const Row rows[] = {
        {"core", 0, 0, 0, 9},           {"core:app", 16, 32, 0, 8},     {"core:event", 4, 8, 0, 4},
        {"core:image", 5, 10, 0, 5},    {"core:menu", 22, 44, 0, 22},   {"core:path", 8, 16, 0, 8},
        {"core:resources", 1, 2, 0, 1}, {"core:tray", 12, 24, 0, 12},   {"core:webview", 18, 36, 0, 4},
        {"core:window", 79, 158, 0, 28}, {"dialog", 3, 10, 0, 3},       {"fs", 27, 140, 151, 3},
        {"opener", 3, 7, 0, 3},         {"process", 2, 4, 0, 2},        {"updater", 4, 8, 0, 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ns);
        const auto& m = catalogue().at(r.ns);
        const auto commands = namespace_commands(r.ns);
        EXPECT_EQ(commands.size(), r.commands);
        EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
        // is_sorted accepts equal neighbours, so it takes the set to catch a command listed twice.
        EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), commands.size());
        EXPECT_EQ(m.permissions.size(), r.permissions);
        EXPECT_EQ(m.permission_sets.size(), r.sets);
        EXPECT_EQ(m.default_set->members.size(), r.default_members);
    }
}

TEST(PermissionCatalogue, EveryCommandHasOneAllowAndOneDenyNamedAfterIt) {
    for (const auto& [ns, m] : catalogue()) {
        for (auto command : namespace_commands(ns)) {
            SCOPED_TRACE(std::string(ns) + " " + std::string(command));
            // permission_id() swaps the command's "_" for "-", so write_file becomes
            // allow-write-file.
            const std::string allow = permission_id("allow-", command);
            const std::string deny = permission_id("deny-", command);
            // Asserted rather than expected, because at() below would throw on a missing key and
            // hide which command lacks its permission.
            ASSERT_TRUE(m.permissions.count(allow));
            ASSERT_TRUE(m.permissions.count(deny));
            const Permission& a = m.permissions.at(allow);
            const Permission& d = m.permissions.at(deny);
            // Only the first command is compared, since an allow permission may carry helpers
            // after it: allow-write-file also lists open and write. A deny permission must name
            // its own command and nothing else.
            EXPECT_EQ(a.allow_commands.front(), command);
            EXPECT_TRUE(a.deny_commands.empty());
            EXPECT_EQ(d.deny_commands, std::vector<std::string>{std::string(command)});
            EXPECT_TRUE(d.allow_commands.empty());
        }
        // Identifiers join words with "-", commands with "_".
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(id.find('_'), std::string::npos) << id;
            for (const auto& command : p.allow_commands) {
                // rfind with position 0 can match only at the start, so this is a prefix test.
                if (command.rfind("scope-", 0) == 0) continue;  // the two fs entries that name a scope
                EXPECT_EQ(command.find('-'), std::string::npos) << command;
            }
        }
    }
    // The allow- permission of the shell's version command sorts like the command.
    const auto app = namespace_commands("core:app");
    // Index 14 is the last but one of the 16 app commands. The two comparisons below show why it
    // lands there, so a renamed command could move and break the sorted order.
    EXPECT_EQ(app[14], kShellVersionCommand);
    EXPECT_GT(kShellVersionCommand, "supports_multiple_windows");
    EXPECT_LT(kShellVersionCommand, "version");
}

TEST(PermissionCatalogue, DefaultSetMembersExist) {
    const auto& c = catalogue();
    for (const auto& [ns, m] : c) {
        for (const auto& member : m.default_set->members) {
            SCOPED_TRACE(ns + " " + member);
            if (ns == "core") {
                // ":default" is 8 characters long; cutting it from "core:app:default" leaves the
                // namespace "core:app", which must exist. The members of "core" thus point to
                // other namespaces, while elsewhere a member names a permission or set of its own
                // namespace.
                ASSERT_EQ(member.substr(member.size() - 8), ":default");
                EXPECT_TRUE(c.count(member.substr(0, member.size() - 8)));
            } else {
                EXPECT_TRUE(m.permissions.count(member) || m.permission_sets.count(member));
            }
        }
    }
    EXPECT_EQ(c.at("core:app").default_set->members[2], "allow-toolkit-version");
}

TEST(PermissionCatalogue, DialogAndOpenerExceptions) {
    const auto& dialog = catalogue().at("dialog");
    for (const char* id : {"allow-ask", "allow-confirm"}) {
        // Ask and confirm have permissions but are not commands themselves. Both map to "message",
        // so allowing or denying either one acts on that command.
        EXPECT_EQ(dialog.permissions.at(id).allow_commands, std::vector<std::string>{"message"}) << id;
    }
    for (const char* id : {"deny-ask", "deny-confirm"}) {
        EXPECT_EQ(dialog.permissions.at(id).deny_commands, std::vector<std::string>{"message"}) << id;
    }
    const auto commands = namespace_commands("dialog");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ask"), 0);

    const Permission& urls = catalogue().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allow_commands.empty());
    EXPECT_TRUE(urls.deny_commands.empty());
    ASSERT_TRUE(urls.scope_allow);
    std::vector<std::string> texts;
    // Comparing the compact JSON text checks the key, the value and the order of the patterns at
    // once.
    for (const auto& v : *urls.scope_allow) texts.push_back(json::to_compact(v));
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                               R"({"url":"http://*"})", R"({"url":"https://*"})"}));
}

TEST(PermissionCatalogue, FileSystemPermissions) {
    const auto& fs = catalogue().at("fs");
    const Permission& scope = fs.permissions.at("scope");
    // This entry exists but carries neither commands nor a scope, and the two webview-data entries
    // below are just as empty.
    EXPECT_TRUE(scope.allow_commands.empty() && scope.deny_commands.empty() && !scope.scope_allow);
    for (const char* id : {"deny-webview-data-linux", "deny-webview-data-windows"}) {
        const Permission& p = fs.permissions.at(id);
        EXPECT_TRUE(p.allow_commands.empty() && p.deny_commands.empty() && !p.scope_allow) << id;
    }

    // Reading by lines takes two commands, and allowing needs both, but the deny permission names
    // only the first.
    EXPECT_EQ(fs.permissions.at("allow-read-text-file-lines").allow_commands,
              (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
    EXPECT_EQ(fs.permissions.at("deny-read-text-file-lines").deny_commands,
              std::vector<std::string>{"read_text_file_lines"});
    EXPECT_EQ(fs.permissions.at("allow-write-file").allow_commands,
              (std::vector<std::string>{"write_file", "open", "write"}));
    EXPECT_EQ(fs.permissions.at("read-meta").allow_commands,
              (std::vector<std::string>{"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
    const auto& write_all = fs.permissions.at("write-all").allow_commands;
    // write-all is mkdir followed by exactly the commands of write-files, in the same order, so
    // the two lists have to change together.
    std::vector<std::string> write_files(write_all.begin() + 1, write_all.end());
    EXPECT_EQ(write_all.front(), "mkdir");
    EXPECT_EQ(fs.permissions.at("write-files").allow_commands, write_files);
    EXPECT_EQ(fs.permissions.at("read-all").allow_commands.size(), 14u);
    EXPECT_EQ(fs.permissions.at("read-files").allow_commands.size(), 11u);

    // The set expands to the command permission and the recursive scope.
    const PermissionSet& set = fs.permission_sets.at("allow-desktop-read-recursive");
    EXPECT_EQ(set.members, (std::vector<std::string>{"read-all", "scope-desktop-recursive"}));
    EXPECT_EQ(scope_paths(fs.permissions.at(set.members[1])), (std::vector<std::string>{"$DESKTOP", "$DESKTOP/**"}));
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-desktop")), (std::vector<std::string>{"$DESKTOP", "$DESKTOP/*"}));
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-desktop-index")), std::vector<std::string>{"$DESKTOP"});
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-app-index")),
              (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    // Five app folders with two paths apiece make ten. Folder and pattern alternate, so index 1 is
    // the pattern of the first folder and index 9 that of the last.
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-app")).size(), 10u);
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-app")).at(1), "$APPCONFIG/*");
    EXPECT_EQ(scope_paths(fs.permissions.at("scope-app-recursive")).at(9), "$APPLOG/**");
    EXPECT_EQ(fs.permission_sets.at("allow-app-meta").members,
              (std::vector<std::string>{"read-meta", "scope-app-index"}));
    EXPECT_EQ(fs.permission_sets.at("deny-default").members,
              (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));

    // Every named set has two members of this namespace, the command permission first.
    for (const auto& [id, s] : fs.permission_sets) {
        ASSERT_EQ(s.members.size(), 2u) << id;
        for (const auto& member : s.members) EXPECT_TRUE(fs.permissions.count(member)) << id << " " << member;
        // deny-default is exempt because its two members are the webview-data entries, which list
        // no commands.
        if (id != "deny-default") { EXPECT_FALSE(fs.permissions.at(s.members[0]).allow_commands.empty()) << id; }
    }
}

}  // namespace
}  // namespace orvik::config
