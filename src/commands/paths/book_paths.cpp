#include "commands/paths/book_paths.h"

#include <string>

#include <sys/stat.h>

#include "base/paths.h"

namespace fs = std::filesystem;

namespace orvik::paths {

namespace {

bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

fs::path book_folder(std::string_view folder_name, NameRule rule) {
    check_name(rule, folder_name);
    return library_root() / fs::path(std::string(folder_name));
}

fs::path unique_project_folder(const fs::path& folder, std::string_view title) {
    const std::string stem = project_folder_stem(title);
    fs::path candidate = folder / (stem + ".orvikproj");
    for (unsigned long long n = 2; entry_exists(candidate); ++n) {
        candidate = folder / (stem + " " + std::to_string(n) + ".orvikproj");
    }
    return candidate;
}

}  // namespace orvik::paths
