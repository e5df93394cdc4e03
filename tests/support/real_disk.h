#pragma once
// A real disk for one test: a fresh image file formatted with a real file
// system, attached to a loop device and mounted through its FUSE driver
// (exfat-fuse, ntfs-3g), as a stick or an external drive is on a desktop.
// Everything is unmounted, detached and removed when the object ends, also
// when the test failed. Where the machine cannot do this (not root, no
// /dev/fuse, no free loop device, a tool missing) the test is skipped with
// the reason:
//
//     ORVIK_REAL_DISK_OR_SKIP(disk, {.file_system = RealFileSystem::Ntfs, .mount_options = {"windows_names"}});
//     write_file(disk->root() / "a.txt", ...);
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace orvik::testing {

enum class RealFileSystem { ExFat, Ntfs };

// "exFAT" or "NTFS", for test names and messages.
const char* name_of(RealFileSystem file_system);

struct RealDiskSpec {
    RealFileSystem file_system = RealFileSystem::ExFat;
    // The image's size; exFAT needs at least 4 MiB, NTFS 2 MiB.
    std::uintmax_t size_bytes = std::uintmax_t{32} << 20;
    // Options of the FUSE driver, e.g. "windows_names" for ntfs-3g (what
    // udisks2 mounts NTFS drives with).
    std::vector<std::string> mount_options;
};

class RealDisk {
public:
    // A freshly formatted and mounted disk, or null with the reason the
    // machine cannot give one in `why_not`. A failure of a step that the
    // machine should be able to do fails the test as well.
    static std::unique_ptr<RealDisk> mount(const RealDiskSpec& spec, std::string& why_not);

    ~RealDisk();
    RealDisk(const RealDisk&) = delete;
    RealDisk& operator=(const RealDisk&) = delete;

    // The mount point: the disk's top folder.
    const std::filesystem::path& root() const { return mount_point_; }
    const RealDiskSpec& spec() const { return spec_; }
    // Bytes the file system says are free.
    std::uintmax_t free_bytes() const;

    // Unmounts and mounts the disk again, so that what follows reads what the
    // driver wrote to the disk, not what it holds in memory. False (and a
    // failure of the test) when either step fails.
    bool remount();

private:
    RealDisk() = default;
    bool attach_and_mount(std::string& why_not);
    bool mount_device();
    void unmount();

    RealDiskSpec spec_;
    std::filesystem::path work_;  // holds the image and the mount point
    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    std::string loop_device_;
    bool mounted_ = false;
    pid_t owner_ = 0;  // a forked child never tears down its parent's disk
};

}  // namespace orvik::testing

// Declares `var` (a std::unique_ptr<RealDisk>) mounted per `...` (a
// RealDiskSpec), or skips the test with the reason.
#define ORVIK_REAL_DISK_OR_SKIP(var, ...)                                                             \
    std::string var##_why_not;                                                                        \
    const std::unique_ptr<::orvik::testing::RealDisk> var =                                           \
        ::orvik::testing::RealDisk::mount(::orvik::testing::RealDiskSpec __VA_ARGS__, var##_why_not); \
    if (!var) GTEST_SKIP() << var##_why_not
