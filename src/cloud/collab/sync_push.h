#pragma once
// The local changes of one attempt checked against the user's own role and,
// when anything is left to share, pushed as one new version: the blobs the
// service lacks are uploaded (six at a time, each once: blobs that arrived
// in an earlier, failed run are reported present and not sent again), the
// manifest is sealed and the version recorded on top of the newest version
// the pull saw.
//
// A head this computer passed over is replaced by a version of the
// accepted files, even with nothing to send, unless the role may send
// nothing (a viewer).
//
// What the others changed and this computer could not read yet is never
// pushed over: each waiting file keeps the head's entry in the new version,
// and a local change to it (or to a file in its way) stays here with the
// warning "Your change to {path} stays on this computer only:
// {authorName}'s change to it couldn't be read yet."; while a version
// waits, nothing is pushed and every local change stays here with
// "...: {authorName}'s version couldn't be read yet.". An owner's or
// co-writer's change passed over for now (it stayed unreadable ten minutes)
// holds nothing back: the new version keeps its entry and names it as
// unread, or, where a change made here goes out over it, as replaced, so
// that its author is told either way.
//
// What the role may not send stays on this computer with the warning
// "Your change to {path} stays on this computer only: {reason}."; the file is
// not touched and is checked again at the next sync.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/collab/sync_merge.h"
#include "cloud/exchange/shared_files.h"
#include "records/collab.h"

namespace orvik::collab {

struct PushInput {
    const exchange::SharedFileSet& upload;
    const std::vector<std::string>& local_deletions;
    const FileMap& accepted;
    const std::optional<std::string>& parent;  // the version the new one goes on top of
    const std::string& role;
    const records::CollabState& state;
    const std::map<std::string, records::WaitingFile>& waiting;  // by path
    const std::optional<std::string>& version_waiting_author;    // a version waits: push nothing
    //! The remote head was passed over: push the accepted files even when
    //! nothing changed here, when the role may send versions at all.
    bool renew_head = false;
    std::string version_waiting_role;  // the role of the member whose version waits
    //! The others' versions this computer's upload keeps out (authors_of).
    const ReplacedFiles* replaced = nullptr;
};

struct PushOutcome {
    bool pushed = false;  // false: nothing to push
    std::string version_id;
    FileMap files;  // the new version's file map
    std::uint64_t uploads = 0;
    std::uint64_t deletions = 0;
    //! The others' versions the new version names as kept out (of
    //! PushInput::replaced, those whose file it sends, and those passed over).
    ReplacedFiles named;
};

inline constexpr std::size_t kCheckChunk = 500;
inline constexpr std::size_t kUploadGroup = 6;
inline constexpr std::string_view kMissingBlobText =
    "A file that should already be saved is missing from the shared book.";

//! The owner's or co-writer's change of a file passed over for now: the
//! last of theirs among its changes (an earlier one of theirs never read
//! here may stand ahead of it, a restricted member's behind it). None
//! where the file isn't passed over.
const records::WaitingChange* passed_over_change(const records::WaitingFile& file);

//! Checks, and pushes when anything is left. A refusal of the record
//! request (such as "behind") is thrown as the service sent it.
PushOutcome push_local_changes(const PushInput& input, SharedBookRemote& remote, SyncNotes& notes);

}  // namespace orvik::collab
