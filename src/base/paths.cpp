#include "base/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {

constexpr std::string_view kUnknownPath = "unknown path";

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// home joined with `fallback`.
std::optional<fs::path> xdg_base(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/') return fs::path(value);
    const auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / fallback;
}

// The raw value of one `KEY=value` line of user-dirs.dirs: the text between
// double quotes (escapes kept), or a bare word.
std::string_view raw_value(std::string_view text) {
    if (text.empty() || text.front() != '"') return text.substr(0, text.find_first_of(" \t\r"));
    std::size_t i = 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    return text.substr(1, i - 1);
}

// The value with its backslash escapes resolved.
std::string unescape(std::string_view raw) {
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    return value;
}

// One folder of user-dirs.dirs ("$HOME/…", "$HOME" or an absolute path),
// such as XDG_DOCUMENTS_DIR; the last valid line wins. None when the file is
// missing or has no usable line for the key.
std::optional<fs::path> folder_from_user_dirs(std::string_view key) {
    const auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::error_code error;
    const std::optional<std::string> content = try_read_regular_file(*config / "user-dirs.dirs", error, max_file_bytes(FileKind::Settings));
    if (!content) return std::nullopt;

    std::optional<fs::path> found;
    std::string_view lines = *content;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        std::string_view rest = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));

        const std::string_view raw = raw_value(rest);
        if (raw == "$HOME" || raw.starts_with("$HOME/")) {
            const auto home = home_folder();
            if (!home) continue;
            found = fs::path(home->native() + unescape(raw.substr(5)));
        } else if (std::string value = unescape(raw); value.starts_with('/')) {
            found = fs::path(std::move(value));
        }
    }
    return found;
}

std::optional<fs::path> known_application_folder() {
    auto data = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!data) return std::nullopt;
    return *data / kApplicationId;
}

// Makes the folder and every missing parent, each with `mode` (before the
// umask). As with `mkdir -p`, a folder that exists already is success.
std::error_code create_folders(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return {};
    const int first = errno;
    if (first == ENOENT) {
        const fs::path parent = path.parent_path();
        if (!parent.empty() && parent != path) {
            if (auto error = create_folders(parent, mode)) return error;
            if (::mkdir(path.c_str(), mode) == 0) return {};
        }
    }
    const int last = errno;
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return {};
    return {first == ENOENT ? last : first, std::generic_category()};
}

}  // namespace

std::optional<fs::path> documents_folder() { return user_folder("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> user_folder(std::string_view key, std::string_view default_name) {
    if (auto folder = folder_from_user_dirs(key)) return folder;
    const auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / default_name;
}

std::optional<fs::path> home_folder_path() { return home_folder(); }

std::optional<fs::path> base_folder(const char* variable, const char* default_below_home) {
    return xdg_base(variable, default_below_home);
}

fs::path library_root() {
    const auto documents = documents_folder();
    if (!documents) throw Error(std::string(kUnknownPath));
    fs::path root = *documents / "Orvik Author";

    struct stat info {};
    if (::stat(root.c_str(), &info) == 0) return root;
    const int code = errno;
    struct stat link {};
    if (::lstat(root.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ignored;
        const fs::path target = fs::read_symlink(root, ignored);
        throw Error(
            library_unreachable_text(root, "it is a link to \"" + target.string() + "\": " + os_error_text(code)));
    }
    if (const auto error = create_folders(root, 0777)) throw Error(error_text(error));
    return root;
}

std::string library_unreachable_text(const fs::path& root, std::string_view why) {
    return "The library folder \"" + root.string() + "\" can't be reached: " + std::string(why);
}

void check_library_reachable(const fs::path& root) {
    const UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int code = folder.get() < 0 ? errno : 0;
    if (code == 0) {
        // Entering it takes the search permission that O_PATH does not.
        if (::faccessat(folder.get(), ".", X_OK, AT_EACCESS) == 0) return;
        throw Error(library_unreachable_text(root, os_error_text(errno)));
    }
    throw Error(library_unreachable_text(root, os_error_text(code)));
}

fs::path application_folder() {
    auto folder = known_application_folder();
    if (!folder) throw Error(std::string(kUnknownPath));
    return std::move(*folder);
}

fs::path create_application_folder() {
    fs::path folder = application_folder();
    if (const auto error = create_folders(folder, 0700)) throw Error(error_text(error));
    return folder;
}

std::optional<fs::path> window_state_path() {
    auto folder = known_application_folder();
    if (!folder) return std::nullopt;
    return *folder / "window-state.json";
}

namespace {

std::atomic<PathResolutionHook> resolution_hook{nullptr};

// The part of `absolute` that exists (every name along it found with
// lstat), and the parts after it, as written.
struct Walked {
    fs::path existing;
    std::vector<fs::path> rest;
};
std::optional<Walked> walk_existing(const fs::path& absolute) {
    Walked walked{absolute.root_path(), {}};
    const fs::path relative = absolute.relative_path();
    auto part = relative.begin();
    for (; part != relative.end(); ++part) {
        if (part->empty()) continue;  // after a trailing "/"
        const fs::path next = walked.existing / *part;
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) break;
            return std::nullopt;
        }
        walked.existing = next;
    }
    for (; part != relative.end(); ++part) {
        if (!part->empty()) walked.rest.push_back(*part);
    }
    return walked;
}

// The path with every link along it followed, as the system would follow it
// to make what it names; the part that does not exist yet is taken as
// written. None when that can't be told: a link along the way that leads
// nowhere (it could be made to lead anywhere later) or loops, and a "." or
// ".." after a name that does not exist (the system would refuse the path,
// and taking it as written would skip what follows the missing name).
//
// A folder along the path may be renamed or deleted between the walk and
// the resolution (a book renamed while it is saved): the walk is made again,
// and the path taken as the shorter part that still exists. Only a walk that
// finds the same part again, whose resolution fails, is a link that leads
// nowhere.
std::optional<fs::path> resolved_path(const fs::path& path) {
    constexpr int kWalks = 4;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    std::optional<Walked> walked = walk_existing(absolute);
    fs::path resolved;
    for (int walk = 1; walked; ++walk) {
        if (const PathResolutionHook hook = resolution_hook.load()) hook();
        resolved = fs::canonical(walked->existing, error);  // fails on a dangling link
        if (!error) break;
        std::optional<Walked> again = walk_existing(absolute);
        if (walk == kWalks || !again || again->existing == walked->existing) return std::nullopt;
        walked = std::move(again);
    }
    if (!walked) return std::nullopt;
    for (const fs::path& part : walked->rest) {
        if (part == "." || part == "..") return std::nullopt;
        resolved /= part;
    }
    return resolved;
}

// The common case told with two system calls: `path` is `folder` followed
// by plain names (no "." or ".."), and all of it exists. The kernel then
// follows every link along the names itself and refuses to leave the
// folder's directory (RESOLVE_BENEATH), so a success means the path lies
// inside. Any failure (a link that leads out or nowhere, a missing part, an
// older kernel without openat2) says nothing: the caller resolves the path
// the long way, which gives the answer for those cases.
bool opens_beneath(const fs::path& folder, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& name : folder) {
        if (name.empty()) continue;  // after a trailing "/"
        while (part != path.end() && part->empty()) ++part;
        if (part == path.end() || *part != name) return false;
        ++part;
    }
    fs::path below;
    for (; part != path.end(); ++part) {
        if (part->empty()) continue;
        if (*part == "." || *part == ".." || part->native().find('\0') != std::string::npos) return false;
        below /= *part;
    }
    if (folder.native().find('\0') != std::string::npos) return false;
    // The folder itself may be a link, which is followed.
    const UniqueFd top(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return false;
    if (below.empty()) return true;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const UniqueFd inside(static_cast<int>(::syscall(SYS_openat2, top.get(), below.c_str(), &how, sizeof how)));
    return inside.get() >= 0;
}

}  // namespace

PathResolutionHook set_path_resolution_hook(PathResolutionHook hook) { return resolution_hook.exchange(hook); }

bool lies_inside_folder(const fs::path& folder, const fs::path& path) {
    if (opens_beneath(folder, path)) return true;
    std::error_code error;
    const fs::path resolved_folder = fs::canonical(folder, error);
    if (error) return false;
    const std::optional<fs::path> resolved = resolved_path(path);
    if (!resolved) return false;
    // Component by component, so that "Orvik Author 2" does not pass for
    // lying inside "Orvik Author".
    auto inside = resolved->begin();
    for (auto part = resolved_folder.begin(); part != resolved_folder.end(); ++part, ++inside) {
        if (inside == resolved->end() || *inside != *part) return false;
    }
    return true;
}

}  // namespace orvik
