#include "cloud/collab/sync_push.h"

#include <algorithm>
#include <set>

#include "cloud/exchange/errors.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"

namespace orvik::collab {

using json::Value;

namespace {

// None when the role may send the change; else the reason. `silent` is set
// for a book description that differs from the shared one only in "page".
std::optional<std::string> refusal(const PushInput& in, const std::string& path, const std::string& bytes,
                                   SharedBookRemote& remote, bool& silent) {
    const auto accepted = in.accepted.find(path);
    std::optional<std::string> reason = exchange::check_file_change(in.role, path);
    if (!reason) {
        if (exchange::is_full_role(in.role) || !exchange::is_scene_file(path)) return std::nullopt;
        std::optional<Value> old_scene;
        if (accepted != in.accepted.end()) old_scene = exchange::parse_or_null(remote.blob(accepted->second));
        return exchange::check_scene_change(in.role, old_scene ? &*old_scene : nullptr, exchange::parse_or_null(bytes));
    }
    if (path == "book.json" && accepted != in.accepted.end() &&
        exchange::book_json_equal_except_page(exchange::parse_or_null(remote.blob(accepted->second)), exchange::parse_or_null(bytes))) {
        silent = true;
    }
    return reason;
}

// A restricted author's change that isn't judged yet: its blob can't be
// read, or it stands behind a change that can't. Whatever entry a push
// listed for its path would either pass it on as a change this computer
// took (one their role may not make, for all it knows) or take back the
// others' words it could not read, so while one waits nothing is pushed.
using WaitingEntry = std::pair<const std::string, records::WaitingFile>;
const WaitingEntry* unjudged_change(const PushInput& in) {
    for (const WaitingEntry& entry : in.waiting) {
        const auto& changes = entry.second.changes;
        if (!changes.empty() && !exchange::is_full_role(changes.back().author_role) &&
            entry_of(in.accepted, entry.first) != changes.back().blob) {
            return &entry;
        }
    }
    return nullptr;
}

// Why a local change to `path` waits (and whose change holds it), when
// what the others sent there (or where it stands in the way of theirs)
// can't be read yet, or when nothing can be pushed until `unjudged` is
// judged.
std::optional<SyncNote> waiting_reason(const PushInput& in, const std::string& path, const WaitingEntry* unjudged) {
    const auto held_by = [&](const std::string& member, std::string reason) {
        return SyncNote(NoteKind::StaysHere, path, member, member + reason);
    };
    if (in.version_waiting_author) return held_by(*in.version_waiting_author, "'s version couldn't be read yet");
    for (const auto& [waiting, file] : in.waiting) {
        // One passed over for now has waited its ten minutes: a change made here goes out over it.
        if (file.passed_over) continue;
        const bool in_the_way = exchange::in_or_below(path, waiting) || exchange::in_or_below(waiting, path);
        if (in_the_way && !file.changes.empty())
            return held_by(file.changes.front().author_name, "'s change to it couldn't be read yet");
    }
    if (unjudged) {
        return held_by(unjudged->second.changes.front().author_name,
                       "'s change to " + unjudged->first + " couldn't be read yet");
    }
    return std::nullopt;
}

}  // namespace

const records::WaitingChange* passed_over_change(const records::WaitingFile& file) {
    if (!file.passed_over) return nullptr;
    const auto last =
        std::find_if(file.changes.rbegin(), file.changes.rend(),
                     [](const records::WaitingChange& change) { return exchange::is_full_role(change.author_role); });
    return last == file.changes.rend() ? nullptr : &*last;
}

PushOutcome push_local_changes(const PushInput& in, SharedBookRemote& remote, SyncNotes& notes) {
    const WaitingEntry* unjudged = unjudged_change(in);
    // 1. What the role lets this computer send.
    std::map<std::string, const std::string*> accepted_uploads;
    for (const auto& [path, bytes] : in.upload) {
        // What waits is not asked for again here; the role's check may need it.
        if (auto held = waiting_reason(in, path, unjudged)) {
            notes.warnings.push_back(std::move(*held));
            continue;
        }
        bool silent = false;
        std::optional<std::string> reason;
        try {
            reason = refusal(in, path, bytes, remote, silent);
        } catch (const UnsureAnswer&) {
            // What the change is judged against can't be read yet: it
            // waits here, and the next sync judges it again.
            reason = std::string(kMadeOnUnread);
        }
        if (reason) {
            if (!silent) notes.warnings.emplace_back(NoteKind::StaysHere, path, "", std::move(*reason));
            continue;
        }
        accepted_uploads.emplace(path, &bytes);
    }
    // 2. Deletions travel only for the roles that may remove files.
    std::vector<std::string> kept_deletions;
    if (exchange::is_full_role(in.role)) {
        for (const std::string& path : in.local_deletions) {
            if (auto held = waiting_reason(in, path, unjudged)) {
                notes.warnings.push_back(std::move(*held));
            } else {
                kept_deletions.push_back(path);
            }
        }
    }
    PushOutcome out;
    if (in.version_waiting_author || unjudged) {
        // Who holds the whole push back, and the remedy when it lasts.
        const bool version = in.version_waiting_author.has_value();
        const std::string& holder = version ? *in.version_waiting_author : unjudged->second.changes.front().author_name;
        const std::string& role = version ? in.version_waiting_role : unjudged->second.changes.front().author_role;
        if (std::any_of(notes.warnings.begin(), notes.warnings.end(), [&](const SyncNote& note) {
                return note.kind == NoteKind::StaysHere && note.member == holder;
            })) {
            notes.warnings.emplace_back(NoteKind::HeldBackBy, "", holder, role);
        }
        return out;
    }

    // 3. The new version's files: the head's entry stays where the
    // others' file can't be read yet (an owner's or co-writer's change,
    // which their role lets them make whatever it holds).
    FileMap head = in.accepted;
    for (const auto& [path, file] : in.waiting) {
        if (!file.changes.empty()) head.insert_or_assign(path, file.changes.back().blob);
    }
    out.files = head;
    std::map<std::string, std::string> uploads;  // blob id -> path (ascending ids, each once)
    std::uint64_t total_size = 0;
    for (const auto& [path, bytes] : accepted_uploads) {
        const std::string id = remote.blob_id_of(*bytes);
        out.files.insert_or_assign(path, id);
        uploads.emplace(id, path);
        total_size += bytes->size();
    }
    for (const std::string& path : kept_deletions) out.files.erase(path);

    // 4. Anything to share, or a head to make sound?
    const bool renew = in.renew_head && exchange::may_send_changes(in.role);
    if (!renew && out.files == head && accepted_uploads.empty() && kept_deletions.empty()) return out;

    // 5.-7. Upload only what the service lacks, six at a time. A waiting
    // entry the service doesn't hold (it answered 404) has no bytes here:
    // the manifest keeps it, the record's blob ids leave it out.
    std::vector<std::string> check_ids;
    for (const auto& entry : uploads) check_ids.push_back(entry.first);
    std::set<std::string> waiting_blobs;
    for (const auto& [path, blob] : out.files) {
        if (in.waiting.contains(path) && !uploads.contains(blob) && waiting_blobs.insert(blob).second) {
            check_ids.push_back(blob);
        }
    }
    std::vector<std::string> missing;
    std::set<std::string> not_held;
    for (std::size_t start = 0; start < check_ids.size(); start += kCheckChunk) {
        const std::size_t stop = std::min(check_ids.size(), start + kCheckChunk);
        std::vector<std::string> chunk(check_ids.begin() + start, check_ids.begin() + stop);
        for (std::string& id : remote.missing_blobs(chunk)) {
            if (waiting_blobs.contains(id)) {
                not_held.insert(std::move(id));
            } else {
                missing.push_back(std::move(id));
            }
        }
    }
    for (std::size_t start = 0; start < missing.size(); start += kUploadGroup) {
        std::vector<std::pair<std::string, const std::string*>> group;
        for (std::size_t i = start; i < std::min(missing.size(), start + kUploadGroup); ++i) {
            const auto found = uploads.find(missing[i]);
            if (found == uploads.end()) throw exchange::exchange_error("damaged", kMissingBlobText);
            group.emplace_back(missing[i], accepted_uploads.at(found->second));
        }
        remote.upload_blobs(group);
    }

    // 8.-9. The sealed manifest and the record on top of the remote head.
    out.version_id = new_version_id();
    // Where this version keeps out another member's for this computer's,
    // the manifest says so, so that she is told at her next sync.
    // So does a restricted member's change passed over as unreadable for
    // good, which the version holds no more.
    ReplacedFiles replaced;
    if (in.replaced) {
        const std::vector<std::string>& unreadable = in.state.unreadable_blobs;
        for (const auto& [path, entry] : *in.replaced) {
            const bool passed_over = std::find(unreadable.begin(), unreadable.end(), entry.blob) != unreadable.end();
            // A file this computer removes since it kept the others' version
            // out (deleted, renamed, made a folder) still kept it out.
            const bool sent = accepted_uploads.contains(path) ||
                              std::find(kept_deletions.begin(), kept_deletions.end(), path) != kept_deletions.end();
            if (sent || (passed_over && entry_of(out.files, path) != entry.blob)) replaced.emplace(path, entry);
        }
    }
    // What this computer couldn't read for ten minutes is named too: as
    // unread where the version keeps it, as replaced where a change made
    // here goes out over it (beside whoever else's words it left there).
    // Either way its author is told.
    ReplacedFiles unread;
    for (const auto& [path, file] : in.waiting) {
        const records::WaitingChange* passed = passed_over_change(file);
        if (!passed) continue;
        ReplacedEntry entry{passed->blob, passed->author_name, {}};
        if (entry_of(out.files, path) == entry.blob) {
            unread.insert_or_assign(path, std::move(entry));
        } else {
            name_kept_out(replaced, path, std::move(entry));
        }
    }
    remote.record_version(out.version_id, in.parent, out.files, total_size, not_held, replaced, unread);
    out.named = std::move(replaced);
    out.pushed = true;
    out.uploads = accepted_uploads.size();
    out.deletions = kept_deletions.size();
    return out;
}

}  // namespace orvik::collab
