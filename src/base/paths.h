#pragma once
// The two roots under which every command finds its files, resolved anew on
// every call (nothing is cached, so the roots follow the user's settings and
// a deleted library root is made again by the next command).
//
// - Documents folder: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
//   ($XDG_CONFIG_HOME defaults to $HOME/.config), else $HOME/Documents.
// - Library root: the Documents folder joined with "Orvik Author".
// - Application folder: $XDG_DATA_HOME/com.pelmo.orvik-author ($XDG_DATA_HOME
//   defaults to $HOME/.local/share).
//
// A home is $HOME when it is set and not empty. XDG variables that are not
// absolute paths are ignored, as the XDG base-directory rules say.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

inline constexpr const char* kApplicationId = "com.pelmo.orvik-author";

// The user's Documents folder; none when it cannot be resolved (no home).
std::optional<std::filesystem::path> documents_folder();

// A folder of the user's user-dirs.dirs ("XDG_DESKTOP_DIR", "XDG_MUSIC_DIR",
// …), else the home joined with `default_name`; none without a home.
// user_folder("XDG_DOWNLOAD_DIR", "Downloads") might give /home/ada/Downloads.
std::optional<std::filesystem::path> user_folder(std::string_view key, std::string_view default_name);

// $HOME when it is set and not empty.
std::optional<std::filesystem::path> home_folder_path();

// An XDG base folder: the variable when it holds an absolute path, else the
// home joined with `default_below_home`; base_folder("XDG_CACHE_HOME",
// ".cache"). None without either.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* default_below_home);

// The library root, made with every missing parent when nothing exists at its
// path (an existing entry is returned unchanged, folder or not). Throws
// orvik::Error: "unknown path" without a Documents folder, the system's error
// text when the folder cannot be made.
//
// A library root that is a link leading nowhere (or looping) throws
// library_unreachable_text: nothing is made where the link points.
std::filesystem::path library_root();

// "The library folder \"<root>\" can't be reached: <why>": the root is there
// (or a link is) but can't be used.
std::string library_unreachable_text(const std::filesystem::path& root, std::string_view why);

// Throws library_unreachable_text with the system's text when the library
// root can't be entered (no search permission, a link along it that leads
// nowhere); returns when it can. For a check that failed, to tell a root
// that can't be reached from a path that leads out of it.
void check_library_reachable(const std::filesystem::path& root);

// The application folder's path; it is not created. Throws orvik::Error with
// "unknown path" when it cannot be resolved (no data home).
std::filesystem::path application_folder();

// The application folder, made (mode 0700, with any missing parents) when it
// is missing. Throws orvik::Error: "unknown path", or the system's error text.
std::filesystem::path create_application_folder();

// True when `path`, with every link along it followed, lies inside `folder`
// (which may itself be a link) or is that folder. Parts of the path that do
// not exist yet are taken as written. False when the folder cannot be
// resolved, and when the path can't be: a link along it that leads nowhere
// (or loops), or a "." or ".." after a name that does not exist. The one
// test behind the rule that no command reads, writes, moves or deletes
// through a link that leads out of the library.
// lies_inside_folder("/lib", "/lib/book/scenes") == true; with "scenes" a
// link to "/elsewhere", false.
bool lies_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Runs in a resolution that lies_inside_folder makes the long way (a part
// of the path is missing or a link), once the part that exists was found and
// before it is resolved: tests rename a folder there. Gives back the hook it
// replaces; none by default.
using PathResolutionHook = void (*)();
PathResolutionHook set_path_resolution_hook(PathResolutionHook hook);

// "window-state.json" in the application folder; none when the application
// folder cannot be resolved. Creates nothing.
std::optional<std::filesystem::path> window_state_path();

}  // namespace orvik
