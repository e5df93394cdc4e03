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
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "support/file_faults.h"
#include "support/temp_home.h"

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

// The file system and the options, for GoogleTest's messages.
void PrintTo(const RealDiskSpec& spec, std::ostream* out);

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

// Where a test's library lies, for a test run on each of a list of disks
// (each test keeps its own list): the local disk, one that lacks what it has
// (the fault seam's limits), or a real file system through its FUSE driver.
//   const TestDisk kDisks[] = {{"LocalDisk", {}, std::nullopt}, {"exFAT", {}, RealFileSystem::ExFat}};
struct TestDisk {
    const char* name;
    MissingFeatures missing;
    std::optional<RealFileSystem> real;

    // The seam's limits of this disk for every call under `folder`, for as
    // long as the answer lives.
    LimitedFileSystem limits_under(const std::filesystem::path& folder) const {
        return LimitedFileSystem(missing, folder.string());
    }
};
void PrintTo(const TestDisk& disk, std::ostream* out);

// For a disk with a real file system: a fresh one mounted into `mounted`,
// with the Documents folder of `home` (and with it the library) on it. False
// with the reason in `why_not` where the machine cannot give one; true, and
// nothing mounted, for any other disk.
bool place_documents_on(const TestDisk& disk, const TempHome& home, std::unique_ptr<RealDisk>& mounted,
                        std::string& why_not);

}  // namespace orvik::testing

// Declares `var` (a std::unique_ptr<RealDisk>) mounted per `...` (a
// RealDiskSpec), or skips the test with the reason.
#define ORVIK_REAL_DISK_OR_SKIP(var, ...)                                                             \
    std::string var##_why_not;                                                                        \
    const std::unique_ptr<::orvik::testing::RealDisk> var =                                           \
        ::orvik::testing::RealDisk::mount(::orvik::testing::RealDiskSpec __VA_ARGS__, var##_why_not); \
    if (!var) GTEST_SKIP() << var##_why_not
