#pragma once
// A fault at one chosen file-system call, for tests of what a kill or a full
// disk leaves behind at that step. The test program that includes this
// header links replacements of the C library's write, sendfile, fsync,
// syncfs, rename and renameat2 (support/file_faults.cpp); while no fault is armed
// they only pass the call on. Armed, the n-th call of the chosen kind whose
// path holds the given text fails with the given errno, or ends the process
// at once (as a kill would: nothing after it runs, no destructor, no
// clean-up), which only makes sense inside a death test's child.
//
//   FileFault fault(FileCall::Write, "c0.json", 1, ENOSPC);  // the first data write into c0.json
//   EXPECT_EXIT(run(), ::testing::ExitedWithCode(kKilledExitCode), "")  // with FileFault::kill(...)
//
// Calls made on one thread at a time only (the counter is not shared).
#include <cerrno>
#include <string>

namespace orvik::testing {

enum class FileCall {
    Write,   // write(2) and sendfile(2): matched by the path of the file written to
    Sync,            // fsync(2): matched by the path of the file synced
    SyncFileSystem,  // syncfs(2): matched by the path of the folder it was given
    Rename,  // rename(2), renameat2(2): matched by either path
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

}  // namespace orvik::testing
