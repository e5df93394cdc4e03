#pragma once
// The shell's permission catalogue: for each of its fifteen command
// namespaces, every permission by which one of its commands is allowed or
// denied, the named sets that group permissions, and the default set. The
// program's own commands appear nowhere in it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvik::config {

struct Permission {
    std::string identifier;
    std::optional<std::uint64_t> version;
    std::optional<std::string> description;
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    std::optional<std::vector<json::Value>> scope_allow;
    std::optional<std::vector<json::Value>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Bare identifiers of the same namespace ("read-meta"), or
    // "<namespace>:default" for another namespace's default set.
    std::vector<std::string> members;
};

struct NamespaceManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
    std::optional<json::Value> global_scope_schema;
};

// Namespace name -> manifest, in byte order of the names.
using PermissionCatalogue = std::map<std::string, NamespaceManifest, std::less<>>;

// The command of "core:app" that answers the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

// The commands of one namespace in byte order (empty for "core" and for
// names that are not namespaces).
std::span<const std::string_view> namespace_commands(std::string_view ns);

// The permission identifier for a command word: "allow-" or "deny-" and the
// command with "_" turned into "-".
std::string permission_id(std::string_view prefix, std::string_view command);

PermissionCatalogue build_permission_catalogue();

}  // namespace orvik::config
