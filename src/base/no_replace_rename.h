#pragma once
// The one way an entry moves to a name without ever replacing what is there.
//
// renameat2 with RENAME_NOREPLACE does it in one step. The NFS client,
// CephFS and FUSE file systems refuse every rename flag (EINVAL; a kernel
// without renameat2 answers ENOSYS), so there the move takes a form that
// still never replaces:
// - a folder: an empty folder is made under the new name (mkdir fails when
//   anything is there) and the folder is renamed over it, which replaces
//   that empty folder in one step;
// - a file (or a link): it gets the new name as a hard link (which fails
//   when anything is there) and loses the old one. Where the file system
//   has no hard links either (older FUSE file systems), an empty file is
//   made under the new name with O_EXCL and the file is renamed over it.
// A driver that refuses to rename onto the empty entry (fusefat refuses a
// rename onto a folder) fails the move with unsupported_move_error
// (base/fs_error.h), whose text says that the disk cannot do the step.
// A process killed in the middle of the other forms leaves the entry whole
// under its old name (or under both names, for the link), and at most an
// empty folder or file under the new one: a placeholder, which holds nothing
// and is never to be taken for the entry that was moving there
// (is_move_placeholder; move_over_placeholder finishes such a move).
#include <filesystem>
#include <system_error>

namespace orvik {

// Moves `from` (relative to the folder open as `from_folder`, or AT_FDCWD)
// to `to`, failing with EEXIST when anything is at `to`; nothing changed
// then. An empty error on success. The folder of the new name is the
// caller's to sync.
[[nodiscard]] std::error_code rename_without_replacing_at(int from_folder, const char* from, int to_folder,
                                                          const char* to) noexcept;
// The same for two paths.
[[nodiscard]] std::error_code move_without_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) noexcept;

// Whether the entry at `path` (never a link) is what a move stopped between
// its two steps can leave at a name: an empty folder or an empty file.
[[nodiscard]] bool is_move_placeholder(const std::filesystem::path& path) noexcept;
[[nodiscard]] bool is_move_placeholder_at(int folder, const char* name) noexcept;

// move_without_replacing, where a placeholder found at `to` is removed and
// the move made over its name; any other entry there stays (EEXIST). An
// empty folder goes only while it is empty; an empty file only while it
// still is the one that was looked at.
[[nodiscard]] std::error_code move_over_placeholder(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) noexcept;
[[nodiscard]] std::error_code move_over_placeholder_at(int from_folder, const char* from, int to_folder,
                                                       const char* to) noexcept;

// Gives the file `from` the second name `to` (a hard link), or, where the
// file system has no hard links (FAT, exFAT), moves it there; either way
// never over an entry at `to` (EEXIST). For keeping a file under another
// name before a write replaces it, whatever its size.
[[nodiscard]] std::error_code link_or_move_without_replacing_at(int from_folder, const char* from, int to_folder,
                                                                const char* to) noexcept;

}  // namespace orvik
