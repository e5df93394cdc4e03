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
    std::optional<std::string> remote_head;
};

//! The versions in list order (files a version may not name are left out
//! with a warning), each compared with the one before it (the first with
//! `base`) to find its changes. A change whose author's role may not make it
//! is left out with the warning "{authorName}'s change to {path} wasn't
//! taken: {reason}."; an editor's or commenter's scene change is judged
//! against the version accepted so far.
PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, SharedBookRemote& remote);

//! Replaces the book's state file with the whole record.
using StateWriter = std::function<void(const records::CollabState&)>;

//! Runs the attempts; `state.role` is the role of this sync. `first_list` is
//! the version list fetched with the key, `first_warnings` what
//! reading it left out. Throws BodyError.
records::CollabSyncStatus run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                                            std::vector<SharedVersionEntry> first_list,
                                            std::vector<std::string> first_warnings, SharedBookRemote& remote,
                                            const StateWriter& write_state);

}  // namespace orvik::collab
