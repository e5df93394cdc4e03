/*
 * Takes POSIX paths apart and puts them together as plain text, and turns folder numbers into
 * folders found through the environment. Normalizing, joining and resolving share one route: the
 * path is split into components, "." and ".." are worked out on a stack of them, and the public
 * function puts back the outer slashes that the split lost. The folder, name and extension
 * functions instead trim trailing slashes and cut at the last slash, so they resolve no "..". What
 * cannot be answered is thrown as Error.
 */
#include "shell/path_functions.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/error.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace orvik::shell {

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and the caller must remember whether
// the path was absolute. The views point into `path`, which has to outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < path.size()) {
        // Without a further slash find() gives npos, which min() turns into the end of the text;
        // `at` then lies past the end and the loop stops.
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// "." and ".." resolved; ".." above the root of an absolute path is dropped,
// above the start of a relative one it stays.
std::string normalized_body(std::string_view path, bool absolute) {
    std::vector<std::string_view> kept;
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A kept ".." must not be popped by the next one: "../.." stays as it is, while
            // "a/../.." becomes "..".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (std::string_view part : kept) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// A lone slash is kept, because it is the root: "a//" becomes "a", but "//" becomes "/".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute_path(path);
    std::string body = normalized_body(path, absolute);
    // "a/.." leaves an empty body, and "." stands for it; an absolute path gets its "/" on return
    // instead.
    if (body.empty() && !absolute) body = ".";
    // The test for an empty body keeps "/a/../" from becoming "//".
    if (path.back() == '/' && !body.empty()) body += '/';
    return absolute ? "/" + body : body;
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        // A last empty part would otherwise leave a slash at the end, which normalize_path keeps:
        // {"a", ""} gives "a", not "a/".
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view working_folder) {
    std::string path;
    bool absolute = false;
    // For {"a", "/b", "c/"} the path grows from "c/" to "/b/c/" and the loop stops there, so "a"
    // is not read.
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        path = path.empty() ? *it : *it + "/" + path;
        absolute = is_absolute_path(*it);
    }
    if (!absolute) path = std::string(working_folder) + "/" + path;
    // normalized_body returns no outer slashes, which is why one is put in front and none is left
    // at the end.
    return "/" + normalized_body(path, true);
}

std::string dirname_of(std::string_view path) {
    const std::string_view trimmed = without_trailing_slashes(path);
    if (trimmed.empty() || trimmed == "/") throw Error(fmt::format("The path {} has no parent folder", path));
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // The cut can leave more slashes: "a//b" gives "a/" and then "a". For "/b" it leaves nothing,
    // which stands for the root.
    const std::string_view parent = without_trailing_slashes(trimmed.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

std::string basename_of(std::string_view path, std::optional<std::string_view> suffix) {
    const std::string_view trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") throw Error(fmt::format("The path {} has no file name", path));
    // The name must be longer than the suffix, so that ".txt" without ".txt" stays ".txt" and does
    // not become empty.
    if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix)) {
        return std::string(name.substr(0, name.size() - suffix->size()));
    }
    return std::string(name);
}

std::string extname_of(std::string_view path) {
    std::string name;
    // The error of basename_of speaks of a file name; it is replaced by one about the extension.
    try {
        name = basename_of(path);
    } catch (const Error&) {
        throw Error(fmt::format("The path {} has no extension", path));
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        throw Error(fmt::format("The path {} has no extension", path));
    }
    return name.substr(dot + 1);
}

fs::path base_directory(std::uint16_t directory, const fs::path& resource_folder) {
    auto need = [directory](std::optional<fs::path> folder) {
        if (!folder) throw Error(fmt::format("The folder {} cannot be resolved: there is no home folder", directory));
        return std::move(*folder);
    };
    // A function rather than a value, so that a missing home folder fails just the cases that need
    // the data folder.
    auto data = [&] { return need(base_folder("XDG_DATA_HOME", ".local/share")); };
    // The enum has a fixed underlying type, so a cast from an unknown number is valid; it matches
    // no case and reaches the throw at the end.
    switch (static_cast<BaseDirectory>(directory)) {
        case BaseDirectory::Audio: return need(user_folder("XDG_MUSIC_DIR", "Music"));
        case BaseDirectory::Cache: return need(base_folder("XDG_CACHE_HOME", ".cache"));
        case BaseDirectory::Config: return need(base_folder("XDG_CONFIG_HOME", ".config"));
        case BaseDirectory::Data:
        case BaseDirectory::LocalData: return data();
        case BaseDirectory::Document: return need(documents_folder());
        case BaseDirectory::Download: return need(user_folder("XDG_DOWNLOAD_DIR", "Downloads"));
        case BaseDirectory::Picture: return need(user_folder("XDG_PICTURES_DIR", "Pictures"));
        case BaseDirectory::Public: return need(user_folder("XDG_PUBLICSHARE_DIR", "Public"));
        case BaseDirectory::Video: return need(user_folder("XDG_VIDEOS_DIR", "Videos"));
        case BaseDirectory::Resource: return resource_folder;
        case BaseDirectory::Temp: {
            const char* tmp = std::getenv("TMPDIR");
            // An unset, empty or relative TMPDIR falls back to /tmp, whereas the runtime folder
            // below has no fallback.
            return fs::path(tmp && *tmp == '/' ? tmp : "/tmp");
        }
        case BaseDirectory::AppConfig: return need(base_folder("XDG_CONFIG_HOME", ".config")) / kApplicationId;
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData: return data() / kApplicationId;
        case BaseDirectory::AppCache: return need(base_folder("XDG_CACHE_HOME", ".cache")) / kApplicationId;
        case BaseDirectory::AppLog: return data() / kApplicationId / "logs";
        case BaseDirectory::Desktop: return need(user_folder("XDG_DESKTOP_DIR", "Desktop"));
        case BaseDirectory::Executable: return need(base_folder("XDG_BIN_HOME", ".local/bin"));
        case BaseDirectory::Font: return data() / "fonts";
        case BaseDirectory::Home: return need(home_folder_path());
        case BaseDirectory::Runtime: {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (!runtime || *runtime != '/') throw Error("The runtime folder cannot be resolved: XDG_RUNTIME_DIR is not set");
            return fs::path(runtime);
        }
        case BaseDirectory::Template: return need(user_folder("XDG_TEMPLATES_DIR", "Templates"));
    }
    throw Error(fmt::format("Unknown folder number {}", directory));
}

}  // namespace orvik::shell
