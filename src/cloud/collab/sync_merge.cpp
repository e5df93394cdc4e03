#include "cloud/collab/sync_merge.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/error.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/setting_aside.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/json_merge.h"
#include "cloud/merge/scene_merge.h"
#include "cloud/merge/text_merge.h"
#include "commands/storage/book_write_lock.h"

namespace orvik::collab {

namespace fs = std::filesystem;
using json::Value;

namespace {

const std::string* find_in(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

const std::string* ptr(const std::optional<std::string>& value) { return value ? &*value : nullptr; }

// The names the shared book holds as this computer knows it: what was
// agreed, the others' files and those that wait to be read. A version kept
// beside a file under one of them (another member's copy kept out of the
// same file, sent before) would go out as a change of that file.
exchange::ListedName listed_in(const FileMap& base, const FileMap& accepted,
                               const std::map<std::string, records::WaitingFile>* waiting = nullptr) {
    return [&base, &accepted, waiting](std::string_view name) {
        return exchange::lists_name(base, name) || exchange::lists_name(accepted, name) ||
               (waiting && exchange::lists_name(*waiting, name));
    };
}

// The others' entry of `path` that waits to be read: the last change
// waiting, none where the file doesn't wait. Until it reads, the file here
// is still the one last taken.
const std::string* waiting_entry(const std::map<std::string, records::WaitingFile>& waiting, const std::string& path) {
    const auto it = waiting.find(path);
    return it == waiting.end() || it->second.changes.empty() ? nullptr : &it->second.changes.back().blob;
}

// What one path comes to, before anything of it touches the folder.
struct PathOutcome {
    enum class Disk { None, Write, Delete };
    Disk disk = Disk::None;
    std::string bytes;                   // for Write
    std::optional<std::string> upload;   // bytes the push is to carry
    bool local_deletion = false;
    bool pulled = false;
    bool merged = false;
    std::optional<std::string> warning;
    std::optional<std::string> conflict;     // the scene's display name
    std::optional<std::string> theirs_copy;  // the others' scene, kept in history
    std::optional<std::string> replaced;     // the others' blob id this version keeps out
    // This computer's version, which its role can't send, where the others
    // changed the same lines: theirs is taken and hers kept beside it.
    bool keep_mine_aside = false;
};

struct PathInputs {
    const std::string& path;
    const std::string* base;
    const std::string* accepted;
    const Value* book_details;  // the local "book.json", for display names
    exchange::OwnVersion own;
    bool may_send;  // the role may send a change of this file
};

// The version both sides changed from can't be read yet (a passing fault
// that outlived the merge's asks): the file waits, the rest goes on.
struct CommonVersionUnread {};

std::string merged_bytes(const PathInputs& in, const std::string& local, SharedBookRemote& remote,
                         PathOutcome& out) {
    const std::string theirs = remote.blob(*in.accepted);
    std::optional<std::string> base;
    try {
        if (in.base) base = remote.blob(*in.base);
    } catch (const UnsureAnswer&) {
        throw CommonVersionUnread{};
    }
    exchange::SharedFileMerge merged = exchange::merge_shared_file(in.path, ptr(base), local, theirs, in.own);
    if (merged.conflict) {
        out.theirs_copy = theirs;
        out.conflict = exchange::scene_title_for_path(in.book_details, in.path);
    }
    if (merged.replaced_theirs) out.replaced = *in.accepted;
    out.warning = std::move(merged.warning);
    return merged.bytes ? std::move(*merged.bytes) : local;
}

PathOutcome plan_path(const PathInputs& in, const std::optional<std::string>& local,
                      const std::optional<std::string>& local_id, SharedBookRemote& remote) {
    PathOutcome out;
    switch (decide_path(in.base, ptr(local_id), in.accepted)) {
        case PathAction::Nothing:
            break;
        case PathAction::TakeTheirs:
            out.disk = PathOutcome::Disk::Write;
            out.bytes = remote.blob(*in.accepted);
            out.pulled = true;
            break;
        case PathAction::LocalDeletion:
            out.local_deletion = true;
            break;
        case PathAction::Upload:
            // A scene the others deleted comes back only by a role that
            // may add scenes: a member who may only mark the text, or may
            // change nothing, takes the deletion (her version goes to the
            // history first) instead of keeping a version she could never
            // send.
            if (!in.accepted && in.base && in.own != exchange::OwnVersion::MayKeep &&
                exchange::is_scene_file(in.path)) {
                out.disk = PathOutcome::Disk::Delete;
                out.pulled = true;
                out.warning = exchange::deleted_by_the_others_text(in.path);
                break;
            }
            out.upload = *local;
            break;
        case PathAction::MergeWithBase:
        case PathAction::MergeWithoutBase:
            out.bytes = merged_bytes(in, *local, remote, out);
            // A version her role can never send would keep the others'
            // words out of this copy for good, and out of the book once
            // her role lets her send it: she takes theirs, and keeps hers
            // beside it (a manuscript file, or one of the book's top level:
            // its description, the comments for a viewer). A scene has
            // rules of its own (OwnVersion).
            if (out.replaced && !in.may_send && !exchange::is_scene_file(in.path)) {
                out = PathOutcome{};
                out.bytes = remote.blob(*in.accepted);
                out.keep_mine_aside = true;
            }
            out.disk = PathOutcome::Disk::Write;
            // A member who took the others' version as it is has nothing
            // of her own left to send.
            if (!out.keep_mine_aside &&
                (in.own == exchange::OwnVersion::MayKeep || remote.blob_id_of(out.bytes) != *in.accepted))
                out.upload = out.bytes;
            out.merged = true;
            break;
        case PathAction::DeleteHere:
            out.disk = PathOutcome::Disk::Delete;
            out.pulled = true;
            break;
    }
    return out;
}

std::mutex hook_mutex;
PulledWriteHook pulled_write_hook;

void run_pulled_write_hook(const std::string& path, PulledWriteStep step) {
    PulledWriteHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = pulled_write_hook;
    }
    if (hook) hook(path, step);
}

// The bytes of one path already kept in the scene's history by this sync,
// so that deciding anew never keeps the same version twice.
class KeptCopies {
public:
    void keep(const fs::path& book, const std::string& path, const std::string& bytes) {
        if (std::find(kept_.begin(), kept_.end(), bytes) != kept_.end()) return;
        exchange::save_scene_history_copy(book, path, bytes);
        kept_.push_back(bytes);
    }

private:
    std::vector<std::string> kept_;
};

// A save that landed while a pulled file was being put in place: its bytes,
// none when the file went away.
struct Landed {
    std::optional<std::string> bytes;
};

// Puts the path's outcome on disk, unless the file stops holding `mine` at
// the last moment: the history copies and the staged write each wait for
// the device, and a save landing meanwhile would be replaced and kept
// nowhere. Then the save is kept in the history as it is and given back, to
// be decided anew.
std::optional<Landed> put_on_disk(const fs::path& book, const std::string& path, const PathOutcome& out,
                                  const std::optional<std::string>& mine, KeptCopies& kept) {
    if (out.theirs_copy) kept.keep(book, path, *out.theirs_copy);
    const bool write = out.disk == PathOutcome::Disk::Write && mine != out.bytes;
    const bool remove = out.disk == PathOutcome::Disk::Delete;
    if (!write && !remove) return std::nullopt;
    if (mine) kept.keep(book, path, *mine);
    run_pulled_write_hook(path, PulledWriteStep::HistoryKept);
    std::optional<std::string> now;
    const auto unchanged = [&] {
        now = exchange::read_shared_file(book, path);
        if (now != mine) return false;
        run_pulled_write_hook(path, PulledWriteStep::Checked);
        return true;
    };
    bool done = true;
    if (write) {
        done = exchange::write_shared_file(book, path, out.bytes, [&] {
            run_pulled_write_hook(path, PulledWriteStep::Staged);
            return unchanged();
        });
    } else if (path != "book.json" && exchange::is_shared_file_name(path)) {
        // As for a write, the check and the deletion are one step against
        // the book's other writers.
        const storage::BookWriteLock lock = storage::BookWriteLock::of_folder(book);
        done = unchanged();
        if (done) {
            if (const std::error_code error = exchange::remove_shared_file(book, path))
                throw exchange::io_error_body(error);
        }
    }
    if (done) return std::nullopt;
    if (now) kept.keep(book, path, *now);
    return Landed{std::move(now)};
}

// A local entry where a pulled file goes (the others turned a folder into
// a file, or back) once their deletions were made: a scene is kept in its
// history and removed; anything else moves to a free name beside it, and
// the local files in it go to the push under their new names, with a
// warning each. Whatever can't be moved is left for the write to report.
void clear_the_way(const fs::path& book, const std::string& path, const exchange::ListedName& listed,
                   MergeOutcome& result, SyncNotes& notes) {
    for (const exchange::SetAside& aside : exchange::clear_way_for_received_file(book, path, listed)) {
        if (!aside.moved_to) {
            // A change made here is never removed untold.
            if (result.upload.erase(aside.path) > 0)
                notes.warnings.push_back(exchange::kept_in_history_text(aside.path));
            continue;
        }
        const std::string& blocking = aside.path;
        const auto moved = [&](const std::string& was) {
            std::string now = *aside.moved_to + was.substr(blocking.size());
            notes.warnings.push_back(exchange::kept_aside_text(was, now));
            return now;
        };
        exchange::SharedFileSet moved_files;
        for (auto it = result.upload.begin(); it != result.upload.end();) {
            if (!exchange::in_or_below(it->first, blocking)) {
                ++it;
                continue;
            }
            moved_files.emplace(moved(it->first), std::move(it->second));
            it = result.upload.erase(it);
        }
        result.upload.merge(moved_files);
        // A copy kept beside the others' file by this sync was told under
        // the name it leaves.
        std::set<std::string> moved_copies;
        for (auto it = result.kept_beside.begin(); it != result.kept_beside.end();) {
            if (!exchange::in_or_below(*it, blocking)) {
                ++it;
                continue;
            }
            moved_copies.insert(moved(*it));
            it = result.kept_beside.erase(it);
        }
        result.kept_beside.merge(moved_copies);
    }
}

// Writing "book.json" folds it into the manifest, which keeps members of
// its own (the book's type; what a description holds as null), so the
// description this folder gives afterwards may differ from the one agreed.
// Where it differs only so, it is the agreed one: else every sync would
// send it back as a change of this side's, and the book would never settle.
void count_written_description_as_agreed(const fs::path& book, const FileMap& base, const FileMap& accepted,
                                         const exchange::SharedFileSet& local, FileMap& local_ids,
                                         SharedBookRemote& remote) {
    const auto mine = local_ids.find("book.json");
    if (mine == local_ids.end()) return;
    for (const FileMap* agreed : {&base, &accepted}) {
        const std::string* id = find_in(*agreed, "book.json");
        if (!id) continue;
        if (*id == mine->second) return;
        std::optional<std::string> written;
        try {
            written = exchange::description_once_written(book, remote.blob(*id));
        } catch (const Error&) {
            // Not to be read now: compared by its bytes, as any file is.
            continue;
        }
        if (written == local.at("book.json")) {
            mine->second = *id;
            return;
        }
    }
}

}  // namespace

PulledWriteHook set_pulled_write_hook(PulledWriteHook hook) {
    std::lock_guard lock(hook_mutex);
    std::swap(hook, pulled_write_hook);
    return hook;
}

namespace {

// Decides one path and puts the outcome on disk, adding it to `result`.
void merge_one_path(const fs::path& book, const std::string& path, const FileMap& base, const FileMap& accepted,
                    const exchange::SharedFileSet& local, const FileMap& local_ids,
                    const std::optional<Value>& book_details, SharedBookRemote& remote, SyncNotes& notes,
                    const MergeRole& role, MergeOutcome& result) {
    const PathInputs in{path,
                        find_in(base, path),
                        find_in(accepted, path),
                        book_details ? &*book_details : nullptr,
                        role.own,
                        role.name.empty() || !exchange::check_file_change(role.name, path)};
    std::optional<std::string> mine;
    std::optional<std::string> mine_id;
    if (const std::string* bytes = find_in(local, path)) mine = *bytes;
    if (const std::string* id = find_in(local_ids, path)) mine_id = *id;
    // What the merge reads again of the others' version, or of the one both
    // changed from, may answer as a passing fault (a 404 that outlived the
    // asks): that file waits, as a change that can't be read yet does, and
    // the rest of the version is taken. Nothing of it is written, nothing
    // of this computer's is pushed over the others' entry, and the next
    // sync merges it again.
    std::optional<SyncNote> unread;  // what she is told, once the file waits
    const auto planned = [&] {
        try {
            return plan_path(in, mine, mine_id, remote);
        } catch (const CommonVersionUnread&) {
            unread = SyncNote(NoteKind::StaysHere, path, "", std::string(kMadeOnUnread));
        } catch (const UnsureAnswer&) {
            const std::string author = role.author_of ? role.author_of(path, *in.accepted) : std::string();
            if (ptr(mine_id) && (!in.base || *in.base != *mine_id)) {
                unread = SyncNote(NoteKind::StaysHere, path, author,
                                  (author.empty() ? std::string("the others'") : author + "'s") +
                                      " change to it couldn't be read yet");
            } else {
                unread = SyncNote(NoteKind::ChangeWaiting, path, author);
            }
        }
        return PathOutcome{};
    };
    PathOutcome out = planned();

    // Compare before replacing, and again at the last moment: a save
    // made since the folder was read is decided anew instead of being
    // overwritten.
    int redecisions = 0;
    const auto decide_anew = [&](std::optional<std::string> now) {
        if (redecisions++ == kRedecideLimit) throw exchange::exchange_error("changing", kChangingText);
        mine = std::move(now);
        mine_id = mine ? std::optional(remote.blob_id_of(*mine)) : std::nullopt;
        out = planned();
    };
    KeptCopies kept;
    // A file that can't be written or deleted here is passed over with
    // a warning naming it, as though it hadn't come: the rest of the
    // version is taken, and the next sync asks for it again.
    // Only the steps on disk count: a download that fails while the path
    // is decided anew fails the sync, as any failed request does.
    std::optional<std::string> failure;
    const exchange::ListedName listed = listed_in(base, accepted);
    if (out.disk == PathOutcome::Disk::Write) {
        failure = exchange::failure_of_one_file(book, [&] { clear_the_way(book, path, listed, result, notes); });
    }
    std::optional<std::string> kept_aside;  // this computer's version kept beside the others'
    while (!failure && out.disk != PathOutcome::Disk::None) {
        std::optional<std::string> now = exchange::read_shared_file(book, path);
        if (now != mine) {
            decide_anew(std::move(now));
            continue;
        }
        if (out.keep_mine_aside && mine && kept_aside != mine) {
            const std::optional<std::string> copy = exchange::copy_aside_book_file(book, path, *mine, listed);
            if (!copy) {
                // Kept as it is then, as where the role may send it.
                out = PathOutcome{};
                out.upload = *mine;
                out.merged = true;
                out.replaced = *in.accepted;
                out.warning = std::string(path) + " was changed by both of you; yours was kept.";
                break;
            }
            kept_aside = mine;
            result.kept_beside.insert(*copy);
            const std::string author = role.author_of ? role.author_of(path, *in.accepted) : std::string();
            // A merge note: a sync that fails after this keeps it to say at the next answer.
            notes.warnings.push_back(
                exchange::kept_out_text(path, author.empty() ? "the others" : author, "is kept as " + *copy));
        }
        std::optional<Landed> landed;
        failure = exchange::failure_of_one_file(book, [&] { landed = put_on_disk(book, path, out, mine, kept); });
        if (failure || !landed) break;
        decide_anew(std::move(landed->bytes));
    }
    if (unread) {
        if (MergeOutcome::NotTaken change = MergeOutcome::NotTaken::of(base, accepted, path); !change.unchanged())
            result.not_taken.insert_or_assign(path, std::move(change));
        result.upload.erase(path);
        notes.warnings.push_back(std::move(*unread));
        return;
    }
    if (failure) {
        notes.warnings.emplace_back(out.disk == PathOutcome::Disk::Delete ? NoteKind::NotRemoved : NoteKind::NotWritten,
                                    path, "", *failure);
        result.not_taken.insert_or_assign(path, MergeOutcome::NotTaken::of(base, accepted, path));
        // What stayed here is pushed only where the table says so for
        // the file as it is on disk: a merged version isn't there.
        result.upload.erase(path);
        return;
    }
    if (out.upload) result.upload.insert_or_assign(path, std::move(*out.upload));
    if (out.local_deletion) result.local_deletions.push_back(path);
    result.pulled += out.pulled;
    result.merged += out.merged;
    if (out.warning) notes.warnings.push_back(std::move(*out.warning));
    if (out.conflict) notes.conflicts.push_back(std::move(*out.conflict));
    if (out.replaced && result.upload.contains(path)) result.replaced.insert_or_assign(path, std::move(*out.replaced));
    if (out.merged && !out.replaced && !out.conflict && result.upload.contains(path)) result.holds_theirs.insert(path);
}

}  // namespace

MergeOutcome merge_pulled_changes(const fs::path& book, const FileMap& base, const FileMap& accepted,
                                  SharedBookRemote& remote, SyncNotes& notes,
                                  const std::function<void(const MergeOutcome&)>& keep_before_failing,
                                  const MergeRole& role) {
    const exchange::SharedFileSet local = exchange::collect_shared_files(book);
    FileMap local_ids;
    for (const auto& [path, bytes] : local) local_ids.emplace(path, remote.blob_id_of(bytes));
    count_written_description_as_agreed(book, base, accepted, local, local_ids, remote);
    std::optional<Value> book_details;
    if (const std::string* details = find_in(local, "book.json")) book_details = exchange::parse_or_null(*details);

    std::set<std::string> paths;
    for (const FileMap* map : {&base, static_cast<const FileMap*>(&local_ids), &accepted}) {
        for (const auto& entry : *map) paths.insert(entry.first);
    }
    // The paths the others deleted come first: where they turned a folder
    // into a file (or back), the deletions clear the way for the write.
    std::vector<std::string> order;
    order.reserve(paths.size());
    for (const bool deleted : {true, false}) {
        for (const std::string& path : paths) {
            if (accepted.contains(path) != deleted) order.push_back(path);
        }
    }

    MergeOutcome result;
    std::size_t reached = 0;
    try {
        for (; reached < order.size(); ++reached) {
            merge_one_path(book, order[reached], base, accepted, local, local_ids, book_details, remote, notes, role,
                           result);
        }
    } catch (...) {
        // The files not reached (the one under way included: whatever of it
        // landed is what the others sent or a merge of it) come again.
        for (std::size_t i = reached; i < order.size(); ++i) {
            MergeOutcome::NotTaken change = MergeOutcome::NotTaken::of(base, accepted, order[i]);
            if (change.unchanged()) continue;
            result.upload.erase(order[i]);
            result.not_taken.insert_or_assign(order[i], std::move(change));
        }
        try {
            keep_before_failing(result);
        } catch (...) {}
        throw;
    }
    return result;
}

ReplacedFiles authors_of(const FileMap& replaced, const PulledVersions& pulled, SharedVersionReader& remote) {
    ReplacedFiles out;
    for (const auto& [path, blob] : replaced) {
        std::optional<std::string> changed_by;
        std::optional<std::string> first_listing;
        // The changes the version kept out was made on top of, since the
        // files this pull began with: this computer's version, being its
        // own, holds none of them either.
        std::vector<ChangeBy> earlier;
        // A file that waited stands as the head had it: the last change waiting.
        std::optional<std::string> before = entry_of(pulled.start, path);
        const auto waiting = pulled.waiting.find(path);
        if (waiting != pulled.waiting.end() && !waiting->second.changes.empty())
            before = waiting->second.changes.back().blob;
        // What the pull took names its authors; the changes of the versions
        // read that it didn't take (a role's, a forger's, one that can't be
        // right) made nothing in the book, whatever they listed.
        if (const auto taken = pulled.taken.find(path);
            taken != pulled.taken.end() && !taken->second.empty() && taken->second.back().blob == blob) {
            for (std::size_t i = 0; i + 1 < taken->second.size(); ++i) {
                if (std::find(earlier.begin(), earlier.end(), taken->second[i]) == earlier.end())
                    earlier.push_back(taken->second[i]);
            }
            out.emplace(path, ReplacedEntry{blob, taken->second.back().author, std::move(earlier)});
            continue;
        }
        // One the pull began with and didn't take again came before it: a
        // later version that merely lists it didn't make it.
        const bool held_before = before == blob && !pulled.taken.contains(path);
        for (const SharedVersionEntry& version : pulled.list) {
            if (held_before) break;
            try {
                std::optional<std::string> now = entry_of(remote.version_files(version.id).files, path);
                if (now == blob) {
                    if (!first_listing) first_listing = version.author_name;
                    if (before != blob) {
                        changed_by = version.author_name;
                        break;
                    }
                } else if (now && now != before) {
                    ChangeBy change{*now, version.author_name};
                    if (std::find(earlier.begin(), earlier.end(), change) == earlier.end())
                        earlier.push_back(std::move(change));
                }
                // A version that removed the file carries nothing before it.
                if (!now) earlier.clear();
                before = std::move(now);
            } catch (const UnreadableShared&) {}
        }
        if (!changed_by && waiting != pulled.waiting.end()) {
            for (const records::WaitingChange& change : waiting->second.changes) {
                if (change.blob == blob) changed_by = change.author_name;
            }
        }
        // One an earlier sync read but couldn't write here came with a
        // version before this pull's.
        if (const auto by = pulled.not_taken_by.find(path);
            !changed_by && by != pulled.not_taken_by.end() && entry_of(pulled.start, path) == blob)
            changed_by = by->second;
        if (held_before && !changed_by) {
            for (const SharedVersionEntry& version : pulled.list) {
                try {
                    if (entry_of(remote.version_files(version.id).files, path) == blob) {
                        first_listing = version.author_name;
                        break;
                    }
                } catch (const UnreadableShared&) {}
            }
        }
        if (!changed_by) earlier.clear();
        if (const std::optional<std::string>& author = changed_by ? changed_by : first_listing)
            out.emplace(path, ReplacedEntry{blob, *author, std::move(earlier)});
    }
    return out;
}

ReplacedFiles kept_out_now(const FileMap& replaced, const PulledVersions& pulled, SharedVersionReader& remote,
                           const records::CollabState& state, const exchange::SharedFileSet* upload,
                           const std::vector<std::string>& deletions) {
    ReplacedFiles out;
    const auto unreadable_for_good = [&](const std::string& blob) {
        return std::find(state.unreadable_blobs.begin(), state.unreadable_blobs.end(), blob) !=
               state.unreadable_blobs.end();
    };
    for (const auto& [path, version] : state.kept_out) {
        const bool removed = std::find(deletions.begin(), deletions.end(), path) != deletions.end();
        if (!upload || upload->contains(path) || removed || unreadable_for_good(version.blob)) {
            ReplacedEntry entry{version.blob, version.author};
            for (const records::KeptOutVersion& change : version.earlier)
                entry.earlier.push_back({change.blob, change.author});
            out.emplace(path, std::move(entry));
        }
    }
    ReplacedFiles found;
    try {
        found = authors_of(replaced, pulled, remote);
    } catch (const Error&) {
        // A manifest that can't be asked for now names nobody; a later
        // sync that merges the file again asks again.
    }
    // The state named the author when this computer first met the version;
    // a version found anew for the path takes its place, and carries the
    // words of the one it follows.
    for (auto& [path, entry] : found) name_kept_out(out, path, std::move(entry));
    return out;
}

void keep_kept_out(records::CollabState& state, const ReplacedFiles& kept_out) {
    state.kept_out.clear();
    for (const auto& [path, entry] : kept_out) {
        records::KeptOutVersion kept{entry.blob, entry.author, {}};
        for (const ChangeBy& change : entry.earlier) kept.earlier.push_back({change.blob, change.author, {}});
        state.kept_out.emplace(path, std::move(kept));
    }
}

std::vector<ReplacedVersion> replaced_in(const std::vector<SharedVersionEntry>& versions,
                                         const std::optional<std::string>& head, SharedVersionReader& remote) {
    std::vector<ReplacedVersion> replaced;
    if (!head) return replaced;
    for (const SharedVersionEntry& version : versions) {
        // Read by the pull already; one it passed over names nothing here.
        try {
            for (const auto& [path, entry] : remote.version_files(version.id).replaced)
                replaced.push_back({path, entry, version.author_name});
        } catch (const UnreadableShared&) {}
        if (version.id == *head) break;
    }
    return replaced;
}

std::set<std::string> keep_replaced_versions(const fs::path& book, const FileMap& base, const FileMap& accepted,
                                             const std::map<std::string, records::WaitingFile>& waiting,
                                             const std::vector<ReplacedVersion>& replaced, SharedBookRemote& remote,
                                             SyncNotes& notes) {
    std::set<std::string> told;
    const std::string me = author_name();
    const exchange::ListedName listed = listed_in(base, accepted, &waiting);
    for (const ReplacedVersion& entry : replaced) {
        // The version kept out may be an earlier one of hers: she pushed
        // again before the winner's push went out, whose merge on top of
        // her newer version left out the words the conflict took. What she
        // holds now has them, unless she deleted them since.
        const std::string* had = find_in(base, entry.path);
        if (!had || !entry.kept_out.keeps_out_words_of(me) || told.contains(entry.path)) continue;
        // Where the others' entry waits, it is what the file is to be compared with.
        const std::string* waits = waiting_entry(waiting, entry.path);
        const bool stays = waits != nullptr;
        const std::optional<std::string> now = stays ? std::optional(*waits) : entry_of(accepted, entry.path);
        const std::optional<std::string> local = exchange::read_shared_file(book, entry.path);
        if (!local || (now && remote.blob_id_of(*local) == *now)) continue;
        told.insert(entry.path);
        // What left the book is the version agreed with, which a change made
        // here since (one her role can't send, say) may no longer hold: a
        // scene keeps it in its history too, beside the file as it is.
        if (exchange::is_scene_file(entry.path) && remote.blob_id_of(*local) != *had) {
            try {
                exchange::save_scene_history_copy(book, entry.path, remote.blob(*had));
            } catch (const UnreadableShared&) {
                // Not to be read now: the file as it is is all there is to keep.
            }
        }
        if (std::optional<std::string> warning =
                exchange::keep_version_kept_out(book, entry.path, entry.author, *local, stays, listed))
            notes.warnings.push_back(std::move(*warning));
    }
    return told;
}

namespace {

// Whether taking the others' file `theirs` keeps every word of this
// computer's (`local`, changed from `before` or not): the file the merge
// would write holds each of its blocks (a scene), lines (a manuscript text)
// or lines of its texts (a JSON file of the book), or equals it (any other
// file). A merge that keeps this computer's version on a conflict names the
// others' itself, and keeps hers. Throws UnreadableShared where `before` or
// `theirs` can't be read now.
bool merge_keeps_words_of(const std::string& path, const std::string& before_entry, const std::string& local,
                          const std::string& theirs_entry, SharedBookRemote& remote) {
    const std::string theirs = remote.blob(theirs_entry);
    std::optional<std::string> merged = theirs;
    if (remote.blob_id_of(local) != before_entry) {
        const std::string before = remote.blob(before_entry);
        exchange::SharedFileMerge outcome = exchange::merge_shared_file(path, &before, local, theirs);
        if (outcome.conflict || !outcome.bytes) return true;
        merged = std::move(outcome.bytes);
    }
    if (exchange::is_scene_file(path))
        return merge::holds_every_block_of(exchange::parse_or_null(*merged), exchange::parse_or_null(local));
    if (!path.starts_with("manuscript/"))
        return merge::holds_every_text_line_of(exchange::parse_or_null(*merged), exchange::parse_or_null(local));
    if (merge::is_text(local) && merge::is_text(*merged)) return merge::holds_every_line_of(*merged, local);
    return *merged == local;
}

}  // namespace

void keep_what_unread_versions_left_out(const fs::path& book, const FileMap& base, const FileMap& accepted,
                                        const std::map<std::string, records::WaitingFile>& waiting,
                                        const std::vector<SharedVersionEntry>& unread,
                                        const std::map<std::string, std::string>& unread_changes,
                                        const std::set<std::string>& told, const std::string& role,
                                        SharedBookRemote& remote, SyncNotes& notes) {
    const std::string me = author_name();
    const exchange::ListedName listed = listed_in(base, accepted, &waiting);
    const auto other = std::find_if(unread.begin(), unread.end(),
                                    [&](const SharedVersionEntry& version) { return version.author_name != me; });
    for (const auto& [path, agreed] : base) {
        // A version read named her already: hers is kept, and she is told once.
        if (told.contains(path)) continue;
        // The file's own unread change names its author; else the first unread version's.
        const std::string* unread_by = find_in(unread_changes, path);
        if (unread_by && *unread_by == me) unread_by = nullptr;
        if (!unread_by && other == unread.end()) continue;
        const std::string& author = unread_by ? *unread_by : other->author_name;
        // Where the others' entry waits, it is what the file is to be
        // compared with: no later pull meets the versions unread here again.
        const std::string* waits = waiting_entry(waiting, path);
        const bool stays = waits != nullptr;
        const std::string* now = stays ? waits : find_in(accepted, path);
        if (now && *now == agreed) continue;
        const std::optional<std::string> local = exchange::read_shared_file(book, path);
        if (!local) continue;
        // Only the words of a role that may send them go out, and may be
        // kept out: an editor's suggestions and a commenter's comments in a
        // scene among them. Where her role may not send the file (it was
        // lowered since), the words agreed with went out all the same, when
        // it could: those are what the version never read may have left out.
        const bool may_send = role.empty() || !exchange::check_file_change(role, path);
        if (!now) {
            // The book went on without the file: the merge takes that
            // where it holds what was agreed, and all of hers goes with
            // it. A change made here since keeps the file (or tells her).
            if (remote.blob_id_of(*local) != agreed) continue;
        } else {
            if (remote.blob_id_of(*local) == *now) continue;
            try {
                if (merge_keeps_words_of(path, agreed, may_send ? *local : remote.blob(agreed), *now, remote)) continue;
            } catch (const UnreadableShared&) {
                // Not to be read now: the merge reads them again, or fails. An
                // entry that waits may not hold hers, and is taken, once it
                // reads, by a sync that knows nothing of what kept hers out.
                if (!stays) continue;
            }
        }
        if (std::optional<std::string> warning =
                exchange::keep_version_kept_out(book, path, author, *local, stays, listed))
            notes.warnings.push_back(std::move(*warning));
    }
}

}  // namespace orvik::collab
