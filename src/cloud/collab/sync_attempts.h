#pragma once
// The attempts of one synchronisation of a shared book, once the book key is
// known: pull the versions after `lastSnapshot` (each change checked against
// its author's role), merge them into the folder, push the local changes,
// and save what was agreed. When the service refuses the new version with
// "behind" (someone pushed in between), what was pulled is saved and the
// attempt runs again, four attempts in all.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/collab/sync_push.h"
#include "cloud/merge/not_taken.h"
#include "records/collab.h"

namespace orvik::collab {

inline constexpr int kSyncAttempts = 4;
//! How long content that may pass has to stay unreadable, across
//! synchronisations this far apart, before it is passed over as content
//! that can't be right (milliseconds).
inline constexpr std::int64_t kWaitBeforePassingOver = 10 * 60 * 1000;
//! How often an owner's or co-writer's change passed over for now is asked
//! for again, counted as the wait is (and at the first sync after a restart).
inline constexpr std::int64_t kAskPassedOverEvery = 10 * 60 * 1000;
//! Blobs passed over for good are remembered up to this many (the newest).
inline constexpr std::size_t kUnreadableBlobsKept = 1000;

//! What could not be read yet and is asked for again, how long each has
//! been unreadable, and the blobs passed over for good; kept in the state
//! between synchronisations.
struct PullWaiting {
    std::map<std::string, records::WaitingFile> files;  // the head's entry is the last change's blob
    std::map<std::string, std::int64_t> versions;       // id -> since (ms)
    std::vector<std::string> unreadable_blobs;
    std::map<std::string, records::UnreadableFor> unreadable_for;  // blob or version id -> how long
    //! Members whose unreadable changes (versions) are passed over at once.
    std::set<std::string> unreadable_changes_of;
    std::set<std::string> unreadable_versions_of;
};
PullWaiting waiting_of(const records::CollabState& state);
void keep_waiting(records::CollabState& state, PullWaiting waiting);

//! The received files that the last sync or the join couldn't write or
//! delete here, as the state keeps them (`notTaken`: the others' blob id,
//! "" for a removal), and back: the state's one reader and writer of them.
merge::NotTakenFiles not_taken_of(const records::CollabState& state);
void keep_not_taken(records::CollabState& state, const merge::NotTakenFiles& files);

struct PullResult {
    FileMap accepted;
    std::vector<SyncNote> warnings;
    std::optional<std::string> remote_head;  // the newest version read: lastSnapshot once agreed
    std::optional<std::string> parent;       // the newest version listed: a push goes on top of it
    bool head_passed_over = false;           // the newest version, or a file of it, can't be right
    PullWaiting waiting;
    //! The author of a version whose manifest may pass and wasn't read:
    //! the pull stopped before it, and nothing may be pushed over it.
    std::optional<std::string> version_waiting_author;
    std::string version_waiting_role;
    //! Restricted members' changes passed over as unreadable for good, by
    //! path: a push that goes out without one names it as replaced.
    ReplacedFiles passed_unreadable;
    //! For each path the pull changed in `accepted`, the changes it took, in
    //! order, with their authors (none after a removal): who made what it
    //! holds, past the changes it didn't take. A whole book that stood in
    //! for versions read but not taken (after one that can't be read yet)
    //! brings their changes too, and its entry is named by whichever of
    //! them made it; the authors of the versions it stands in for whose
    //! manifests couldn't be read are named among the earlier changes.
    std::map<std::string, std::vector<ChangeBy>> taken;
    //! Versions of owners and co-writers this computer couldn't read that a
    //! later one of theirs, a whole book, stood in for: what they kept out
    //! of this computer's files is unknown (keep_what_unread_versions_left_out).
    std::vector<SharedVersionEntry> unread;
    //! For each path the pull took a change of after an owner's or
    //! co-writer's change to it that this computer never read (one that
    //! waited, or was passed over for now), the author of that change: what
    //! it kept out of this computer's file is unknown, as for `unread`.
    std::map<std::string, std::string> unread_changes;
};

//! The versions in list order, each compared with the last one read (the
//! first with `base`, where the entries that `earlier` left waiting stand
//! as the head had them) to find its changes. A change whose author's role
//! may not make it is left out with the warning "{authorName}'s change to
//! {path} wasn't taken: {reason}."; an editor's or commenter's scene change
//! is judged against the version accepted so far. Content that can't be
//! right is passed over the same way: a file (a name outside the set or
//! one no folder can hold, beside what was taken before too, a blob id of
//! the wrong form, bytes that don't read as what the path needs) with that
//! warning, a version whose manifest can't be read with "{authorName}'s
//! version couldn't be read and wasn't taken.".
//!
//! Content that may pass (UnsureAnswer) is asked for again in rounds
//! (SharedVersionReader::in_rounds). A file still unreadable then waits: it
//! isn't taken, the head's entry is carried forward in `waiting` and is
//! asked for first by the next pull, a restricted author's later change to
//! it waits behind it (and is asked for there); the warning change_waiting
//! says so. A version still unreadable stops the pull before it
//! (version_waiting), and the versions after it are asked for too. Only
//! once such content was found unreadable by an earlier synchronisation at
//! least kWaitBeforePassingOver before (each entry and manifest counting
//! from its own first failure) is it passed over as content that can't
//! be right (a blob among `unreadable_blobs` from then on, passed over
//! without being asked for). A failed request throws. A join checks the
//! versions after the one it starts from with it too.
PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, VersionSource& remote,
                         const PullWaiting& earlier = {});

//! Replaces the book's state file with the whole record.
using StateWriter = std::function<void(const records::CollabState&)>;

//! A sync's result, its warnings as notes (made into texts by the command).
struct SyncReport {
    records::CollabSyncStatus status;  // without the warnings
    std::vector<SyncNote> warnings;
};

//! Runs the attempts; `state.role` is the role of this sync. `first_list` is
//! the version list fetched with the key. Throws BodyError.
SyncReport run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                             std::vector<SharedVersionEntry> first_list, SharedBookRemote& remote,
                             const StateWriter& write_state);

}  // namespace orvik::collab
