#pragma once
// A fault at one chosen file-system call, for tests of what a kill or a full
// disk leaves behind at that step. The test program that includes this
// header links replacements of the C library's write, sendfile, fsync,
// syncfs, rename, renameat, renameat2, link and linkat
// (support/file_faults.cpp); while no fault is armed they only pass the call
// on. Armed, the n-th call of the chosen kind whose path holds the given
// text fails with the given errno, or ends the process at once (as a kill
// would: nothing after it runs, no destructor, no clean-up), which only
// makes sense inside a death test's child.
//
//   FileFault fault(FileCall::Write, "c0.json", 1, ENOSPC);  // the first data write into c0.json
//   EXPECT_EXIT(run(), ::testing::ExitedWithCode(kKilledExitCode), "")  // with FileFault::kill(...)
//
// Calls made on several threads at once (a save landing during a sync) are
// counted one at a time; the fault is armed and disarmed while no other
// thread makes such calls.
//
// A LimitedFileSystem stands in for a file system that lacks a feature the
// local disks have, for every call under a chosen path:
//
//   const LimitedFileSystem share(kNetworkShare, "/Backups");  // the backup folder on NFS
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>

namespace orvik::testing {

enum class FileCall {
    Write,           // write(2) and sendfile(2): matched by the path of the file written to
    Sync,            // fsync(2): matched by the path of the file synced
    SyncFileSystem,  // syncfs(2): matched by the path of the folder it was given
    Rename,          // rename(2), renameat(2), renameat2(2): matched by either path
};

// The status a killed process ends with.
inline constexpr int kKilledExitCode = 137;

class FileFault {
public:
    //! Arms the fault for the life of the object: the `nth` call (from 1) of
    //! `call` whose path contains `path_part` fails with `error`.
    FileFault(FileCall call, std::string path_part, int nth, int error);
    //! The same, ending the process with kKilledExitCode instead.
    static FileFault kill(FileCall call, std::string path_part, int nth);
    ~FileFault();
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;
    FileFault(FileFault&& other) noexcept;
    FileFault& operator=(FileFault&&) = delete;

    //! Whether the fault has struck.
    bool struck() const;

private:
    bool armed_ = true;
};

// Runs `command` in a child process that a kill ends at the `nth` call of
// `call` whose path holds `path_part`; true when it was ended there, false
// when the command finished first (the sweep of every step is then done).
// For sweeps of every step of a command:
//   for (int n = 1; killed_at(FileCall::Write, home, n, run); ++n) { check(); retry(); }
bool killed_at(FileCall call, const std::string& path_part, int nth, const std::function<void()>& command);

// What a LimitedFileSystem lacks.
struct MissingFeatures {
    // renameat2 with any flag (RENAME_NOREPLACE, RENAME_EXCHANGE) fails
    // with EINVAL, as the NFS client, CephFS and FUSE file systems answer.
    bool rename_flags = false;
    // link and linkat fail with EPERM, as FAT and exFAT answer.
    bool hard_links = false;
    // A plain rename onto an existing folder (an empty one too) fails with
    // EPERM, as fusefat answers.
    bool renames_over_folders = false;
};
inline constexpr MissingFeatures kNetworkShare{.rename_flags = true};
inline constexpr MissingFeatures kFatDisk{.hard_links = true};
// Neither: older FUSE file systems (exfat-fuse, s3fs).
inline constexpr MissingFeatures kBareFileSystem{.rename_flags = true, .hard_links = true};
// None of the three: a FAT stick through fusefat.
inline constexpr MissingFeatures kFuseFat{.rename_flags = true, .hard_links = true, .renames_over_folders = true};

// A local disk and each of the above, named, for a test run on every one:
//   INSTANTIATE_TEST_SUITE_P(FileSystems, T, ::testing::ValuesIn(kEveryFileSystem), file_system_name<T::ParamType>);
struct NamedFileSystem {
    const char* name;
    MissingFeatures missing;
};
inline constexpr NamedFileSystem kEveryFileSystem[] = {{"LocalDisk", {}},
                                                       {"NetworkShare", kNetworkShare},
                                                       {"FatDisk", kFatDisk},
                                                       {"NeitherFlagsNorLinks", kBareFileSystem}};
inline void PrintTo(const NamedFileSystem& file_system, std::ostream* out) { *out << file_system.name; }
template <class Info>
std::string file_system_name(const Info& info) {
    return info.param.name;
}

class LimitedFileSystem {
public:
    //! For the life of the object, every call whose path (either path, made
    //! absolute from its folder's descriptor) holds `path_part` lacks the
    //! features; an empty part stands for every path.
    explicit LimitedFileSystem(MissingFeatures missing, std::string path_part = "");
    ~LimitedFileSystem();
    LimitedFileSystem(const LimitedFileSystem&) = delete;
    LimitedFileSystem& operator=(const LimitedFileSystem&) = delete;

    //! How many calls were refused so far.
    int refusals() const;
};

}  // namespace orvik::testing
