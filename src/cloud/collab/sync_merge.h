#pragma once
// Bringing the pulled changes into the local book folder: for every shared
// path, the common version (`base`), the file on disk and the others'
// accepted version decide whether the others' version is taken, the local
// one is kept for the push, or the two are merged three-way. Taken and
// merged files are written into the folder, files the others deleted are
// deleted, and the local version of every scene that is overwritten or
// deleted is kept in the scene's history first. The deletions come before
// the writes, so that where the others turned a folder into a file (or
// back) they clear its way; a local entry still standing there is set
// aside (a scene into its history, anything else under a free name, pushed
// with a warning), never overwritten.
//
// A received file that can't be written or deleted here, for a reason of
// that file alone (exchange::failure_of_one_file), is passed over with a
// warning naming it, and the rest is taken; the base keeps its old entry and
// the state the others' one (MergeOutcome::not_taken), so the next sync
// takes the file again and no push ever takes its absence for a change.
//
// Nothing a person wrote is lost to a save made while the sync runs: before a
// file is replaced or deleted its bytes are read again, and once more at the
// last moment (after the history copy and the staged write), under the
// book's write lock (storage/book_write_lock.h), which the storage writers of
// the shared files take too (a scene save for its whole run), so the last
// check and the rename or the deletion are one step against them: a save
// lands before the check (and is seen) or after the replacement (and stays). When the bytes are no longer those the
// decision was made on, the save is kept in the scene's history as it is
// and the path is decided anew on the new bytes (up to kRedecideLimit
// times, then the sync stops with "changing" and writes no state).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/collab/sync_notes.h"
#include "cloud/collab/sync_remote.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/not_taken.h"
#include "cloud/merge/path_decision.h"

namespace orvik::collab {

// The table that decides each path (cloud/merge/path_decision.h).
using merge::decide_path;
using merge::PathAction;

struct MergeOutcome {
    exchange::SharedFileSet upload;             // local versions for the push
    std::vector<std::string> local_deletions;   // in path order
    std::uint64_t pulled = 0;
    std::uint64_t merged = 0;
    // Received files that couldn't be written or deleted here: the base
    // keeps its entry of before, so that the file's absence (or presence)
    // is never taken for a change made here, and the state keeps the
    // others' change, so that the next sync takes the file again
    // (save_agreed and with_not_taken, sync_attempts.cpp).
    struct NotTaken {
        std::optional<std::string> base;  // none when base had none
        merge::TheirChange theirs;
        //! The others' change to `path`: its entry in `base` and in `accepted`.
        static NotTaken of(const FileMap& base, const FileMap& accepted, const std::string& path) {
            return {entry_of(base, path), merge::their_change(entry_of(accepted, path))};
        }
        //! The others' entry is the base's: they have nothing to take again.
        bool unchanged() const { return base == merge::entry_after(theirs); }
    };
    std::map<std::string, NotTaken> not_taken;
    //! Paths of `upload` whose merged file holds all of the others' version
    //! (a merge that kept nothing of theirs out): what this computer agrees
    //! with there is the others' entry, pushed or not, so that a later merge
    //! doesn't meet their changes as this computer's once more.
    std::set<std::string> holds_theirs;
    //! Path -> the others' blob id that this computer's version keeps out
    //! (a scene's conflict, a file kept whole, a member of a JSON file both
    //! changed): the push names it, so that
    //! whoever wrote it is told (keep_replaced_versions).
    FileMap replaced;
    //! This computer's versions the merge copied beside the others' files
    //! ("notes (yours).txt"), which no push of its role carries: a file of
    //! the others written after them may take their name, and moves them on.
    std::set<std::string> kept_beside;
};

inline constexpr int kRedecideLimit = 3;
inline constexpr std::string_view kChangingText =
    "The book kept changing while it was synced. Try again in a moment.";

//! The moments of writing a pulled file in which a save can land unseen:
//! after the local version is kept in the scene's history, after the new
//! bytes are staged, and after the file was found unchanged, right before
//! it is replaced or deleted. A hook set (by tests, to time a save into
//! one) runs at each; none by default. Gives back the hook it replaces.
enum class PulledWriteStep { HistoryKept, Staged, Checked };
using PulledWriteHook = std::function<void(const std::string& path, PulledWriteStep step)>;
PulledWriteHook set_pulled_write_hook(PulledWriteHook hook);

//! What the merge needs of this computer's role: `own` says whether it may
//! keep its own version where both changed the same text
//! (exchange::own_version_of the role); `name` the role itself (none: any
//! change may be sent). Where the role may not send a change of a
//! manuscript file and both changed the same lines, the others' version is
//! taken and this computer's kept beside it under a "(yours)" name, its
//! member told, naming the others' version by `author_of(path, blob)`.
struct MergeRole {
    exchange::OwnVersion own = exchange::OwnVersion::MayKeep;
    std::string name;
    std::function<std::string(const std::string& path, const std::string& blob)> author_of;
};

//! Runs the merge of one attempt on the book folder. When a step fails for
//! more than one file (a failed download, a full disk), `keep_before_failing`
//! is given what was done so far, every file not reached counted as not
//! taken, and the failure is thrown on; a failure of that call is dropped
//! for the merge's own.
MergeOutcome merge_pulled_changes(const std::filesystem::path& book, const FileMap& base, const FileMap& accepted,
                                  SharedBookRemote& remote, SyncNotes& notes,
                                  const std::function<void(const MergeOutcome&)>& keep_before_failing,
                                  const MergeRole& role = {});

//! The versions an attempt pulled, and where its pull began: the files it
//! compared the first one with, and the changes that waited to be read.
struct PulledVersions {
    const std::vector<SharedVersionEntry>& list;
    const FileMap& start;
    const std::map<std::string, records::WaitingFile>& waiting;
    //! The authors of the changes of `start` that an earlier sync couldn't
    //! take (records::CollabState::not_taken_by).
    const std::map<std::string, std::string>& not_taken_by;
    //! The changes the pull took, by path (PullResult::taken).
    const std::map<std::string, std::vector<ChangeBy>>& taken;
};

//! Each path of `replaced` (path -> the others' blob id kept out) with the
//! author of that blob: of the change the pull took last for the path, when
//! it is that blob; else, where the pull began with it, of the waiting
//! change that brought it (its version was passed before it could be read)
//! or of the change an earlier sync couldn't take; else of the first pulled
//! version that changed the path to it, else of the first that lists it. A
//! path whose blob none lists is left out. With the author that changed it, the entry
//! names the other changes of the pulled versions the blob was made on top
//! of (ReplacedEntry::earlier).
ReplacedFiles authors_of(const FileMap& replaced, const PulledVersions& pulled, SharedVersionReader& remote);

//! What this computer's files keep out of the others' versions: those
//! `replaced` names, with their authors (authors_of), and those the state
//! kept from earlier attempts and syncs whose push didn't go out, for the
//! paths `upload` still sends or `deletions` removes (all of them without
//! `upload`, for a merge that didn't reach every path) and for a restricted member's change
//! passed over as unreadable for good (its blob among `unreadable_blobs`).
//! A retry or a later sync merges on top of what was taken, where the
//! version kept out is no longer seen as one and its version no longer
//! listed: only the state still names it.
ReplacedFiles kept_out_now(const FileMap& replaced, const PulledVersions& pulled, SharedVersionReader& remote,
                           const records::CollabState& state, const exchange::SharedFileSet* upload,
                           const std::vector<std::string>& deletions = {});
//! Keeps `kept_out` in the state until a push names them (a push clears it).
void keep_kept_out(records::CollabState& state, const ReplacedFiles& kept_out);

//! A file of a pulled version whose author kept out another member's
//! version of it for her own: the path, the entry kept out and the
//! version's author (as the service names her).
struct ReplacedVersion {
    std::string path;
    ReplacedEntry kept_out;
    std::string author;
};
//! The "replaced" entries of the versions read, up to and with `head`.
std::vector<ReplacedVersion> replaced_in(const std::vector<SharedVersionEntry>& versions,
                                         const std::optional<std::string>& head, SharedVersionReader& remote);

//! Where a pulled version kept out a version of a file that this author_name
//! made or carried (ReplacedEntry::keeps_out_words_of; `base` holds an entry
//! for the file, maybe a later one of hers), and the file here is not the
//! accepted one, the member is told, "{path} was changed by both of you; {author}'s
//! version was kept and yours is kept …", and her version stays on this
//! computer (exchange::keep_version_kept_out). Run before the merge. A file
//! whose others' entry waits to be read (`waiting`) is compared with that
//! entry, and is told of now: no later pull reads the version that kept it
//! out again. Gives the paths she was told of.
std::set<std::string> keep_replaced_versions(const std::filesystem::path& book, const FileMap& base,
                                             const FileMap& accepted,
                                             const std::map<std::string, records::WaitingFile>& waiting,
                                             const std::vector<ReplacedVersion>& replaced, SharedBookRemote& remote,
                                             SyncNotes& notes);

//! Where the pull took a whole book in place of versions it couldn't read
//! (`unread`, PullResult::unread), their `replaced` lists are unknown: any
//! of them may have kept this computer's version of a file out. A file of
//! this computer, of a role that may send it (an editor's or commenter's
//! scene, where her marks go out, among them), whose words the merge would
//! take out (a scene, a manuscript text or a JSON file of the book whose
//! merge with the accepted one loses blocks, lines or lines of its texts
//! that it holds; another file the accepted one replaces; a file the
//! accepted book no longer holds, where this one is as agreed) is kept as
//! keep_replaced_versions keeps it, and the member told, by the
//! name of the first other author of those versions. Of a file her role
//! may no longer send (it was lowered since), the words agreed with are
//! hers to lose: the version she holds is kept where the merge would take
//! out words of the agreed one. Words a member deleted
//! on purpose cost a spare copy then, never a word. So is a file taken
//! past an owner's or co-writer's change of it that this computer never
//! read (`unread_changes`, PullResult::unread_changes: a forged entry the
//! service never had, say), by that change's author. A file whose others'
//! entry waits to be read (`waiting`) is compared with that entry, and one
//! that can't be read yet keeps hers now, as keep_replaced_versions does.
//! The paths keep_replaced_versions told her of (`told`) are left as they
//! are. Run before the merge.
void keep_what_unread_versions_left_out(const std::filesystem::path& book, const FileMap& base, const FileMap& accepted,
                                        const std::map<std::string, records::WaitingFile>& waiting,
                                        const std::vector<SharedVersionEntry>& unread,
                                        const std::map<std::string, std::string>& unread_changes,
                                        const std::set<std::string>& told, const std::string& role,
                                        SharedBookRemote& remote, SyncNotes& notes);

}  // namespace orvik::collab
