#pragma once
// The one way files are written whole: readers see the previous complete file
// or the new complete file, never a part.
//
// The bytes go to ".<name>.tmp-<uuid>" beside the target (so a temporary
// name never ends in ".json"), are synced to the device, and the temporary
// file is renamed over the target, which replaces it in one step; then the
// folder is synced. Folders are never created. On failure the target is
// untouched (old content, or still missing) and the temporary file is
// removed.
//
// A process killed in the middle of a write leaves its temporary file behind.
// Such files are removed by the next write into the same folder: the writer
// sweeps the folder of its own temporary names (".<name>.tmp-<uuid>") that
// nobody has written to for kStaleTemporaryAge, at most once per folder and
// process in that time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace orvik {

// Mode of the new file before the umask; files that hold secrets pass 0600.
inline constexpr mode_t kDefaultFileMode = 0666;

// Writes and returns the failing step's error, or an empty error on success.
// Error texts come from error_text(): the system's message with
// " (os error N)", or "failed to write whole buffer".
[[nodiscard]] std::error_code try_write_file_atomic(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    mode_t mode = kDefaultFileMode);

// Work for the time in which a write waits for the device: it runs once the
// bytes are handed to the system, right before the sync that waits for them
// (so it should only hand work over, not do it). Must not throw; it does not
// run when the write fails before.
using WhileSyncing = std::function<void()>;

// The same write in its two steps, for work that must be done after the new
// bytes are safe and before the target is replaced (such as making a copy of
// the version it replaces durable): stage() writes and syncs the temporary
// file, replace() renames it over the target and syncs the folder. A staged
// file that is not put in place is removed when the object goes.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Once per object. `meanwhile` as above.
    [[nodiscard]] std::error_code stage(const std::filesystem::path& target, std::string_view bytes,
                                        const WhileSyncing& meanwhile = {}, mode_t mode = kDefaultFileMode);
    // The same for the file `name` of the folder open as `folder_fd` (not
    // O_PATH), which must stay open until the object goes: every step works
    // relative to it, so a folder renamed meanwhile is written where it now
    // is, and none is ever made again at its old path.
    [[nodiscard]] std::error_code stage_at(int folder_fd, std::string_view name, std::string_view bytes,
                                           const WhileSyncing& meanwhile = {}, mode_t mode = kDefaultFileMode);
    // Only after a stage() that succeeded; once.
    [[nodiscard]] std::error_code replace();
    // Instead of replace(): puts the file in place only while nothing but a
    // placeholder of a move stopped half way exists at the target
    // (move_over_placeholder, base/no_replace_rename.h; EEXIST otherwise),
    // then syncs the folder.
    [[nodiscard]] std::error_code place_new();

private:
    // Once the staged file stands at the target: the folder synced.
    std::error_code placed();
    std::error_code stage_in(int folder_fd, const std::filesystem::path& target, std::string_view bytes,
                             const WhileSyncing& meanwhile, mode_t mode);

    int folder_fd_ = -1;  // AT_FDCWD for a staged path
    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty when there is none to remove
};

// try_write_file_atomic for the file `name` of the folder open as
// `folder_fd` (see StagedFile::stage_at).
[[nodiscard]] std::error_code try_write_file_atomic_at(int folder_fd, std::string_view name, std::string_view bytes,
                                                       mode_t mode = kDefaultFileMode);

// Writes a new file whole, never over an entry that exists: the bytes are
// staged and synced, and put under the target's name only while that is
// free or holds a placeholder of a move stopped half way (EEXIST otherwise,
// and nothing changed). A copy made this way is at its name whole or not at
// all.
[[nodiscard]] std::error_code try_write_new_file_atomic(const std::filesystem::path& target,
                                                        std::string_view bytes);

// Syncs the folder, so that the entries made or renamed in it last.
// Failures are passed over, as after the writer's own rename.
void sync_folder(const std::filesystem::path& folder) noexcept;

// Makes every file and folder written so far on the file system that holds
// `folder` durable, with one flush (syncfs) where a sync per file would wait
// for the disk once per file: for work that writes many files (a restore)
// before one file names them. The system's error on failure.
[[nodiscard]] std::error_code sync_file_system(const std::filesystem::path& folder);

// Gives the file at `existing` a second name, `target` (which must not
// exist), durably: the link is made, the file's content synced and the
// target's folder synced. For keeping a file that is about to be replaced
// without writing its bytes again. Fails where the file system has no hard
// links; on any failure the target name is gone again.
[[nodiscard]] std::error_code try_link_file_durably(const std::filesystem::path& existing,
                                                    const std::filesystem::path& target);
// The same between entries of open folders (descriptors that are not O_PATH).
[[nodiscard]] std::error_code try_link_file_durably_at(int existing_folder_fd, std::string_view existing,
                                                       int target_folder_fd, std::string_view target);

// The same, throwing orvik::Error with the error's text.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       mode_t mode = kDefaultFileMode);
void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       mode_t mode = kDefaultFileMode);

// How long a temporary file must have been left untouched before a sweep
// takes it for the leftover of a killed write.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// True for the writer's own temporary names: "." + a name + ".tmp-" + a
// lower-case UUID. is_atomic_temporary_name(".a.json.tmp-<uuid>") == true.
bool is_atomic_temporary_name(std::string_view name);

// Removes the plain files of the folder with temporary names whose last
// change is older than kStaleTemporaryAge; every failure is passed over.
void remove_stale_atomic_temporaries(const std::filesystem::path& folder) noexcept;

// The temporary path used for the target with the given UUID:
// ".<name>.tmp-<uuid>" in the target's folder ("." for a bare name; the name
// "file" when the target has no last component, such as one ending in "..").
// A name too long for that to stay within NAME_MAX bytes is cut, so the
// temporary name always fits where the target's name fits.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target,
                                            std::string_view uuid);

}  // namespace orvik
