/*
 * Finds engine folders and libraries by building an ordered list of candidate paths from the roots
 * and taking the first acceptable one. Each root is optional and the list builders leave out an
 * unset one, so with no roots at all both searches return nullopt. An engine folder is judged by
 * the caller's predicate, a library just by an entry being there.
 */
#include "commands/speech/resources.h"

#include <system_error>

#include "commands/storage/files.h"

namespace orvik::speech {

namespace fs = std::filesystem;

ResourceRoots ResourceRoots::current() {
    ResourceRoots roots;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // Both folders are set together or not at all. For a program at /opt/orvik/bin/app they become
    // /opt/orvik/bin and /opt/orvik/bin/resources.
    if (!error && executable.is_absolute() && executable.has_parent_path()) {
        roots.executable_folder = executable.parent_path();
        roots.resource_folder = *roots.executable_folder / "resources";
    }
#ifdef ORVIK_DEVELOPMENT_DIR
    roots.development_folder = fs::path(ORVIK_DEVELOPMENT_DIR);
#endif
    return roots;
}

std::vector<fs::path> resource_candidates(std::string_view name, const ResourceRoots& roots) {
    std::vector<fs::path> out;
    if (roots.resource_folder) {
        out.push_back(*roots.resource_folder / name);
        out.push_back(*roots.resource_folder / "resources" / name);
    }
    if (roots.development_folder) out.push_back(*roots.development_folder / "resources" / name);
    return out;
}

std::optional<fs::path> find_resource_folder(std::string_view name,
                                             const std::function<bool(const fs::path&)>& complete,
                                             const ResourceRoots& roots) {
    for (const auto& candidate : resource_candidates(name, roots)) {
        if (complete(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<fs::path> library_candidate_folders(const ResourceRoots& roots) {
    std::vector<fs::path> out;
    if (roots.executable_folder) out.push_back(*roots.executable_folder);
    if (roots.resource_folder) {
        out.push_back(*roots.resource_folder);
        out.push_back(*roots.resource_folder / "dlls");
        out.push_back(*roots.resource_folder / "resources" / "dlls");
    }
    if (roots.development_folder) out.push_back(*roots.development_folder / "resources" / "dlls");
    return out;
}

std::string library_file_name(std::string_view base_name) {
    return "lib" + std::string(base_name) + ".so";
}

std::optional<fs::path> find_library_file(std::string_view file_name, const ResourceRoots& roots) {
    for (const auto& folder : library_candidate_folders(roots)) {
        fs::path candidate = folder / file_name;
        if (storage::entry_exists(candidate)) {
            // A relative root gives a relative candidate, which SharedLibrary::load would refuse.
            // If the path cannot be made absolute, the error code keeps this from throwing and the
            // candidate is returned as it was built.
            std::error_code error;
            fs::path absolute = fs::absolute(candidate, error);
            return error ? candidate : absolute;
        }
    }
    return std::nullopt;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // Only folders are ruled out, so a device or socket also counts as a file; a path whose status
    // cannot be read gives false.
    return !error && fs::exists(status) && !fs::is_directory(status);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace orvik::speech
