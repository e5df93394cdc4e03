#pragma once
// The leftovers of interrupted work: a program killed in the middle of a
// merge, a restore, a join or a video export leaves its hidden staging
// folder or its temporary file behind, and nothing else ever names it. The
// next operation of the same kind sweeps them: an entry whose name is the
// kind's prefix, a UUID and the kind's ending, of the kind's type (a folder,
// or a plain file; never a link), and in which nothing has changed for
// kLeftoverAge. A younger one may belong to another program that is still
// working, and is left alone; so is every other entry.
//
// Quiet is not the same as finished (a join waiting on a slow download, a
// narration held until its export starts), so an operation holds an
// exclusive flock on its own staging folder or file for as long as it works
// there (InUseLock), and the sweep passes over every entry it can't lock.
// flock locks belong to one open file, so they keep out sweeps of this
// program's other threads as well as those of other programs.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/descriptor.h"

namespace orvik {

// How long a leftover must have been left untouched before a sweep takes it
// for the remains of a killed operation.
inline constexpr std::chrono::hours kLeftoverAge{1};

struct LeftoverKind {
    enum class Type { Folder, File };
    std::string_view prefix;  // ".merge-"
    std::string_view ending;  // "" or ".pcm"
    Type type = Type::Folder;
};

inline constexpr LeftoverKind kMergeStaging{".merge-", "", LeftoverKind::Type::Folder};
inline constexpr LeftoverKind kCloudRestoreStaging{".restoring-", "", LeftoverKind::Type::Folder};
inline constexpr LeftoverKind kJoinStaging{".joining-", "", LeftoverKind::Type::Folder};
inline constexpr LeftoverKind kNewBookStaging{".creating-", "", LeftoverKind::Type::Folder};
inline constexpr LeftoverKind kNarrationFile{"morvane-narration-", ".pcm", LeftoverKind::Type::File};

//! Marks a staging folder or file as in use until it goes away: holds an
//! exclusive flock on an open descriptor of it. Taken right after the entry
//! is made (a fresh entry is never swept) and dropped only once the entry
//! was moved or removed. Moves, never copies.
//!   InUseLock in_use;
//!   if (const std::error_code error = in_use.hold(staging)) throw Error(error_text(error));
class InUseLock {
public:
    //! Opens the folder or file at `path` (never through a link) and locks
    //! it; the system's error when it can't, and then nothing is held.
    [[nodiscard]] std::error_code hold(const std::filesystem::path& path) noexcept;
    //! The same without waiting, for a sweep: false when the entry can't be
    //! opened or another holder has it locked (then nothing is held).
    [[nodiscard]] bool hold_if_free(const std::filesystem::path& path) noexcept;

private:
    UniqueFd fd_;
};

//! A hidden folder of a folder kind in which something new is built before
//! it moves into place whole (move_without_replacing), so that no
//! half-made book ever stands under a book's name. Made with a new UUID
//! after the kind's stale leftovers in the parent were swept, and held in
//! use; removed with everything in it when the object goes, unless kept
//! (once it has moved away). Moves, never copies.
//!   StagingFolder staging(root, kNewBookStaging);  // <root>/.creating-<uuid>
class StagingFolder {
public:
    //! Throws orvik::Error with the system's text when it can't be made or held.
    StagingFolder(const std::filesystem::path& parent, const LeftoverKind& kind);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    //! Its last component: the folder name by which commands reach it.
    std::string name() const { return path_.filename().native(); }
    //! After it moved away: nothing is removed.
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
    InUseLock in_use_;  // released after the removal
};

//! True when `name` is prefix + UUID + ending of the kind.
//! is_leftover_name(kMergeStaging, ".merge-0b9c3f2e-5d1a-4c7e-9f00-1a2b3c4d5e6f") == true
bool is_leftover_name(const LeftoverKind& kind, std::string_view name);

//! Removes the leftovers of the kind directly inside `folder` (see above):
//! a folder with everything in it, when neither it nor anything below it
//! changed for kLeftoverAge; a file when it did not change for that long.
//! An entry that another holder has locked (InUseLock) stays. Links are
//! never followed. Every failure is passed over.
void remove_stale_leftovers(const std::filesystem::path& folder, const LeftoverKind& kind) noexcept;

}  // namespace orvik
