#pragma once
// The attempts of one synchronisation of a shared book, once the book key is
// known: pull the versions after `lastSnapshot` (each change checked against
// its author's role), merge them into the folder, push the local changes,
// and save what was agreed. When the service refuses the new version with
// "behind" (someone pushed in between), what was pulled is saved and the
// attempt runs again, four attempts in all.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/collab/sync_push.h"
#include "records/collab.h"

namespace orvik::collab {

inline constexpr int kSyncAttempts = 4;

struct PullResult {
    FileMap accepted;
    std::vector<std::string> warnings;
    std::optional<std::string> remote_head;  // the newest version read: lastSnapshot once agreed
    std::optional<std::string> parent;       // the newest version listed: a push goes on top of it
    bool head_passed_over = false;           // the newest version, or a file of it, wasn't read
};

//! The versions in list order, each compared with the last one read (the
//! first with `base`) to find its changes. A change whose author's role may
//! not make it is left out with the warning "{authorName}'s change to {path}
//! wasn't taken: {reason}."; an editor's or commenter's scene change is
//! judged against the version accepted so far. Content that can't be right
//! is passed over the same way: a file (a name outside the set or one no
//! folder can hold, beside what was taken before too, a blob id of the wrong
//! form, bytes that don't open or match, or don't read as what the path
//! needs) with that warning, a version whose manifest can't be read
//! with "{authorName}'s version couldn't be read and wasn't taken.". A
//! failed request throws. A join checks the versions after the one it
//! starts from with it too.
PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, SharedVersionReader& remote);

//! Replaces the book's state file with the whole record.
using StateWriter = std::function<void(const records::CollabState&)>;

//! Runs the attempts; `state.role` is the role of this sync. `first_list` is
//! the version list fetched with the key. Throws BodyError.
records::CollabSyncStatus run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                                            std::vector<SharedVersionEntry> first_list, SharedBookRemote& remote,
                                            const StateWriter& write_state);

}  // namespace orvik::collab
