#pragma once
// A temporary home for one test: a fresh folder that HOME, XDG_CONFIG_HOME
// and XDG_DATA_HOME point into, with no user-dirs.dirs, so the Documents
// folder is <home>/Documents and the library root <home>/Documents/Orvik
// Author. The previous environment is restored and the folder removed when
// the fixture ends.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::testing {

// Sets or unsets environment variables and puts the old values back on
// destruction.
class EnvironmentGuard {
public:
    EnvironmentGuard() = default;
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path config_home() const { return home_ / ".config"; }
    std::filesystem::path data_home() const { return home_ / ".local" / "share"; }
    std::filesystem::path documents() const { return home_ / "Documents"; }
    std::filesystem::path library_root() const { return documents() / "Orvik Author"; }
    std::filesystem::path application_folder() const {
        return data_home() / "com.pelmo.orvik-author";
    }

    // Changes the environment for the rest of the test; restored at the end.
    EnvironmentGuard& environment() { return environment_; }

    // Writes <config home>/user-dirs.dirs with the given content.
    void write_user_dirs(const std::string& content) const;

private:
    std::filesystem::path home_;
    EnvironmentGuard environment_;
};

// A gtest fixture that owns a TempHome.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome temp_home_;
};

// Where a TempDir is made: in the system's temporary folder, or in memory
// (/dev/shm, where there is one) for a test that writes and removes many
// thousands of files. There a file is made without the disk file system's
// search for a free inode and a sync waits for no device; the path keeps the
// length it has on disk, so a path near the system's limit is refused alike.
enum class TempStorage { Disk, Memory };

// A fresh empty folder, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    explicit TempDir(TempStorage storage);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace orvik::testing
