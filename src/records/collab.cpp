/*
 * Maps the collaboration records to their JSON keys, reads the state file, makes guest-link
 * secrets and opens milestone labels. A label travels from base64 through open_sealed, under a key
 * derived from the book's key, to checked UTF-8 text. The functions that take single service items
 * answer none for an item they can't use, whereas parse_collab_state_json reports a bad file by
 * throwing. The tables for waiting and kept-out files describe parts nested inside CollabState.
 */
#include "records/collab.h"

#include "base/text.h"
#include "records/cloud_crypto.h"
#include "records/record_impl.h"
#include "records/secret_errors.h"
#include "records/value_members.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<GuestLinkNote> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("tokenId", &GuestLinkNote::token_id), required("secret", &GuestLinkNote::secret),
            required("role", &GuestLinkNote::role), required("label", &GuestLinkNote::label),
            required("expiresAt", &GuestLinkNote::expires_at));
        return table;
    }
};

template <>
struct RecordDef<WaitingChange> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("blob", &WaitingChange::blob), required("authorName", &WaitingChange::author_name),
                            required("authorRole", &WaitingChange::author_role),
                            optional("unreadableSince", &WaitingChange::unreadable_since).omit_when_none());
        return table;
    }
};

template <>
struct RecordDef<UnreadableFor> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("boot", &UnreadableFor::boot), required("uptime", &UnreadableFor::uptime),
                            required("counted", &UnreadableFor::counted),
                            optional("askedAt", &UnreadableFor::asked_at).omit_when_none(),
                            optional("at", &UnreadableFor::at).omit_when_none());
        return table;
    }
};

template <>
struct RecordDef<WaitingFile> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("changes", &WaitingFile::changes), required("since", &WaitingFile::since),
                            defaulted("passedOver", &WaitingFile::passed_over).omit_when_false());
        return table;
    }
};

template <>
struct RecordDef<KeptOutVersion> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("blob", &KeptOutVersion::blob), required("author", &KeptOutVersion::author),
                            defaulted("earlier", &KeptOutVersion::earlier).omit_when_empty());
        return table;
    }
};

template <>
struct RecordDef<CollabState> {
    static const auto& fields() {
        // A member added to this file later has to be defaulted or optional, as a required one
        // would make state files already on disk unreadable. Among the defaulted members only
        // guestLinks has no omit mark. The two optional ones, lastSnapshot and lastSyncedAt, have
        // none either, unlike those of WaitingChange and UnreadableFor.
        static const auto table = std::make_tuple(
            required("bookId", &CollabState::book_id), required("collabId", &CollabState::collab_id),
            required("ownerHandle", &CollabState::owner_handle), required("ownerEmail", &CollabState::owner_email),
            required("role", &CollabState::role), optional("lastSnapshot", &CollabState::last_snapshot),
            required("base", &CollabState::base), optional("lastSyncedAt", &CollabState::last_synced_at),
            defaulted("guestLinks", &CollabState::guest_links),
            defaulted("waitingFiles", &CollabState::waiting_files).omit_when_empty(),
            defaulted("waitingVersions", &CollabState::waiting_versions).omit_when_empty(),
            defaulted("unreadableBlobs", &CollabState::unreadable_blobs).omit_when_empty(),
            defaulted("unreadableFor", &CollabState::unreadable_for).omit_when_empty(),
            defaulted("unreadableChangesOf", &CollabState::unreadable_changes_of).omit_when_empty(),
            defaulted("unreadableVersionsOf", &CollabState::unreadable_versions_of).omit_when_empty(),
            defaulted("notTaken", &CollabState::not_taken).omit_when_empty(),
            defaulted("renewHead", &CollabState::renew_head).omit_when_false(),
            defaulted("keptOut", &CollabState::kept_out).omit_when_empty(),
            defaulted("notesNotGiven", &CollabState::notes_not_given).omit_when_empty(),
            defaulted("notTakenBy", &CollabState::not_taken_by).omit_when_empty());
        return table;
    }
};

template <>
struct RecordDef<Milestone> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("snapshotId", &Milestone::snapshot_id), required("label", &Milestone::label),
            required("createdBy", &Milestone::created_by), required("createdAt", &Milestone::created_at));
        return table;
    }
};

template <>
struct RecordDef<CollabSyncStatus> {
    static const auto& fields() {
        // `head` is the only optional member; the counts and lists are required, so a sync that
        // did nothing still carries its zeros and empty lists.
        static const auto table = std::make_tuple(
            optional("head", &CollabSyncStatus::head), required("pulled", &CollabSyncStatus::pulled),
            required("pushed", &CollabSyncStatus::pushed), required("merged", &CollabSyncStatus::merged),
            required("conflicts", &CollabSyncStatus::conflicts), required("warnings", &CollabSyncStatus::warnings),
            required("upToDate", &CollabSyncStatus::up_to_date));
        return table;
    }
};

template <>
struct RecordDef<CollabPresence> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("role", &CollabPresence::role), required("behind", &CollabPresence::behind),
            optional("head", &CollabPresence::head), required("granted", &CollabPresence::granted),
            required("locks", &CollabPresence::locks));
        return table;
    }
};

template <>
struct RecordDef<CollabProgress> {
    static const auto& fields() {
        // Names the book by its id, where BackupProgress uses the folder name.
        static const auto table = std::make_tuple(required("bookId", &CollabProgress::book_id),
                                                  required("done", &CollabProgress::done),
                                                  required("total", &CollabProgress::total));
        return table;
    }
};

template <>
struct RecordDef<CollabInfo> {
    static const auto& fields() {
        // Only the two flags are required, so a book that isn't shared can be described without a
        // role, an owner or a mode.
        static const auto table = std::make_tuple(
            required("shared", &CollabInfo::shared), optional("role", &CollabInfo::role),
            required("isOwner", &CollabInfo::is_owner), optional("ownerEmail", &CollabInfo::owner_email),
            optional("lastSyncedAt", &CollabInfo::last_synced_at), optional("mode", &CollabInfo::mode));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::GuestLinkNote)
ORVIK_RECORD_DEFINE(orvik::records::UnreadableFor)
ORVIK_RECORD_DEFINE(orvik::records::WaitingChange)
ORVIK_RECORD_DEFINE(orvik::records::WaitingFile)
ORVIK_RECORD_DEFINE(orvik::records::KeptOutVersion)
ORVIK_RECORD_DEFINE(orvik::records::CollabState)
ORVIK_RECORD_DEFINE(orvik::records::Milestone)
ORVIK_RECORD_DEFINE(orvik::records::CollabSyncStatus)
ORVIK_RECORD_DEFINE(orvik::records::CollabPresence)
ORVIK_RECORD_DEFINE(orvik::records::CollabProgress)
ORVIK_RECORD_DEFINE(orvik::records::CollabInfo)

namespace orvik::records {

namespace {

// Borrows the text without copying it, so the string behind `s` must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

CollabState parse_collab_state_json(std::string_view bytes) {
    // The whole parse runs inside the wrapper, because an error from any depth of the file could
    // otherwise carry a guest link's secret in its message.
    return read_hiding_strings([&] { return rec::from_bytes<CollabState>(bytes); });
}

std::string new_guest_link_secret() {
    std::array<std::uint8_t, 32> bytes{};
    crypto::random_bytes(bytes);
    // Thirty of the bytes make 40 characters and the last two make 3 more; with the padding left
    // off that is 43.
    return crypto::base64url_encode(bytes);
}

// Works through the label first, then the other members. A label that doesn't open or a missing
// snapshotId drops the item, while createdBy and createdAt fall back to "" and 0, since a
// milestone can still be shown and found without them.
std::optional<Milestone> milestone_from_service_item(std::span<const std::uint8_t> book_key,
                                                     std::string_view collab_id, const json::Value& item) {
    const std::string* label = text_member(item, "label");
    if (label == nullptr) return std::nullopt;
    auto sealed = crypto::base64_decode(*label);
    if (!sealed) return std::nullopt;

    std::string associated_data = "milestone";
    // The zero byte is appended as a character because a string literal appended as text would end
    // at it. With collabId "c1" the associated data is 9 + 1 + 2 = 12 bytes. It must match what
    // was used for sealing byte for byte, so a label moved to another collaboration doesn't open.
    associated_data += '\0';
    associated_data += collab_id;
    std::vector<std::uint8_t> plain;
    // Only SealError means a bad label. A failed key derivation or library start throws the base
    // class Error, which passes through, so a fault on this computer isn't mistaken for a damaged
    // item.
    try {
        // The derived key is a temporary that lasts until the call ends, which is long enough for
        // the span made from it.
        plain = crypto::open_sealed(crypto::milestone_label_key(book_key), *sealed, as_bytes(associated_data));
    } catch (const crypto::SealError&) {
        return std::nullopt;
    }
    std::string text(plain.begin(), plain.end());
    // The tag proves that the bytes are those that were sealed, not that they are text, so the
    // encoding is checked separately.
    if (!is_valid_utf8(text)) return std::nullopt;

    const std::string* snapshot_id = text_member(item, "snapshotId");
    if (snapshot_id == nullptr) return std::nullopt;
    Milestone m;
    m.snapshot_id = *snapshot_id;
    // `text` is moved from here and must not be used below.
    m.label = std::move(text);
    const std::string* created_by = text_member(item, "createdBy");
    m.created_by = created_by ? *created_by : std::string();
    m.created_at = i64_member(item, "createdAt").value_or(0);
    return m;
}

// Only the presence and type of the two members count: an empty path or blob passes, and other
// keys are ignored. Answering none instead of throwing lets the caller judge each element by
// itself, unlike manifest_listed_files, where an unreadable list fails as a whole.
std::optional<ListedFile> read_path_blob_pair(const json::Value& element) {
    const std::string* path = text_member(element, "path");
    const std::string* blob = text_member(element, "blob");
    if (path == nullptr || blob == nullptr) return std::nullopt;
    return ListedFile{*path, *blob};
}

}  // namespace orvik::records
