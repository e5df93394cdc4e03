/*
 * Makes temporary folders with mkdtemp, points the environment at one of them, and undoes both in
 * destructors. TempHome creates its folder first, then changes variables through an
 * EnvironmentGuard, which notes each old value before the first change. TempDir only owns a
 * folder, on disk or in memory. Both remove their tree with errors ignored, so a failed cleanup
 * doesn't throw.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace orvik::testing {

namespace {

fs::path make_temp_dir(const char* prefix) {
    // mkdtemp replaces the X's in this string's own buffer, so the string holds the real path only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
}

// A folder in memory whose path is as long as make_temp_dir's would be; on
// disk when there is no such place.
fs::path make_memory_temp_dir(const char* prefix) {
    const std::size_t length = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string().size();
    const std::string memory = "/dev/shm/";
    const std::string unique = "XXXXXX";
    std::error_code error;
    if (length <= memory.size() + unique.size() || !fs::is_directory(memory, error) ||
        ::access(memory.c_str(), W_OK | X_OK) != 0) {
        return make_temp_dir(prefix);
    }
    std::string name = std::string(prefix) + "-";
    // Cuts or pads the name to fit: for /tmp/orvik-test-XXXXXX (22 characters), 22 - 9 - 6 leaves
    // 7, giving /dev/shm/orvik-tXXXXXX, also 22.
    name.resize(length - memory.size() - unique.size(), '-');
    std::string pattern = memory + name + unique;
    if (::mkdtemp(pattern.data()) == nullptr) return make_temp_dir(prefix);
    return fs::path(pattern);
}

void remove_tree(const fs::path& path) {
    std::error_code error;
    // Make read-only folders that a test left behind removable again.
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_directory follows links, so without the second check a link's target outside the tree
        // would have its permissions changed.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path, error);
}

}  // namespace

EnvironmentGuard::~EnvironmentGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void EnvironmentGuard::remember(const std::string& name) {
    for (const auto& entry : saved_) {
        // Only the value from before the first change counts; a later one would restore the test's
        // own setting.
        if (entry.first == name) return;
    }
    const char* value = std::getenv(name.c_str());
    // nullopt marks a variable that was unset, which the destructor must unset again rather than
    // leave empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void EnvironmentGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvironmentGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TempHome::TempHome() : home_(make_temp_dir("orvik-home")) {
    environment_.set("HOME", home_.string());
    environment_.set("XDG_CONFIG_HOME", config_home().string());
    environment_.set("XDG_DATA_HOME", data_home().string());
    // The Documents folder comes from user-dirs.dirs under XDG_CONFIG_HOME,
    // which starts absent; a variable of the same name must not matter either.
    environment_.unset("XDG_DOCUMENTS_DIR");
}

// The folder goes first; environment_ restores the variables afterwards, when the members are
// destroyed.
TempHome::~TempHome() { remove_tree(home_); }

void TempHome::write_user_dirs(const std::string& content) const {
    fs::create_directories(config_home());
    std::ofstream(config_home() / "user-dirs.dirs", std::ios::binary) << content;
}

TempDir::TempDir() : TempDir(TempStorage::Disk) {}

TempDir::TempDir(TempStorage storage)
    : path_(storage == TempStorage::Memory ? make_memory_temp_dir("orvik-test") : make_temp_dir("orvik-test")) {}

TempDir::~TempDir() { remove_tree(path_); }

}  // namespace orvik::testing
