/*
 * Builds a throwaway exFAT or NTFS disk from an image file in a temporary folder, so that tests
 * can run against the real file system driver. Mounting goes through fixed steps: the machine is
 * checked, the image is made and formatted, a loop device is attached to it, and the driver mounts
 * that device. Each step records its result in the RealDisk object, and the destructor undoes them
 * in reverse order, also when a later step failed. A machine that lacks something is reported
 * through why_not, while a tool that fails although it is installed is a test failure.
 */
#include "support/real_disk.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

#include "support/run_process.h"

namespace fs = std::filesystem;

namespace orvik::testing {

namespace {

// The full path of a system program, or empty when it is not installed.
std::string system_program(const std::string& name) {
    // The folders are tried in this order and PATH is not consulted, so the result doesn't depend
    // on the caller's environment.
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Gives the comma-separated form that -o takes: {"ro", "noatime"} becomes "ro,noatime", and an
// empty list an empty string.
std::string joined(const std::vector<std::string>& options) {
    std::string text;
    for (const std::string& option : options) text += (text.empty() ? "" : ",") + option;
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// An empty path means that the program is not installed; RealDisk::mount checks for that before it
// runs either one.
struct Tools {
    std::string make_file_system;
    std::vector<std::string> make_arguments;  // before the image's path
    std::string driver;
};

Tools tools_for(RealFileSystem file_system) {
    if (file_system == RealFileSystem::ExFat) {
        return {system_program("mkfs.exfat"), {}, system_program("mount.exfat-fuse")};
    }
    // -F: the image is a file, not a block device; -Q: no zeroing pass.
    return {system_program("mkntfs"), {"-F", "-Q"}, system_program("ntfs-3g")};
}

bool is_mount_point(const fs::path& path) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    // The getline takes the rest of the line, so the next round starts at the next entry's device.
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == path.string()) return true;
    }
    return false;
}

}  // namespace

const char* name_of(RealFileSystem file_system) { return file_system == RealFileSystem::ExFat ? "exFAT" : "NTFS"; }

void PrintTo(const RealDiskSpec& spec, std::ostream* out) {
    *out << name_of(spec.file_system);
    if (!spec.mount_options.empty()) *out << " (" << joined(spec.mount_options) << ")";
}

void PrintTo(const TestDisk& disk, std::ostream* out) { *out << disk.name; }

bool place_documents_on(const TestDisk& disk, const TempHome& home, std::unique_ptr<RealDisk>& mounted,
                        std::string& why_not) {
    if (!disk.real) return true;
    mounted = RealDisk::mount({.file_system = *disk.real, .mount_options = {}}, why_not);
    if (!mounted) {
        // RealDisk::mount leaves no reason when it reported a test failure instead, so a general
        // one is filled in here.
        if (why_not.empty()) why_not = std::string("the ") + name_of(*disk.real) + " disk could not be mounted";
        return false;
    }
    // The mount lives as long as the caller keeps `mounted`; once that is reset, the configured
    // folder is gone.
    home.write_user_dirs("XDG_DOCUMENTS_DIR=\"" + mounted->root().string() + "\"\n");
    return true;
}

std::unique_ptr<RealDisk> RealDisk::mount(const RealDiskSpec& spec, std::string& why_not) {
    const std::string kind = name_of(spec.file_system);
    if (::geteuid() != 0) {
        why_not = "a real " + kind + " disk needs root (loop devices and mounts)";
        return nullptr;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not = "a real " + kind + " disk needs /dev/fuse, which this machine lacks";
        return nullptr;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        why_not = "a real " + kind + " disk needs loop devices (/dev/loop-control), which this machine lacks";
        return nullptr;
    }
    const Tools tools = tools_for(spec.file_system);
    if (tools.make_file_system.empty() || tools.driver.empty() || system_program("losetup").empty()) {
        why_not =
            "a real " + kind + " disk needs losetup and " +
            (spec.file_system == RealFileSystem::ExFat ? "mkfs.exfat and mount.exfat-fuse (exfatprogs, exfat-fuse)"
                                                       : "mkntfs and ntfs-3g (ntfs-3g)") +
            ", not all installed";
        return nullptr;
    }

    // From here on the object owns what has been made, so an early return cleans up through its
    // destructor.
    std::unique_ptr<RealDisk> disk(new RealDisk());
    disk->spec_ = spec;
    disk->owner_ = ::getpid();
    std::string pattern = (fs::temp_directory_path() / "orvik-disk-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the disk image";
        return nullptr;
    }
    disk->work_ = pattern;
    disk->image_ = disk->work_ / "disk.img";
    disk->mount_point_ = disk->work_ / "mnt";
    fs::create_directory(disk->mount_point_);
    { std::ofstream image(disk->image_, std::ios::binary); }
    // resize_file needs an existing file, hence the empty one made just before.
    fs::resize_file(disk->image_, spec.size_bytes);

    std::vector<std::string> make_arguments = tools.make_arguments;
    make_arguments.push_back(disk->image_.string());
    const ProcessResult made = run_process(tools.make_file_system, make_arguments);
    if (made.exit_status != 0) {
        ADD_FAILURE() << tools.make_file_system << " failed on a " << spec.size_bytes << "-byte image: " << made.err
                      << made.out;
        return nullptr;
    }
    if (!disk->attach_and_mount(why_not)) return nullptr;
    return disk;
}

bool RealDisk::attach_and_mount(std::string& why_not) {
    // Finding a free device and attaching it is one command, and --show prints the device's path,
    // which ends in a newline.
    const ProcessResult attached = run_process(system_program("losetup"), {"--find", "--show", image_.string()});
    if (attached.exit_status != 0) {
        // Every loop device taken (other tests hold them) or none can be made.
        why_not =
            std::string("no loop device for a real ") + name_of(spec_.file_system) + " disk: " + trimmed(attached.err);
        return false;
    }
    // Stored before the mount is tried, so that the destructor detaches the device even if
    // mounting fails.
    loop_device_ = trimmed(attached.out);
    return mount_device();
}

bool RealDisk::mount_device() {
    std::vector<std::string> arguments{loop_device_, mount_point_.string()};
    if (!spec_.mount_options.empty()) {
        arguments.push_back("-o");
        arguments.push_back(joined(spec_.mount_options));
    }
    const ProcessResult mounted = run_process(tools_for(spec_.file_system).driver, arguments);
    // The exit status alone is not trusted: the mount must also be listed by the kernel.
    mounted_ = mounted.exit_status == 0 && is_mount_point(mount_point_);
    if (!mounted_) {
        ADD_FAILURE() << "cannot mount " << loop_device_ << " (" << name_of(spec_.file_system) << ") at "
                      << mount_point_ << ": " << mounted.err << mounted.out;
    }
    return mounted_;
}

// Tries for about five seconds (50 pauses of 100 ms, plus the time umount itself takes) before
// falling back to a lazy unmount. Does nothing when not mounted, so a repeated call is harmless.
void RealDisk::unmount() {
    if (!mounted_) return;
    const std::string umount = system_program("umount");
    // A driver may still be busy with the last writes for a moment.
    for (int attempt = 0; attempt < 50 && is_mount_point(mount_point_); ++attempt) {
        if (run_process(umount, {mount_point_.string()}).exit_status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Something in the test still holds a file open: the mount goes once
    // it is closed.
    if (is_mount_point(mount_point_)) run_process(umount, {"--lazy", mount_point_.string()});
    mounted_ = false;
}

// The loop device stays attached and the image is not formatted again, so files written before are
// read back from the disk.
bool RealDisk::remount() {
    unmount();
    if (is_mount_point(mount_point_)) {
        ADD_FAILURE() << "cannot unmount " << mount_point_;
        return false;
    }
    return mount_device();
}

std::uintmax_t RealDisk::free_bytes() const {
    struct statvfs status {};
    if (::statvfs(mount_point_.c_str(), &status) != 0) return 0;
    // Counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
    // give 4096000. The 0 returned above on failure looks the same as a full disk.
    return std::uintmax_t{status.f_bavail} * status.f_frsize;
}

RealDisk::~RealDisk() {
    // A forked child, such as a death test's, has a copy of this object; only the process that
    // made the disk may take it down.
    if (::getpid() != owner_) return;
    unmount();
    // A loop device still held (a lazy unmount) is detached once released.
    if (!loop_device_.empty()) run_process(system_program("losetup"), {"--detach", loop_device_});
    std::error_code error;
    // While the disk is still mounted, remove_all would descend into it and delete its files. The
    // error_code form keeps a failed removal from throwing out of the destructor.
    if (!is_mount_point(mount_point_)) fs::remove_all(work_, error);
}

}  // namespace orvik::testing
