#pragma once
// Collaboration on shared books: the state file "collab/<bookId>.json" in the
// application folder with the guest links made here, the milestones as
// listed, and the results and progress payload of the collaboration commands.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/cloud_backup.h"
#include "records/record.h"

namespace orvik::records {

struct GuestLinkNote {
    static constexpr std::string_view record_name = "GuestLinkNote";
    std::string token_id;
    std::string secret;  // the link's key after its "#": 43 URL-safe base64 characters; never logged
    std::string role;
    std::string label;
    std::int64_t expires_at = 0;  // as the service gave it; 0 when it gave none
};

// A change of another member to a shared file that this computer could not
// read yet: the service answered that it doesn't hold the blob, or its bytes
// didn't open or match. It may be a passing fault, so it is asked for again.
struct WaitingChange {
    static constexpr std::string_view record_name = "WaitingChange";
    std::string blob;
    std::string author_name;
    std::string author_role;
    // A change behind the first one, when a sync found its own bytes
    // unreadable while it stood there (milliseconds since 1970); none for
    // the first change, whose time is its file's.
    std::optional<std::int64_t> unreadable_since;
};

// How long a blob or version manifest has been found unreadable, counted on
// the computer's uptime so that no setting of the clock shortens or
// lengthens it: `counted` milliseconds up to the sync that last found it
// so, which read the uptime `uptime` in the computer's start `boot`. Time
// across a restart of the computer is taken from the clock (`at`: its time
// at that sync, milliseconds since 1970; none in files of before it), never
// below nothing and at most half the wait. `asked_at`: for an owner's or
// co-writer's change passed over for now, what had been counted when it
// was last asked for (none before the first time).
struct UnreadableFor {
    static constexpr std::string_view record_name = "UnreadableFor";
    std::string boot;
    std::int64_t uptime = 0;
    std::int64_t counted = 0;
    std::optional<std::int64_t> asked_at;
    std::optional<std::int64_t> at;
};

// A shared file whose others' version can't be read yet: the change that
// wasn't read, then the later changes that wait behind it (a restricted
// member's, judged against it, and the newest owner's or co-writer's).
struct WaitingFile {
    static constexpr std::string_view record_name = "WaitingFile";
    std::vector<WaitingChange> changes;
    std::int64_t since = 0;  // milliseconds since 1970: when this file was first found unreadable
    // An owner's or co-writer's change that stayed unreadable ten minutes:
    // it holds nothing back here any more but is still asked for, now and then.
    bool passed_over = false;
};

// Another member's version of a shared file that this computer's version
// kept out, by its blob id and its author's name as the service gave it;
// `earlier`, the changes of others it was made on top of, whose authors'
// words it kept out too (absent when there are none).
struct KeptOutVersion {
    static constexpr std::string_view record_name = "KeptOutVersion";
    std::string blob;
    std::string author;
    std::vector<KeptOutVersion> earlier;
};

// docs/collab-state.md says, for each member, which step sets it, which
// clears it and what it may stand beside.
struct CollabState {
    static constexpr std::string_view record_name = "CollabState";
    std::string book_id;
    std::string collab_id;
    std::string owner_handle;
    std::string owner_email;
    std::string role;  // "owner", "cowriter", "editor", "commenter" or "viewer"
    std::optional<std::string> last_snapshot;  // none before the first sync
    std::map<std::string, std::string> base;   // shared path -> blob id of the last synced version
    std::optional<std::int64_t> last_synced_at;  // milliseconds since 1970
    std::vector<GuestLinkNote> guest_links;
    // What the last sync could not read yet and asks for again (absent from
    // files written before there was any, and whenever nothing waits).
    std::map<std::string, WaitingFile> waiting_files;      // by shared path
    std::map<std::string, std::int64_t> waiting_versions;  // version id -> when first found unreadable (ms)
    // Blobs passed over for good as unreadable: never asked for again.
    std::vector<std::string> unreadable_blobs;
    // How long each blob id or version id that waits has been unreadable;
    // the ten minutes are counted here ("since" above only says when it
    // was first found so, by the clock of the day).
    std::map<std::string, UnreadableFor> unreadable_for;
    // The members (by name) one of whose unreadable changes, or versions,
    // was passed over after its wait, and none of whose changes (versions)
    // has read since: their next unreadable ones are passed over at once.
    std::vector<std::string> unreadable_changes_of;
    std::vector<std::string> unreadable_versions_of;
    // Received files that were read but that this computer couldn't write
    // (path -> the others' blob id) or delete (path -> ""): the next sync
    // takes them again.
    std::map<std::string, std::string> not_taken;
    // The names of the members whose changes those are, where known (path ->
    // author_name; left out when there are none), so that a later sync that
    // keeps one out names her.
    std::map<std::string, std::string> not_taken_by;
    // The newest version is one this computer passed over and its push of
    // a sound head has not gone out yet (left out when false).
    bool renew_head = false;
    // Versions of the others that this computer's version of a file kept
    // out, by shared path, while the push that names them to their authors
    // has not gone out (left out when there are none).
    std::map<std::string, KeptOutVersion> kept_out;
    // What the merge of a sync that failed before it answered said of this
    // computer's files (one set aside under a new name, a version kept in a
    // scene's history), as the member reads it: the next sync that answers
    // says it (left out when there is nothing).
    std::vector<std::string> notes_not_given;
};

// Reads a collab file. The error never quotes a text of the file, so no
// guest-link secret reaches it.
CollabState parse_collab_state_json(std::string_view bytes);

// A new guest-link secret: 32 random bytes as URL-safe base64 without
// padding, 43 characters.
std::string new_guest_link_secret();

// One named version of a shared book.
struct Milestone {
    static constexpr std::string_view record_name = "Milestone";
    std::string snapshot_id;
    std::string label;       // opened from its sealed form
    std::string created_by;  // "" when the service gave no text
    std::int64_t created_at = 0;
};

// One item of the service's milestone list: its "label" is standard base64 of
// a blob sealed under milestone_label_key(book_key) with the associated data
// "milestone", a zero byte and the collabId. None when any step fails.
std::optional<Milestone> milestone_from_service_item(std::span<const std::uint8_t> book_key,
                                                     std::string_view collab_id, const json::Value& item);

// One element of a shared version's "files": the path and blob when both are
// texts, none otherwise.
std::optional<ListedFile> read_path_blob_pair(const json::Value& element);

// The result of collab_sync.
struct CollabSyncStatus {
    static constexpr std::string_view record_name = "CollabSyncStatus";
    std::optional<std::string> head;
    std::uint64_t pulled = 0;
    std::uint64_t pushed = 0;
    std::uint64_t merged = 0;
    std::vector<std::string> conflicts;
    std::vector<std::string> warnings;
    bool up_to_date = false;
};

// The result of collab_presence.
struct CollabPresence {
    static constexpr std::string_view record_name = "CollabPresence";
    std::string role;
    bool behind = false;
    std::optional<std::string> head;
    bool granted = true;
    json::Value locks;  // the service's "locks" as it came; null when absent
};

// Payload of "collab-progress".
struct CollabProgress {
    static constexpr std::string_view record_name = "CollabProgress";
    std::string book_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The result of collab_info: whether and how a book is shared.
struct CollabInfo {
    static constexpr std::string_view record_name = "CollabInfo";
    bool shared = false;
    std::optional<std::string> role;
    bool is_owner = false;
    std::optional<std::string> owner_email;
    std::optional<std::int64_t> last_synced_at;
    std::optional<std::string> mode;  // "cloud", "file", none when not shared
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::GuestLinkNote)
ORVIK_RECORD(orvik::records::UnreadableFor)
ORVIK_RECORD(orvik::records::WaitingChange)
ORVIK_RECORD(orvik::records::WaitingFile)
ORVIK_RECORD(orvik::records::KeptOutVersion)
ORVIK_RECORD(orvik::records::CollabState)
ORVIK_RECORD(orvik::records::Milestone)
ORVIK_RECORD(orvik::records::CollabSyncStatus)
ORVIK_RECORD(orvik::records::CollabPresence)
ORVIK_RECORD(orvik::records::CollabProgress)
ORVIK_RECORD(orvik::records::CollabInfo)
