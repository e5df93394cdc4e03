#pragma once
// The front end's permissions for the shell's own commands, and the access
// test that every call of one of them passes.
//
// A shell command is called by its command key: "plugin:", the namespace
// without "core:", "|" and the command ("plugin:window|start_dragging").
// The grants allow a fixed set of keys to the window "main" on pages of the
// application's own origin; the program's own commands are outside them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_catalogue.h"
#include "json/value.h"

namespace orvik::config {

// A glob pattern matched case-sensitively against a whole text: "*" matches
// any run of characters ("/" included), "?" any one byte, everything else
// itself.
class GlobPattern {
public:
    explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view text) const;
    const std::string& text() const { return pattern_; }
    friend bool operator==(const GlobPattern&, const GlobPattern&) = default;

private:
    std::string pattern_;
};

// Where a call comes from: a page of the application's own origin, or a
// remote page with its URL.
struct CallOrigin {
    bool local = true;
    std::string url;  // of a remote page

    static CallOrigin local_page() { return {true, {}}; }
    static CallOrigin remote_page(std::string page_url) { return {false, std::move(page_url)}; }
};

// The origin a grant admits: local pages only, or remote pages whose URL
// matches the pattern.
struct GrantContext {
    bool local = true;
    std::optional<GlobPattern> remote_url;
    friend bool operator==(const GrantContext&, const GrantContext&) = default;
};

struct GrantRecord {
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    GrantContext context;
    std::optional<std::uint64_t> scope_id;  // into the command-scope table
    friend bool operator==(const GrantRecord&, const GrantRecord&) = default;
};

struct ResolvedScope {
    std::vector<json::Value> allow;
    std::vector<json::Value> deny;
};

struct ResolvedPermissions {
    // Command key -> its records, in byte order of the keys.
    std::map<std::string, std::vector<GrantRecord>, std::less<>> allowed;
    std::map<std::string, std::vector<GrantRecord>, std::less<>> denied;
    std::map<std::uint64_t, ResolvedScope> command_scopes;
    // Namespace ("opener") -> the scope for all of its commands.
    std::map<std::string, ResolvedScope, std::less<>> global_scopes;
    // Whether the application declares permissions for its own commands.
    bool has_app_manifest = false;
};

// "plugin:" + namespace without "core:" + "|" + command.
std::string command_key(std::string_view ns, std::string_view command);

// The grants of the front end, resolved against the catalogue for the window
// "main" on the application's own pages.
ResolvedPermissions resolve_front_end_permissions(const PermissionCatalogue& catalogue);

// The shell's permission authority: the catalogue and the resolved state,
// fixed at start-up and read-only afterwards, so calls may be tested from
// any thread.
class PermissionAuthority {
public:
    PermissionAuthority(PermissionCatalogue catalogue, ResolvedPermissions resolved)
        : catalogue_(std::move(catalogue)), resolved_(std::move(resolved)) {}

    // The grant records that admit a call of `command` from the window and
    // web view with these labels on a page of this origin; nothing when the
    // command is denied for it or no record admits it.
    std::optional<std::vector<GrantRecord>> resolve_access(std::string_view command, std::string_view window_label,
                                                           std::string_view webview_label,
                                                           const CallOrigin& origin) const;

    // The test the shell applies to every call from the front end. The
    // program's own commands from the application's own pages pass without
    // records; everything else needs a grant. Throws orvik::Error "Command
    // <name> not allowed by ACL" when the call is refused.
    std::vector<GrantRecord> check_call(std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const CallOrigin& origin) const;

    const ResolvedScope* global_scope(std::string_view ns) const;
    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const ResolvedPermissions& resolved() const { return resolved_; }

private:
    PermissionCatalogue catalogue_;
    ResolvedPermissions resolved_;
};

// The link opener's rule for "open_url": the URL, as sent, must match an
// allowed "url" pattern of the opener's global scope and no denied one; the
// entries name no program, and an entry without one admits only a call
// without one. Throws orvik::Error "Not allowed to open url <url>[ with
// <program>]" otherwise.
void check_open_url(const PermissionAuthority& authority, std::string_view url,
                    const std::optional<std::string>& program);

}  // namespace orvik::config
