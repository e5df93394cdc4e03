/*
 * Expands a fixed list of grants into per-command lookup tables and tests calls against them.
 * resolve_front_end_permissions walks each grant through expand, which follows sets down to single
 * permissions, and files a record under each command key that a permission allows or denies.
 * PermissionAuthority then answers from those tables: check_call decides whether a call needs a
 * record at all, and resolve_access looks for one, with denials taking precedence. Scopes travel
 * beside the records, either by numeric id for a permission with commands or by namespace for one
 * without, and check_open_url reads the opener's namespace scope.
 */
#include "config/permissions.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/error.h"
#include "config/built_in_config.h"

namespace orvik::config {

namespace {

struct GrantReference {
    std::string_view ns;
    std::string_view identifier;  // a permission, a named set, or "default"
};

// What the front end is granted. The opener's default set carries
// "allow-default-urls", whose URL patterns become the opener's global scope;
// the process namespace gives "restart" alone (its default set would also
// allow "exit").
constexpr GrantReference kFrontEndGrants[] = {
    {"core", "default"},
    {"core:window", "allow-close"},
    {"core:window", "allow-destroy"},
    {"core:window", "allow-hide"},
    {"core:window", "allow-minimize"},
    {"core:window", "allow-set-fullscreen"},
    {"core:window", "allow-start-dragging"},
    {"core:window", "allow-toggle-maximize"},
    {"core:window", "allow-is-fullscreen"},
    {"dialog", "default"},
    {"opener", "default"},
    {"process", "allow-restart"},
    {"updater", "default"},
};

constexpr std::string_view kCorePrefix = "core:";

using PermissionVisitor = std::function<void(std::string_view ns, const Permission&)>;

// Calls `visit` for every permission that the reference stands for, sets and
// default sets expanded in their stored order.
void expand(const PermissionCatalogue& catalogue, std::string_view ns, std::string_view identifier,
            const PermissionVisitor& visit) {
    // An unknown namespace or identifier throws logic_error instead of being skipped, so a
    // misspelt grant stops the resolution rather than silently granting nothing.
    auto manifest = catalogue.find(ns);
    if (manifest == catalogue.end()) throw std::logic_error(fmt::format("no permission namespace {}", ns));
    const NamespaceManifest& m = manifest->second;
    auto expand_members = [&](const std::vector<std::string>& members) {
        for (const std::string& member : members) {
            // Splitting at the last colon keeps namespaces that contain one whole:
            // "core:window:default" becomes "core:window" and "default". A member without a colon
            // stays in the current namespace. The recursion ends only at a permission, so sets
            // must not contain each other in a cycle, and a permission reached by two paths is
            // visited twice.
            const auto colon = member.rfind(':');
            if (colon == std::string::npos) {
                expand(catalogue, ns, member, visit);
            } else {
                expand(catalogue, std::string_view(member).substr(0, colon),
                       std::string_view(member).substr(colon + 1), visit);
            }
        }
    };
    // When the namespace has no default set, "default" falls through and is looked up like any
    // other identifier. Permissions are tried before named sets, so a permission wins if both
    // share a name.
    if (identifier == "default" && m.default_set) {
        expand_members(m.default_set->members);
    } else if (auto p = m.permissions.find(identifier); p != m.permissions.end()) {
        visit(ns, p->second);
    } else if (auto s = m.permission_sets.find(identifier); s != m.permission_sets.end()) {
        expand_members(s->second.members);
    } else {
        throw std::logic_error(fmt::format("no permission {} in {}", identifier, ns));
    }
}

// The origin must fit first; after that a match on either the web view label or the window label
// is enough. An empty pattern list matches nothing, so a record with both lists empty admits no
// call.
bool record_admits(const GrantRecord& record, std::string_view window_label, std::string_view webview_label,
                   const CallOrigin& origin) {
    // A local record never admits a remote page, and a record for remote pages never admits a
    // local one; without a URL pattern it admits nothing.
    const bool context_matches = record.context.local
                                     ? origin.local
                                     : !origin.local && record.context.remote_url &&
                                           record.context.remote_url->matches(origin.url);
    if (!context_matches) return false;
    auto matches = [](std::string_view label) {
        return [label](const GlobPattern& p) { return p.matches(label); };
    };
    return std::any_of(record.webviews.begin(), record.webviews.end(), matches(webview_label)) ||
           std::any_of(record.windows.begin(), record.windows.end(), matches(window_label));
}

}  // namespace

// Walks both strings once and remembers only the latest "*". On a mismatch it returns to that star
// and lets it swallow one more byte. With "a*bc" on "abbc", the star first takes nothing, "c"
// fails against the second "b", the star then takes one "b" and the rest matches.
bool GlobPattern::matches(std::string_view text) const {
    const std::string_view pattern = pattern_;
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // This test comes before the literal comparison, so "*" in the pattern is a wildcard even
        // where the text itself holds a "*".
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match the empty run, so "*" matches an empty text; any other leftover
    // pattern byte means failure.
    return p == pattern.size();
}

std::string command_key(std::string_view ns, std::string_view command) {
    // The prefix includes the colon, so "core:window" shortens to "window" while plain "core"
    // keeps its name.
    if (ns.substr(0, kCorePrefix.size()) == kCorePrefix) ns.remove_prefix(kCorePrefix.size());
    return fmt::format("plugin:{}|{}", ns, command);
}

ResolvedPermissions resolve_front_end_permissions(const PermissionCatalogue& catalogue) {
    ResolvedPermissions resolved;
    std::uint64_t next_scope_id = 1;
    auto visit = [&](std::string_view ns, const Permission& permission) {
        GrantRecord record;
        // The webviews list stays empty, so these records can match by window label only.
        record.windows.emplace_back(std::string(kMainWindowLabel));
        record.context.local = true;

        // Presence counts here, not content: a scope list that is present but empty still creates
        // a scope entry.
        const bool has_scope = permission.scope_allow || permission.scope_deny;
        const bool has_commands = !permission.allow_commands.empty() || !permission.deny_commands.empty();
        if (has_scope) {
            // A scope without commands holds for the whole namespace.
            ResolvedScope& scope = has_commands ? resolved.command_scopes[next_scope_id]
                                                : resolved.global_scopes[std::string(ns)];
            // The id is advanced only after the table entry above was made with it, so the record
            // and its scope share one number. Ids start at 1, and a record without a scope carries
            // none.
            if (has_commands) record.scope_id = next_scope_id++;
            if (permission.scope_allow) {
                // Entries are appended because several permissions of one namespace may add to the
                // same global scope.
                scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(), permission.scope_allow->end());
            }
            if (permission.scope_deny) {
                scope.deny.insert(scope.deny.end(), permission.scope_deny->begin(), permission.scope_deny->end());
            }
        }
        for (const auto& command : permission.allow_commands) resolved.allowed[command_key(ns, command)].push_back(record);
        for (const auto& command : permission.deny_commands) resolved.denied[command_key(ns, command)].push_back(record);
    };
    for (const auto& grant : kFrontEndGrants) expand(catalogue, grant.ns, grant.identifier, visit);
    // check_call reads this flag: while it is false, local calls without the "plugin:" prefix pass
    // without a lookup.
    resolved.has_app_manifest = false;
    return resolved;
}

std::optional<std::vector<GrantRecord>> PermissionAuthority::resolve_access(std::string_view command,
                                                                            std::string_view window_label,
                                                                            std::string_view webview_label,
                                                                            const CallOrigin& origin) const {
    // Denials are tested first, so one matching denied record refuses the call however many
    // allowed records match.
    if (auto denied = resolved_.denied.find(command); denied != resolved_.denied.end()) {
        for (const auto& record : denied->second) {
            if (record_admits(record, window_label, webview_label, origin)) return std::nullopt;
        }
    }
    auto allowed = resolved_.allowed.find(command);
    if (allowed == resolved_.allowed.end()) return std::nullopt;
    std::vector<GrantRecord> selected;
    for (const auto& record : allowed->second) {
        if (record_admits(record, window_label, webview_label, origin)) selected.push_back(record);
    }
    if (selected.empty()) return std::nullopt;
    return selected;
}

std::vector<GrantRecord> PermissionAuthority::check_call(std::string_view command, std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) const {
    const bool shell_command = command.substr(0, 7) == "plugin:";
    // The empty list means admitted without a grant, whereas a refusal throws. A remote page gets
    // no such pass and goes through the lookup even for the program's own commands.
    if (!shell_command && origin.local && !resolved_.has_app_manifest) return {};
    auto records = resolve_access(command, window_label, webview_label, origin);
    if (!records) throw Error(fmt::format("Command {} not allowed by ACL", command));
    return std::move(*records);
}

// The pointer refers into this object's own table, so it must not outlive the authority. Null
// means that no scope was recorded for the namespace.
const ResolvedScope* PermissionAuthority::global_scope(std::string_view ns) const {
    auto it = resolved_.global_scopes.find(ns);
    return it == resolved_.global_scopes.end() ? nullptr : &it->second;
}

void check_open_url(const PermissionAuthority& authority, std::string_view url,
                    const std::optional<std::string>& program) {
    auto entry_matches = [url](const json::Value& entry) {
        const json::Value* pattern = entry.find("url");
        // An entry without a string "url" matches nothing, in the allow list and the deny list
        // alike.
        return pattern && pattern->is_string() && GlobPattern(pattern->as_string()).matches(url);
    };
    const ResolvedScope* scope = authority.global_scope("opener");
    bool allowed = false;
    // A missing scope or a named program leaves the call refused without looking at any pattern.
    if (scope && !program) {
        allowed = std::any_of(scope->allow.begin(), scope->allow.end(), entry_matches) &&
                  std::none_of(scope->deny.begin(), scope->deny.end(), entry_matches);
    }
    if (!allowed) {
        throw Error(program ? fmt::format("Not allowed to open url {} with {}", url, *program)
                            : fmt::format("Not allowed to open url {}", url));
    }
}

}  // namespace orvik::config
