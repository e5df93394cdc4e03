#pragma once
// Gives entries a last-change time in the past, as left by a program that was
// killed a while ago; lists what a folder holds, to show that nothing was
// written there.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/uuid.h"

namespace orvik::testing {

// Sets the last-change time of `path` (a link's own time, not its target's)
// to `age` before now.
inline void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - age).count();
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The same for the entry and everything below it (links not followed);
// deepest entries first, so that setting them does not touch their folders.
inline void set_tree_age(const std::filesystem::path& path, std::chrono::seconds age) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) set_tree_age(entry.path(), age);
    }
    set_age(path, age);
}

// A staging folder `name` in `folder` with a file two levels down, aged `age`.
inline std::filesystem::path make_aged_folder(const std::filesystem::path& folder, const std::string& name,
                                              std::chrono::seconds age) {
    const std::filesystem::path path = folder / name;
    std::filesystem::create_directories(path / "book" / "scenes");
    const std::filesystem::path file = path / "book" / "scenes" / "s.json";
    FILE* out = std::fopen(file.c_str(), "w");
    if (out != nullptr) {
        std::fputs("{}", out);
        std::fclose(out);
    }
    set_tree_age(path, age);
    return path;
}

// The paths of everything below `folder`, relative to it, in listing order.
inline std::vector<std::string> entries_below(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
}

inline constexpr std::chrono::seconds kTwoHours{2 * 3600};
inline constexpr std::chrono::seconds kTenMinutes{600};

}  // namespace orvik::testing
