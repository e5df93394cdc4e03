#pragma once
// The path namespace of the shell's commands ("plugin:path|…"): pure text
// operations on POSIX paths, and the folders that the front end may ask for
// by number. Nothing here touches a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::shell {

//! "." and ".." resolved and repeated slashes joined, as text only; a
//! trailing slash stays. normalize_path("/a//b/../c/") == "/a/c/",
//! normalize_path("") == ".".
std::string normalize_path(std::string_view path);

//! The parts joined with "/" and normalized; empty parts are skipped.
//! join_paths({"a", "/b", "../c"}) == "a/c".
std::string join_paths(const std::vector<std::string>& parts);

//! The absolute path that the parts name when read right to left until one
//! is absolute, on top of `working_folder`; never a trailing slash.
//! resolve_paths({"a", "/b", "c/"}, "/w") == "/b/c".
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view working_folder);

//! The folder part: dirname_of("/a/b/") == "/a", dirname_of("b") == ".".
//! Throws orvik::Error for a path without a parent ("", "/").
std::string dirname_of(std::string_view path);

//! The last component, without `suffix` when it ends with it:
//! basename_of("/a/b.txt", ".txt") == "b". Throws orvik::Error when there is
//! no last name ("", "/", "a/..").
std::string basename_of(std::string_view path, std::optional<std::string_view> suffix = std::nullopt);

//! The extension without its dot: extname_of("/a/b.tar.gz") == "gz". Throws
//! orvik::Error when the last name has none (".bashrc", "a", "a.").
std::string extname_of(std::string_view path);

bool is_absolute_path(std::string_view path);

//! The folders that "plugin:path|resolve_directory" knows, by the front
//! end's numbers (1 audio … 23 templates).
enum class BaseDirectory : std::uint16_t {
    Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
    AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

//! The folder for the number, resolved anew from the environment and the
//! user's user-dirs.dirs; `resource_folder` is <folder of the program>/
//! resources. Throws orvik::Error for an unknown number and for a folder
//! that cannot be resolved (no home, no XDG_RUNTIME_DIR).
std::filesystem::path base_directory(std::uint16_t directory, const std::filesystem::path& resource_folder);

}  // namespace orvik::shell
