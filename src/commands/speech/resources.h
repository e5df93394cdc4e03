#pragma once
// Where the installation keeps the speech engines' files and the two engine
// libraries (the MP3 encoder and the fast voice engine).
//
// Roots:
// - the executable folder: the folder of the running program;
// - the resource folder: <executable folder>/resources;
// - the development folder: the build tree this program was built in, so that
//   runs from the build tree (scripts/run.sh, the tests, the tools under
//   build/tools) find what the build placed in <build>/resources.
//
// Engine folders ("tts", "whisper", "fast") are looked for, in order, in
// <resource>/<name>, <resource>/resources/<name> and
// <development>/resources/<name>; the first that passes the engine's
// completeness test wins. Libraries (lib<name>.so) are looked for in the
// executable folder, <resource>, <resource>/dlls, <resource>/resources/dlls
// and <development>/resources/dlls; the first that holds an entry of its
// name wins, whether file or folder (a folder then fails to load, with the
// loader's text, rather than being passed over). A root that cannot be
// determined is skipped. Nothing is cached: every call
// looks again, so files installed later are found without a restart.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::speech {

struct ResourceRoots {
    std::optional<std::filesystem::path> executable_folder;
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> development_folder;

    //! The roots of this process: resolved from /proc/self/exe on each call.
    static ResourceRoots current();
};

//! The candidate folders for an engine's folder of that name, in order.
std::vector<std::filesystem::path> resource_candidates(std::string_view name, const ResourceRoots& roots);

//! The first candidate folder that passes `complete`; none when no candidate
//! does. find_resource_folder("whisper", has_model_files) might give
//! "/opt/orvik/resources/whisper".
std::optional<std::filesystem::path> find_resource_folder(
    std::string_view name, const std::function<bool(const std::filesystem::path&)>& complete,
    const ResourceRoots& roots = ResourceRoots::current());

//! The folders that may hold an engine library, in order.
std::vector<std::filesystem::path> library_candidate_folders(const ResourceRoots& roots);

//! The file name of an engine library on this platform:
//! library_file_name("morvane_lame") == "libmorvane_lame.so".
std::string library_file_name(std::string_view base_name);

//! The absolute path of the first candidate folder's entry (file or folder)
//! of that name; none when no folder holds one.
std::optional<std::filesystem::path> find_library_file(std::string_view file_name,
                                                       const ResourceRoots& roots = ResourceRoots::current());

//! True for an existing file (following links) that is not a folder.
bool is_file(const std::filesystem::path& path);
//! True for an existing folder (following links).
bool is_folder(const std::filesystem::path& path);

}  // namespace orvik::speech
