#pragma once
// The shared version format, and the three moves of it: a version's sealed
// manifest fetched and opened, one file of a version fetched, opened and
// checked against its blob id, one sealed blob uploaded. Also what a push
// needs to make a version: ids, the manifest text and the version record.
//
// Everything fetched is hostile input, whoever of the members wrote it. Ids
// pass their checks before they go into a path: blob ids are 64 lower-case
// hex digits, version ids 13 digits, "-", 8 lower-case hex digits. What a
// version holds that can't be right (a manifest that doesn't open or parse,
// an id of the wrong form, a name outside the shared set or one no folder
// can hold, a blob the service doesn't hold or whose bytes don't open, don't
// match their id or don't read as what their path needs) is
// thrown as UnreadableShared, apart from a request that failed: the sync and
// the join pass such content over, so that no member can stop the others'
// work, while a fault that may pass still fails them. An answer that may
// be such a fault although the request went through (the service says it
// doesn't hold the blob or version, or sends bytes that don't open or
// match, as a proxy's page or a cache's wrong object would) is asked for
// again a few times first (AskAgain) and then thrown as UnsureAnswer: the
// sync lets such content wait and asks again at the next sync
// (sync_attempts.h), so that no bad answer makes this computer pass over,
// and then push over, another member's change.
// Answer bodies are capped by the request core.
//
// All paths below start with the book path (shared_book_path).
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/collab/frame.h"
#include "cloud/exchange/shared_files.h"
#include "json/value.h"

namespace orvik::collab {

inline constexpr std::string_view kDamagedListPrefix = "A shared version's list of files is damaged: ";
inline constexpr std::string_view kBlobMismatchText = "A shared file doesn't match what was saved.";
inline constexpr std::string_view kBadVersionIdText = "Morvane Cloud named a version that can't be right.";
inline constexpr std::string_view kBadBlobIdText = "Morvane Cloud named a file that can't be right.";
inline constexpr std::string_view kNotARecordSuffix = " isn't a JSON object.";
inline constexpr std::string_view kOtherSceneIdText = "A shared scene names another scene.";

// The reasons of "{authorName}'s change to {path} wasn't taken: {reason}."
// for a file of a version that is passed over.
using exchange::kNotAFileNameReason;  // as a share file's open says it
inline constexpr std::string_view kBadBlobIdReason = "the file it names can't be right";
inline constexpr std::string_view kUnopenedFileReason = "its file couldn't be read";
inline constexpr std::string_view kDamagedFileReason = "its file is damaged";
// An owner's or co-writer's change still unreadable after the wait: passed
// over for now, never for good.
inline constexpr std::string_view kAskedForLaterReason =
    "its file couldn't be read for ten minutes; it is asked for again from time to time";

// "{authorName}'s change to {path} wasn't taken: {reason}."
std::string change_not_taken(std::string_view author_name, std::string_view path, std::string_view reason);
// "{authorName}'s version couldn't be read and wasn't taken."
std::string version_not_taken(std::string_view author_name);
// "{authorName}'s change to {path} couldn't be read yet; it is asked for
// again at the next sync."
std::string change_waiting(std::string_view author_name, std::string_view path);
// "{authorName}'s version couldn't be read yet; it is asked for again at
// the next sync."
std::string version_waiting(std::string_view author_name);

//! Content of a version that can't be right, as opposed to a failed request.
class UnreadableShared : public BodyError {
public:
    using BodyError::BodyError;
};

//! An answer that can't be right as it came but may be a passing fault (the
//! service says it doesn't hold the blob or version, or sends bytes that
//! don't open or match): asking again later may get the right one.
class UnsureAnswer : public UnreadableShared {
public:
    using UnreadableShared::UnreadableShared;
};

//! Shared path -> blob id, in byte order of the path.
using VersionFileList = std::map<std::string, std::string>;

// 13 decimal digits, "-", 8 lower-case hexadecimal digits.
bool is_version_id(std::string_view text);
// 64 lower-case hexadecimal digits.
bool is_shared_blob_id(std::string_view text);
// The push time in milliseconds (13 digits, leading zeros) and 4 random bytes.
std::string version_id_from(std::int64_t milliseconds, std::span<const std::uint8_t, 4> random);
std::string new_version_id();

// ---- reading -------------------------------------------------------------------

//! How a blob or a version's manifest whose answer may be a passing fault
//! is asked for again: one pause before each new request (so as many new
//! requests as pauses), and at most `most_paused` of pausing in all within
//! one synchronisation, join or restore, so that a version naming many
//! files that can't be read slows a sync by that much at most. A pull asks
//! again for all its unsure answers together, one pause per round
//! (SharedVersionReader::in_rounds).
struct AskAgainPlan {
    std::vector<std::chrono::milliseconds> pauses;
    std::chrono::milliseconds most_paused{0};
};
//! The product's plan: 0.5 s, 1 s and 2 s, at most 10 s in all.
AskAgainPlan default_ask_again_plan();
//! Replaces the plan in use (tests make the pauses short); gives the one it
//! replaces.
AskAgainPlan set_ask_again_plan(AskAgainPlan plan);

//! What one operation has left of the plan in use when it was made. Used
//! by one thread at a time.
class AskAgain {
public:
    AskAgain();
    explicit AskAgain(AskAgainPlan plan) : plan_(std::move(plan)) {}
    //! Waits out the pause before new request number `again` (from 0) and
    //! gives true, or gives false at once when the plan has no such pause
    //! or it would go past the operation's whole.
    bool pause_before(std::size_t again);

private:
    AskAgainPlan plan_;
    std::chrono::milliseconds paused_{0};
};

struct VersionManifest {
    json::Value manifest;  // the opened manifest
    json::Value answer;    // the whole version answer
};

// GET /snapshots/<id>; "manifest" decoded (absent: empty, so "crypto" "too
// short"), opened with the manifest subkey under collabId and the id, and
// parsed (only white space may follow). An id of the wrong form (refused
// before sending), a manifest that doesn't decode, open or parse throw
// UnreadableShared; a failed request its own BodyError. A version the
// service doesn't hold (404) and a manifest that doesn't decode or open
// are asked for again first, under `again` (a plan of its own when null).
VersionManifest fetch_version_manifest(const CollabContext& context, const CollabState& state,
                                       std::span<const std::uint8_t> book_key, std::string_view version_id,
                                       AskAgain* again = nullptr);

// A file of a version that is passed over: its path, and the reason.
struct PassedOverFile {
    std::string path;
    std::string_view reason;
};

//! One member's change to a file: the blob id it gave the file, and its
//! author (as author_name gave it).
struct ChangeBy {
    std::string blob;
    std::string author;
    bool operator==(const ChangeBy&) const = default;
};

//! A file of a version whose author kept another member's version of it out
//! for her own where both changed the same text: the blob id kept out, and
//! its author (as author_name gave it), who is told at her next sync.
//! `earlier`: the other changes to the file since the version the keeping
//! author's merge started from, which the version kept out was made on top
//! of (a member's line that a third member merged in and pushed): their
//! authors' words left with it, so they are told too.
struct ReplacedEntry {
    std::string blob;
    std::string author;
    std::vector<ChangeBy> earlier = {};
    //! Whether `member`'s words are among those kept out: the entry or one
    //! of the earlier changes is hers.
    bool keeps_out_words_of(const std::string& member) const;
};
using ReplacedFiles = std::map<std::string, ReplacedEntry>;  // by shared path

//! Names `entry` as kept out of `path`. One named there already for
//! another change (another member's words left out of the same file, the
//! same blob aside) is carried in its `earlier`, so that both are told.
void name_kept_out(ReplacedFiles& files, const std::string& path, ReplacedEntry entry);

struct VersionFiles {
    VersionFileList files;
    std::vector<PassedOverFile> passed_over;  // in path order
    //! The manifest's "replaced", a member readers before it pass over;
    //! entries that can't be right are left out.
    ReplacedFiles replaced;
    //! The manifest's "unread", read the same way: the others' changes its
    //! author's computer couldn't read for ten minutes and keeps asking for,
    //! each with its author, who is told at her next sync.
    ReplacedFiles unread;
};

// The manifest's files: each object element whose "path" and "blob" are
// texts; a later element of one path wins. A path that names no file of the
// shared set or none a folder can hold (outside the set, a folder such as
// "manuscript/" or "scenes/./", a part or the whole too long, one below
// another file of the version, one below a scene's name, which would make a
// scene a folder), and a file whose blob isn't a blob id, are passed over,
// never thrown.
VersionFiles read_version_files(const json::Value& manifest);

// The file of `files` whose name is one of the folders of `path`
// ("manuscript/a" for "manuscript/a/b.txt"), if any: the two can't both be
// written.
std::optional<std::string> file_holding_folder_of(const std::map<std::string, std::string>& files,
                                                  const std::string& path);

// The same for a version that becomes a book whole or not at all (a
// restored milestone): a name outside the set throws UnreadableShared
// "error" kNameNotAllowedText, a blob that isn't a blob id "error"
// kBadBlobIdText; folder names are left out.
VersionFileList read_whole_version_files(const json::Value& manifest);

// Content fetched for the path that doesn't read as what the path needs
// throws UnreadableShared "error" with the reader's text: a scene as a
// SceneFile whose id is its file's name (else kOtherSceneIdText), the book's
// description and the comments as JSON objects, the picture book's layout as
// JSON.
void check_shared_content(std::string_view path, std::string_view content);

// GET /blobs/<id> with the long time limit; opened, and its content's blob
// id must be `blob_id` exactly. An id of the wrong form (refused before
// sending), a blob the service doesn't hold (answered 404 Not Found, with
// the service's ErrorBody), bytes that don't open ("crypto") or don't match
// ("damaged") throw UnreadableShared; any other failed request its own
// BodyError. All but the id of the wrong form are asked for again first,
// under `again` (a plan of its own when null).
std::vector<std::uint8_t> fetch_shared_version(const CollabContext& context, const CollabState& state,
                                               std::span<const std::uint8_t> book_key, std::string_view blob_id,
                                               AskAgain* again = nullptr);

// ---- writing -------------------------------------------------------------------

// PUT the sealed bytes to `path` (the book path + "/blobs/" + id); the
// answer must be JSON ("error" with the reader's text otherwise).
json::Value upload_shared_blob(std::string_view path, std::string_view token, std::span<const std::uint8_t> sealed);
// The path above for a checked blob id.
std::string shared_blob_path(const CollabState& state, std::string_view blob_id);

// The manifest's compact text: appVersion, bookId, collabId, createdAt,
// files [{blob, path}] by path, format 1, replaced [{author, blob, path}]
// by path when `replaced` holds any (an entry's earlier changes first, each
// an element of the same path, so that a reader that keeps the last
// element of a path keeps the entry itself), and unread the same way.
std::string version_manifest_text(const CollabState& state, const VersionFileList& files, std::string_view created_at,
                                  const ReplacedFiles& replaced = {}, const ReplacedFiles& unread = {});
// Standard base64 of the manifest sealed under collabId and the version id.
std::string seal_version_manifest(std::span<const std::uint8_t> book_key, const CollabState& state,
                                  std::string_view version_id, std::string_view manifest_text);

// The body that adds a version: {authorName, blobIds (each once, sorted),
// manifest, parentId (null when none), snapshotId, totalSize}.
json::Value version_record(std::string_view version_id, const std::optional<std::string>& parent_id,
                           std::string manifest_b64, const VersionFileList& files, std::uint64_t total_size,
                           std::string_view author);

//! The "files" of a version manifest as path -> blob (later entries win).
std::map<std::string, std::string> snapshot_file_entries(const json::Value& manifest);

}  // namespace orvik::collab
