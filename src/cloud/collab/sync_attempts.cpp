#include "cloud/collab/sync_attempts.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/error.h"
#include "base/timestamp.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "commands/storage/written_scenes.h"
#include "json/reader.h"

namespace orvik::collab {

using json::Value;

namespace {

// A restricted author's scene change is judged against what this computer
// accepted so far, not against the author's previous version: otherwise a
// direct change refused in one version would come through in the next, whose
// only change against it is a suggestion or a comment. `content` is the
// version's file, none when the version removed it.
std::optional<std::string> restricted_refusal(const std::string& role, const std::string& path, const FileMap& accepted,
                                              const std::optional<std::string>& content, VersionSource& remote) {
    if (exchange::is_full_role(role)) return std::nullopt;
    if (!content) return std::string(exchange::kRemovedFileReason);
    if (!exchange::is_scene_file(path)) return std::nullopt;
    std::optional<Value> old_scene;
    if (auto before = accepted.find(path); before != accepted.end()) old_scene = exchange::parse_or_null(remote.blob(before->second));
    return exchange::check_scene_change(role, old_scene ? &*old_scene : nullptr, exchange::parse_or_null(*content));
}

bool stays_here(const SyncNote& note) { return note.kind == NoteKind::StaysHere; }

void set_entry(FileMap& map, const std::string& path, const std::optional<std::string>& entry) {
    if (entry) {
        map.insert_or_assign(path, *entry);
    } else {
        map.erase(path);
    }
}

// How many restricted members' changes wait behind another one at most.
constexpr std::ptrdiff_t kRestrictedChangesBehind = 4;

struct Author {
    const std::string& name;
    const std::string& role;
};

// One pass of a pull over what an earlier sync left waiting and the
// versions listed now.
class Pull {
public:
    Pull(const FileMap& base, const PullWaiting& earlier, VersionSource& remote)
        : earlier_(earlier), remote_(remote), now_(now_unix_millis()), uptime_(uptime()) {
        result_.accepted = base;
        previous_ = base;
        result_.waiting.unreadable_blobs = earlier.unreadable_blobs;
        result_.waiting.unreadable_changes_of = earlier.unreadable_changes_of;
        result_.waiting.unreadable_versions_of = earlier.unreadable_versions_of;
        known_unreadable_.insert(earlier.unreadable_blobs.begin(), earlier.unreadable_blobs.end());
        for (const auto& [path, file] : earlier.files) {
            if (!file.changes.empty()) previous_.insert_or_assign(path, file.changes.back().blob);
            const auto full = std::find_if(file.changes.begin(), file.changes.end(), [](const auto& change) {
                return exchange::is_full_role(change.author_role);
            });
            if (full != file.changes.end()) unread_first_.emplace(path, *full);
        }
        head_before_ = previous_;
    }

    // The changes an earlier sync left waiting come first: the versions
    // listed now were made after them.
    void earlier_changes() {
        for (const auto& [path, file] : earlier_.files) {
            std::optional<records::WaitingChange> ahead;
            for (std::size_t i = 0; i < file.changes.size(); ++i) {
                const records::WaitingChange& change = file.changes[i];
                // Nothing waits behind a change passed over for now (take).
                if (auto waiting = result_.waiting.files.find(path);
                    waiting != result_.waiting.files.end() && !waiting->second.passed_over) {
                    waiting->second.changes.push_back(asked_behind(path, change));
                    continue;
                }
                // An owner's or co-writer's later change stands behind this
                // one only for this one to be taken once it reads (wait_for):
                // until then the later one is judged in its place, as it
                // would be alone, and this one stays ahead of it while it
                // waits. One that can't be right is left to it.
                if (i + 1 < file.changes.size() && exchange::is_full_role(file.changes[i + 1].author_role) &&
                    exchange::is_full_role(change.author_role)) {
                    forget_unreadable(change.blob);
                    const FileRead read =
                        known_unreadable_.contains(change.blob) ? FileRead{} : remote_.read_file(path, change.blob);
                    if (!read.content) {
                        if (read.may_pass) ahead = change;
                        continue;
                    }
                }
                if (take({change.author_name, change.author_role}, path, &change.blob, nullptr)) {
                    passed_earlier_.emplace_back(path, change.blob);
                }
            }
            // The first stays ahead of the later one whether that one waits
            // or was passed over for now.
            if (auto waiting = result_.waiting.files.find(path); ahead && waiting != result_.waiting.files.end() &&
                                                                 waiting->second.changes.front().blob != ahead->blob) {
                std::vector<records::WaitingChange>& changes = waiting->second.changes;
                changes.front().unreadable_since = waiting->second.since;
                changes.insert(changes.begin(), *ahead);
                waiting->second.since = file.since;
            }
            // A change judged now and not taken (refused, passed over)
            // counts as unchanged by its version, as in read_version: the
            // versions listed now are compared with what was taken.
            if (!result_.waiting.files.contains(path)) set_entry(previous_, path, entry_of(result_.accepted, path));
        }
    }

    // A version whose manifest may pass and can't be read yet stops the
    // pull before it: its changes are unknown, so none of the versions
    // after it can be judged, until one of an owner or co-writer, whose
    // files are the whole book as its author saw it, lists them all. The
    // versions after it are asked for all the same: one that can't be read
    // yet either keeps its own time, so a chain of them waits once.
    void versions(const std::vector<SharedVersionEntry>& versions) {
        for (std::size_t i = 0; i < versions.size(); ++i) {
            const SharedVersionEntry& version = versions[i];
            VersionFiles read;
            try {
                read = remote_.version_files(version.id);
            } catch (const UnsureAnswer&) {
                // Nothing in a viewer's version could be taken: it isn't waited for.
                if (!exchange::may_send_changes(version.author_role)) continue;
                if (std::find(unknown_authors_.begin(), unknown_authors_.end(), version.author_name) ==
                    unknown_authors_.end())
                    unknown_authors_.push_back(version.author_name);
                if (stopped_at_) {
                    found_unreadable(version.id);
                    result_.waiting.versions[version.id] = version_since(version.id);
                    not_read_.push_back(version);
                } else if (!waited(version.id) &&
                           !at_once(result_.waiting.unreadable_versions_of, version.author_name, version.author_role)) {
                    stopped_at_ = i;
                    not_read_.push_back(version);
                } else {
                    // A restricted member's versions hold the book back ten minutes in all.
                    if (!exchange::is_full_role(version.author_role))
                        result_.waiting.unreadable_versions_of.insert(version.author_name);
                    version_passed_over(version);
                    not_read_.push_back(version);
                }
                continue;
            } catch (const UnreadableShared&) {
                if (!stopped_at_) version_passed_over(version);
                continue;
            }
            result_.waiting.unreadable_versions_of.erase(version.author_name);
            if (stopped_at_ && !exchange::is_full_role(version.author_role)) {
                carry(version, read);
                continue;
            }
            // A whole book stands in for the versions never read only where
            // it reads whole: of a file it lists that can't be read or can't
            // be right (a blob the service never had, an id of the wrong
            // form), what the versions before it made is unknown, and a
            // push would list the entry before them over it.
            if (stopped_at_ && !reads_whole(read)) {
                carry(version, read);
                not_read_.push_back(version);
                continue;
            }
            if (stopped_at_) result_.waiting.versions.clear();
            // An owner's or co-writer's version, a whole book, stands in for
            // the versions before it that were never read here: what they
            // kept out of this computer's files is unknown.
            if (exchange::is_full_role(version.author_role)) {
                for (SharedVersionEntry& never_read : not_read_) {
                    if (exchange::is_full_role(never_read.author_role)) result_.unread.push_back(std::move(never_read));
                }
                not_read_.clear();
                stands_in_authors_ = std::move(unknown_authors_);
                unknown_authors_.clear();
            }
            if (stopped_at_) stands_in_for_ = std::move(carried_);
            carried_.clear();
            carried_files_.reset();
            stopped_at_.reset();
            read_version(version, std::move(read));
            stands_in_for_.clear();
            stands_in_authors_.clear();
        }
        if (stopped_at_) wait_for(versions[*stopped_at_]);
    }

    PullResult finish(const std::vector<SharedVersionEntry>& versions,
                      const std::optional<std::string>& last_snapshot) {
        // A file passed over that the head still holds makes the head one
        // to renew.
        const FileMap& head = read_any_ ? previous_ : head_before_;
        if (told_passed_for_now_) result_.head_passed_over = true;
        for (const auto& [path, blob] : passed_earlier_) {
            if (auto held = head.find(path); held != head.end() && held->second == blob) {
                result_.head_passed_over = true;
            }
        }
        // A version listed under an id of the wrong form can't be named as the
        // one this computer agreed with, but a push must still go on top of it.
        // A pull that stopped before a version agrees with what it read.
        const std::size_t listed = stopped_at_.value_or(versions.size());
        result_.remote_head = last_snapshot;
        for (std::size_t i = listed; i-- > 0;) {
            if (is_version_id(versions[i].id)) {
                result_.remote_head = versions[i].id;
                break;
            }
        }
        result_.parent = versions.empty() ? last_snapshot : std::optional<std::string>(versions.back().id);
        // A version of many files that can't be read says so once.
        result_.warnings = folded(std::move(result_.warnings));
        return std::move(result_);
    }

private:
    // Notes the changes of a version read after the pull stopped and not
    // taken itself: a whole book that stands in for it may hold them, as
    // they were or with its author's words on top, and a conflict that
    // keeps them out later names whoever wrote them.
    void carry(const SharedVersionEntry& version, const VersionFiles& read) {
        if (!carried_files_) carried_files_ = previous_;
        for (const auto& [path, blob] : read.files) {
            if (const auto before = carried_files_->find(path);
                before != carried_files_->end() && before->second == blob)
                continue;
            std::vector<ChangeBy>& changes = carried_[path];
            ChangeBy change{blob, version.author_name};
            if (std::find(changes.begin(), changes.end(), change) == changes.end())
                changes.push_back(std::move(change));
        }
        // A version that removed a file carries nothing of it before it.
        for (const auto& [path, blob] : *carried_files_) {
            if (!read.files.contains(path)) carried_.erase(path);
        }
        carried_files_ = read.files;
    }

    void read_version(const SharedVersionEntry& version, VersionFiles read) {
        read_any_ = true;
        version_ = version.id;
        result_.head_passed_over = !read.passed_over.empty();
        FileMap files = std::move(read.files);
        const Author author{version.author_name, version.author_role};
        for (const PassedOverFile& file : read.passed_over) pass_over(author, file.path, file.reason, &files);
        // A file passed over keeps the name it had, which may be a folder of
        // a file the version adds ("manuscript/a" for "manuscript/a/b.txt"),
        // or hold one: of two such names the one this version changed is
        // passed over too, until none is left.
        for (bool clash = true; clash;) {
            clash = false;
            for (const auto& [path, blob] : files) {
                const std::optional<std::string> folder = file_holding_folder_of(files, path);
                if (!folder) continue;
                const auto before = previous_.find(path);
                const bool changed = before == previous_.end() || before->second != blob;
                const std::string chosen = changed ? path : *folder;
                const auto chosen_before = previous_.find(chosen);
                if (!changed && chosen_before != previous_.end() && chosen_before->second == files.at(chosen)) break;
                pass_over(author, chosen, kNotAFileNameReason, &files);
                clash = true;
                break;
            }
        }

        std::set<std::string> changed;
        for (const auto& [path, blob] : previous_) {
            auto other = files.find(path);
            if (other == files.end() || other->second != blob) changed.insert(path);
        }
        for (const auto& [path, blob] : files) {
            if (!previous_.contains(path)) changed.insert(path);
        }
        for (const std::string& path : changed) {
            const auto now = files.find(path);
            take(author, path, now == files.end() ? nullptr : &now->second, &files);
        }
        previous_ = std::move(files);
    }

    // Whether every file a version changed against the last one read can
    // be read and is of a sound name and id.
    bool reads_whole(const VersionFiles& read) {
        if (!read.passed_over.empty()) return false;
        for (const auto& [path, blob] : read.files) {
            if (const auto before = previous_.find(path); before != previous_.end() && before->second == blob) continue;
            if (known_unreadable_.contains(blob) || !remote_.read_file(path, blob).content) return false;
        }
        return true;
    }

    // The change of `path` to `entry` (none: the file removed) by `author`:
    // taken into the accepted map, refused, passed over or left waiting.
    // `files` is the version's file map; none for a change an earlier sync
    // left waiting. True when the change is passed over.
    bool take(const Author& author, const std::string& path, const std::string* entry, FileMap* files) {
        // A restricted author's change is judged against what was there
        // before it, which can't be read yet: it waits behind that (even
        // one back to what was accepted, which would undo the other's).
        // One passed over for now isn't waited behind: the change is judged
        // against what was accepted, as for content unreadable for good.
        if (auto waiting = result_.waiting.files.find(path); waiting != result_.waiting.files.end() &&
                                                             !waiting->second.passed_over &&
                                                             !exchange::is_full_role(author.role)) {
            std::optional<std::string> reason = exchange::check_file_change(author.role, path);
            if (!reason && !entry) reason = std::string(exchange::kRemovedFileReason);
            if (reason) {
                not_taken(author, path, *reason);
                keep_as_before(path, files);
                return false;
            }
            // It stands behind the newest owner's or co-writer's change
            // waiting, which it was made on, in place of the restricted
            // ones it came after, where it reads. One that can't be read
            // now may never read (a blob the service never had): the ones
            // before it stay, each to be judged in turn once the first is,
            // so that the last one that reads is what the file holds. A few
            // of them are kept: a member who posts one after another that
            // can't be read gives up her oldest ones that can't be either.
            std::vector<records::WaitingChange>& changes = waiting->second.changes;
            bool reads = false;
            records::WaitingChange change =
                asked_behind(path, {*entry, author.name, author.role, std::nullopt}, &reads);
            const auto restricted = [](const records::WaitingChange& c) {
                return !exchange::is_full_role(c.author_role);
            };
            while (reads && changes.size() > 1 && restricted(changes.back())) changes.pop_back();
            changes.push_back(std::move(change));
            if (std::count_if(changes.begin() + 1, changes.end(), restricted) > kRestrictedChangesBehind) {
                auto oldest =
                    std::find_if(changes.begin() + 1, changes.end() - 1,
                                 [&](const records::WaitingChange& c) { return restricted(c) && c.unreadable_since; });
                if (oldest == changes.end() - 1)
                    oldest = std::find_if(changes.begin() + 1, changes.end() - 1, restricted);
                changes.erase(oldest);
            }
            return false;
        }
        // Nothing to take where the version holds what was accepted already.
        const auto held = result_.accepted.find(path);
        const bool already_accepted =
            entry ? held != result_.accepted.end() && held->second == *entry : held == result_.accepted.end();
        if (already_accepted) {
            end_wait(path);
            return false;
        }
        if (auto reason = exchange::check_file_change(author.role, path)) {
            not_taken(author, path, *reason);
            keep_as_before(path, files);
            return false;
        }
        std::optional<std::string> content;
        if (entry) {
            FileRead read;
            const bool passed_for_now = passed_over_earlier(path, *entry);
            // A blob passed over as a restricted member's change is asked
            // for again where an owner or co-writer lists it as a change of
            // theirs (a renamed file, a change undone): the service may hold
            // it by now, and their change is judged as any of theirs.
            if (exchange::is_full_role(author.role)) forget_unreadable(*entry);
            if (known_unreadable_.contains(*entry)) {
                read.reason = kUnopenedFileReason;
            } else if (passed_for_now && !ask_again_now(*entry)) {
                read.reason = kUnopenedFileReason;
                read.may_pass = true;
            } else {
                read = remote_.read_file(path, *entry);
                if (passed_for_now && !read.may_pass) result_.waiting.unreadable_for.erase(*entry);
            }
            if (read.may_pass) {
                if (exchange::is_full_role(author.role) && (passed_for_now || waited(*entry))) {
                    pass_over_for_now(author, path, *entry, passed_for_now);
                    return false;
                }
                std::set<std::string>& passed = result_.waiting.unreadable_changes_of;
                if (!waited(*entry) && !at_once(passed, author.name, author.role)) {
                    wait_for(author, path, *entry);
                    return false;
                }
                if (!exchange::is_full_role(author.role)) passed.insert(author.name);
                remember_unreadable(*entry);
            } else if (read.content) {
                result_.waiting.unreadable_changes_of.erase(author.name);
            }
            if (!read.content) {
                // A restricted member's change that stayed unreadable its
                // ten minutes is honest words all the same: the version
                // that goes out without it names it, so that she is told.
                // A later version that lists the same blob again didn't write it.
                // One made on top of another passed over here, by another
                // member, carries that one's words too: both are named.
                if (!exchange::is_full_role(author.role) && known_unreadable_.contains(*entry))
                    name_kept_out(result_.passed_unreadable, path, ReplacedEntry{*entry, author.name});
                pass_over(author, path, read.reason, files);
                return true;
            }
            content = std::move(read.content);
        }
        std::optional<std::string> refusal;
        try {
            refusal = restricted_refusal(author.role, path, result_.accepted, content, remote_);
        } catch (const UnsureAnswer&) {
            // What the change is judged against can't be read yet.
            wait_for(author, path, *entry);
            return false;
        }
        if (refusal) {
            not_taken(author, path, *refusal);
            keep_as_before(path, files);
            return false;
        }
        std::vector<ChangeBy>& taken = result_.taken[path];
        if (content) {
            // Taken in place of an owner's or co-writer's change never read here.
            if (auto unread = unread_first_.find(path); unread != unread_first_.end()) {
                if (unread->second.blob != *entry) result_.unread_changes[path] = unread->second.author_name;
                unread_first_.erase(unread);
            }
            result_.accepted.insert_or_assign(path, *entry);
            // A whole book standing in for versions not read here took
            // their changes: the entry is theirs where one of them made it,
            // else its author's on top of them.
            std::string by = author.name;
            if (auto carried = stands_in_for_.find(path); carried != stands_in_for_.end()) {
                for (ChangeBy& change : carried->second) {
                    if (change.blob == *entry) {
                        by = change.author;
                        break;
                    }
                    if (std::find(taken.begin(), taken.end(), change) == taken.end())
                        taken.push_back(std::move(change));
                }
                stands_in_for_.erase(carried);
            }
            // Taken over changes that wait here unread, on which it may
            // have been made: their authors' words may be in it.
            if (const auto waits = result_.waiting.files.find(path); waits != result_.waiting.files.end()) {
                for (const records::WaitingChange& change : waits->second.changes) {
                    ChangeBy unread{change.blob, change.author_name};
                    if (change.author_name != by && change.blob != *entry &&
                        std::find(taken.begin(), taken.end(), unread) == taken.end())
                        taken.push_back(std::move(unread));
                }
            }
            // What the versions it stands in for that couldn't be read at
            // all changed is unknown: their authors' words may be in it.
            for (const std::string& member : stands_in_authors_) {
                ChangeBy change{*entry, member};
                if (member != by && std::find(taken.begin(), taken.end(), change) == taken.end())
                    taken.push_back(std::move(change));
            }
            taken.push_back({*entry, std::move(by)});
        } else {
            result_.accepted.erase(path);
            taken.clear();
        }
        end_wait(path);
        return false;
    }

    // A later change of the path was taken, or put it back as accepted:
    // nothing of it waits, and nothing is asked for again, so what this
    // sync said of its changes that waited no longer holds.
    void end_wait(const std::string& path) {
        if (result_.waiting.files.erase(path) == 0) return;
        std::erase_if(result_.warnings,
                      [&](const SyncNote& note) { return note.kind == NoteKind::ChangeWaiting && note.path == path; });
    }

    void not_taken(const Author& author, const std::string& path, std::string_view reason) {
        result_.warnings.emplace_back(NoteKind::ChangeNotTaken, path, author.name, std::string(reason), version_);
    }

    // A file passed over counts as unchanged by its version, so the next
    // one is compared with the file last read.
    void pass_over(const Author& author, const std::string& path, std::string_view reason, FileMap* files) {
        not_taken(author, path, reason);
        if (!files) return;
        result_.head_passed_over = true;
        keep_as_before(path, files);
    }

    // A change not taken counts as unchanged by its version (`files`; none
    // for one an earlier sync left waiting), so that the same change in a
    // later version of a member who may make it is seen and taken.
    void keep_as_before(const std::string& path, FileMap* files) {
        if (!files) return;
        if (auto before = previous_.find(path); before != previous_.end()) {
            files->insert_or_assign(path, before->second);
        } else {
            files->erase(path);
        }
    }

    void version_passed_over(const SharedVersionEntry& version) {
        // The next version is compared with the last one read.
        result_.warnings.emplace_back(NoteKind::VersionNotTaken, "", version.author_name, "", version.id);
        result_.waiting.unreadable_for.erase(version.id);
        result_.head_passed_over = true;
    }

    // Counts that `id` (a blob or a version) was found unreadable by this
    // sync, and gives how long it has been so in all. The time is the
    // computer's uptime since the sync that last found it so, never the
    // clock's: a clock set forward or back between two syncs doesn't count.
    // Across a restart, which the uptime doesn't span, the clock's time
    // between the two counts, but at most half the wait: a clock set while
    // the computer was off can't end a wait at one restart, and a computer
    // restarted before each of its syncs still ends it.
    // Each entry counts from its own first failure, so a passing 404 that
    // began later than another one's is never passed over, and lost for
    // good, before its ten minutes.
    std::int64_t found_unreadable(const std::string& id) {
        auto& now = result_.waiting.unreadable_for;
        if (auto counted = now.find(id); counted != now.end()) return counted->second.counted;
        records::UnreadableFor seen{uptime_.boot, uptime_.millis, 0, std::nullopt, now_};
        if (auto before = earlier_.unreadable_for.find(id); before != earlier_.unreadable_for.end()) {
            const records::UnreadableFor& last = before->second;
            seen.counted = last.counted;
            seen.asked_at = last.asked_at;
            if (last.boot == uptime_.boot) {
                if (uptime_.millis > last.uptime) seen.counted += uptime_.millis - last.uptime;
            } else if (last.at) {
                seen.counted += std::clamp<std::int64_t>(now_ - *last.at, 0, kWaitBeforePassingOver / 2);
            }
        }
        now.emplace(id, seen);
        return seen.counted;
    }
    bool waited(const std::string& id) { return found_unreadable(id) >= kWaitBeforePassingOver; }

    // When an earlier sync found `entry` unreadable behind the first change of `path`.
    std::optional<std::int64_t> found_behind(const std::string& path, const std::string& entry) const {
        const auto before = earlier_.files.find(path);
        if (before == earlier_.files.end()) return std::nullopt;
        for (const records::WaitingChange& change : before->second.changes) {
            if (change.blob == entry && change.unreadable_since) return change.unreadable_since;
        }
        return std::nullopt;
    }

    // A change that stands behind an unreadable one is asked for there too:
    // if it can't be read either, its own ten minutes run beside the first
    // one's, so a chain of such changes holds the book back once, not once
    // for each of them.
    // `reads`, when given, is set to whether it read.
    records::WaitingChange asked_behind(const std::string& path, records::WaitingChange change, bool* reads = nullptr) {
        change.unreadable_since.reset();
        if (exchange::is_full_role(change.author_role)) forget_unreadable(change.blob);
        const bool known = known_unreadable_.contains(change.blob);
        const FileRead read = known ? FileRead{} : remote_.read_file(path, change.blob);
        if (reads) *reads = read.content.has_value();
        if (known || !read.may_pass) return change;
        found_unreadable(change.blob);
        change.unreadable_since = found_behind(path, change.blob).value_or(now_);
        return change;
    }

    // Whether an earlier sync passed `entry` over for now as the change of `path`.
    bool passed_over_earlier(const std::string& path, const std::string& entry) const {
        const auto before = earlier_.files.find(path);
        if (before == earlier_.files.end()) return false;
        const records::WaitingChange* passed = passed_over_change(before->second);
        return passed && passed->blob == entry;
    }

    // The owner's or co-writer's change of `path` that waits here, or was
    // passed over for now, and that a later change of theirs to `entry`,
    // which can't be read either, is to stand behind: that one is judged in
    // its place, and it is taken once it reads. Else a later entry that
    // never reads (a blob the service never had) would keep it out of this
    // copy for good, though the others hold it.
    std::optional<records::WaitingChange> kept_ahead(const std::string& path, const std::string& entry,
                                                     const Author& author) const {
        const auto waiting = result_.waiting.files.find(path);
        if (!exchange::is_full_role(author.role) || waiting == result_.waiting.files.end() ||
            waiting->second.changes.empty())
            return std::nullopt;
        const records::WaitingChange& first = waiting->second.changes.front();
        if (first.blob == entry || !exchange::is_full_role(first.author_role)) return std::nullopt;
        return first;
    }

    // Whether a change passed over for now is asked for by this sync: ten
    // minutes after it was last asked for, counted as its wait was, or
    // first thing after a restart, whose time isn't counted.
    bool ask_again_now(const std::string& id) {
        const std::int64_t counted = found_unreadable(id);
        records::UnreadableFor& seen = result_.waiting.unreadable_for.at(id);
        const auto before = earlier_.unreadable_for.find(id);
        const bool restarted = before == earlier_.unreadable_for.end() || before->second.boot != uptime_.boot;
        if (!restarted && seen.asked_at && counted - *seen.asked_at < kAskPassedOverEvery) return false;
        seen.asked_at = counted;
        return true;
    }

    // An owner's or co-writer's change that stayed unreadable its ten
    // minutes: her role lets her make it whatever it holds, so it isn't
    // content that can't be right. It stays the head's entry (a push keeps
    // it, or names it where a change made here replaces it), holds nothing
    // back, and is asked for again now and then until it reads or a later
    // change of the file comes. The member is told once, and the head is
    // renewed once, with the same files, so that a version names it for its
    // author even when nothing else is sent.
    void pass_over_for_now(const Author& author, const std::string& path, const std::string& entry, bool before) {
        unread_first_.try_emplace(path, records::WaitingChange{entry, author.name, author.role, std::nullopt});
        const std::optional<records::WaitingChange> ahead = kept_ahead(path, entry, author);
        records::WaitingFile& file = result_.waiting.files[path];
        file.changes = {{entry, author.name, author.role, std::nullopt}};
        if (ahead) file.changes.insert(file.changes.begin(), *ahead);
        const auto earlier = earlier_.files.find(path);
        file.since = earlier != earlier_.files.end() ? earlier->second.since : now_;
        file.passed_over = true;
        if (before) return;
        records::UnreadableFor& seen = result_.waiting.unreadable_for.at(entry);
        seen.asked_at = seen.counted;
        told_passed_for_now_ = true;
        result_.warnings.emplace_back(NoteKind::ChangeNotTaken, path, author.name, std::string(kAskedForLaterReason),
                                      version_);
    }

    void wait_for(const Author& author, const std::string& path, const std::string& entry) {
        if (exchange::is_full_role(author.role))
            unread_first_.try_emplace(path, records::WaitingChange{entry, author.name, author.role, std::nullopt});
        const std::optional<records::WaitingChange> ahead = kept_ahead(path, entry, author);
        records::WaitingFile& file = result_.waiting.files[path];
        // An owner's or co-writer's later change that can't be read either
        // waits behind the one waiting already, which is taken once it
        // reads: else a later entry that never reads (a blob the service
        // never had) would keep the earlier one out of this copy for good,
        // an editor's or commenter's as much as an owner's (a restricted
        // author's later change never comes here: it stands behind, take),
        // and behind an owner's or co-writer's passed over for now alike.
        if ((!file.passed_over || ahead) && !file.changes.empty() && file.changes.front().blob != entry) {
            // It stands in for an owner's or co-writer's change behind the
            // first, not for a restricted member's: that one is judged once
            // the first is settled, as it would be without this one.
            const bool restricted = !exchange::is_full_role(author.role);
            while (file.changes.size() > 1 && (restricted || exchange::is_full_role(file.changes.back().author_role)))
                file.changes.pop_back();
            file.changes.push_back({entry, author.name, author.role, found_behind(path, entry).value_or(now_)});
            // The later one waits its own ten minutes.
            file.passed_over = false;
            result_.warnings.emplace_back(NoteKind::ChangeWaiting, path, author.name, "", version_);
            return;
        }
        file.changes = {{entry, author.name, author.role, std::nullopt}};
        // It takes the place of one passed over for now, and waits its own ten minutes.
        file.passed_over = false;
        const auto before = earlier_.files.find(path);
        const bool waited_first = before != earlier_.files.end() && !before->second.changes.empty() &&
                                  before->second.changes.front().blob == entry;
        file.since = waited_first ? before->second.since : found_behind(path, entry).value_or(now_);
        result_.warnings.emplace_back(NoteKind::ChangeWaiting, path, author.name, "", version_);
    }

    // The same for versions.
    std::int64_t version_since(const std::string& id) const {
        const auto before = earlier_.versions.find(id);
        return before != earlier_.versions.end() ? before->second : now_;
    }
    void wait_for(const SharedVersionEntry& version) {
        result_.waiting.versions[version.id] = version_since(version.id);
        result_.version_waiting_author = version.author_name;
        result_.version_waiting_role = version.author_role;
        result_.warnings.emplace_back(NoteKind::VersionWaiting, "", version.author_name, "", version.id);
    }

    // Whether an unreadable change (version) of a restricted member is
    // passed over at once: one of hers was passed over after its wait and
    // none has read since. However many she posts, they hold the whole push
    // back ten minutes in all. An owner's or co-writer's waits its own ten
    // minutes, holding back only the local changes in its way.
    static bool at_once(const std::set<std::string>& passed, const std::string& name, const std::string& role) {
        return !exchange::is_full_role(role) && passed.contains(name);
    }

    void forget_unreadable(const std::string& blob) {
        if (!known_unreadable_.erase(blob)) return;
        std::vector<std::string>& kept = result_.waiting.unreadable_blobs;
        kept.erase(std::remove(kept.begin(), kept.end(), blob), kept.end());
    }

    void remember_unreadable(const std::string& blob) {
        result_.waiting.unreadable_for.erase(blob);
        if (!known_unreadable_.insert(blob).second) return;
        std::vector<std::string>& kept = result_.waiting.unreadable_blobs;
        kept.push_back(blob);
        if (kept.size() > kUnreadableBlobsKept) kept.erase(kept.begin(), kept.end() - kUnreadableBlobsKept);
    }

    const PullWaiting& earlier_;
    VersionSource& remote_;
    const std::int64_t now_;  // by the clock of the day: when something was first found unreadable
    const Uptime uptime_;
    PullResult result_;
    FileMap previous_;
    FileMap head_before_;  // the entries the head held before the versions listed now
    bool read_any_ = false;
    bool told_passed_for_now_ = false;  // a change was passed over for now by this sync
    std::vector<SharedVersionEntry> not_read_;  // versions that may pass, not read, since the last whole book
    // By path, the changes of the versions read but not taken since the
    // pull stopped (carry), and the files the last of them listed.
    std::map<std::string, std::vector<ChangeBy>> carried_;
    std::optional<FileMap> carried_files_;
    std::map<std::string, std::vector<ChangeBy>> stands_in_for_;  // carried_, while the whole book is read
    // The authors of the versions since the last whole book whose manifests
    // couldn't be read, and the same while the next whole book is read.
    std::vector<std::string> unknown_authors_;
    std::vector<std::string> stands_in_authors_;
    std::set<std::string> known_unreadable_;
    // By path, the first owner's or co-writer's change met and not read yet
    // since the last one taken (PullResult::unread_changes).
    std::map<std::string, records::WaitingChange> unread_first_;
    std::vector<std::pair<std::string, std::string>> passed_earlier_;  // (path, blob) passed over from `earlier_`
    std::optional<std::size_t> stopped_at_;                            // the version the pull stopped before
    std::string version_;  // the version being read; none for the changes an earlier sync left waiting
};

}  // namespace

PullWaiting waiting_of(const records::CollabState& state) {
    return {state.waiting_files,
            state.waiting_versions,
            state.unreadable_blobs,
            state.unreadable_for,
            {state.unreadable_changes_of.begin(), state.unreadable_changes_of.end()},
            {state.unreadable_versions_of.begin(), state.unreadable_versions_of.end()}};
}

void keep_waiting(records::CollabState& state, PullWaiting waiting) {
    state.waiting_files = std::move(waiting.files);
    state.waiting_versions = std::move(waiting.versions);
    state.unreadable_blobs = std::move(waiting.unreadable_blobs);
    state.unreadable_for = std::move(waiting.unreadable_for);
    state.unreadable_changes_of.assign(waiting.unreadable_changes_of.begin(), waiting.unreadable_changes_of.end());
    state.unreadable_versions_of.assign(waiting.unreadable_versions_of.begin(), waiting.unreadable_versions_of.end());
}

merge::NotTakenFiles not_taken_of(const records::CollabState& state) {
    merge::NotTakenFiles files;
    // No blob id is empty: "" stands for a removal.
    for (const auto& [path, theirs] : state.not_taken) {
        files.emplace(path, theirs.empty() ? merge::TheirChange(merge::Removal{}) : merge::TheirChange(theirs));
    }
    return files;
}

void keep_not_taken(records::CollabState& state, const merge::NotTakenFiles& files) {
    state.not_taken.clear();
    for (const auto& [path, theirs] : files) state.not_taken.emplace(path, merge::entry_after(theirs).value_or(""));
}

namespace {

// Where the pull starts: the base, with the files not taken last time as
// the others have them, so that the merge takes them again.
FileMap with_not_taken(const records::CollabState& state) {
    FileMap start = state.base;
    for (const auto& [path, theirs] : not_taken_of(state)) set_entry(start, path, merge::entry_after(theirs));
    return start;
}

// Saves what this computer agreed with: `agreed` (the new version's files,
// or those pulled when nothing was pushed), where the files it carries
// forward keep the entry it holds, so that the next sync takes the others'
// entry again and no push takes the difference for a change made here. A
// file waiting to be read keeps the entry last taken (its others' entry
// waits in `pull.waiting`); a file not written or deleted here keeps the
// base's entry of before (its others' entry goes into `not_taken`).
void save_agreed(records::CollabState& state, FileMap agreed, const PullResult& pull, const MergeOutcome& merged) {
    for (const auto& [path, file] : pull.waiting.files) set_entry(agreed, path, entry_of(pull.accepted, path));
    merge::NotTakenFiles not_taken;
    for (const auto& [path, entry] : merged.not_taken) {
        set_entry(agreed, path, entry.base);
        not_taken.emplace(path, entry.theirs);
    }
    keep_not_taken(state, not_taken);
    state.base = std::move(agreed);
    keep_waiting(state, pull.waiting);
}

// Keeps with the files not taken (`merged`, as save_agreed keeps them) the
// authors of the others' changes to them: a later sync that keeps one out
// for this computer's version names whoever made it, though the version
// that brought it is no longer among those it reads.
void keep_not_taken_authors(records::CollabState& state, const MergeOutcome& merged, const PulledVersions& pulled,
                            SharedVersionReader& remote) {
    FileMap theirs;
    for (const auto& [path, change] : merged.not_taken) {
        if (const std::optional<std::string> blob = merge::entry_after(change.theirs)) theirs.emplace(path, *blob);
    }
    ReplacedFiles found;
    try {
        found = authors_of(theirs, pulled, remote);
    } catch (const Error&) {
        // A manifest that can't be asked for now names nobody.
    }
    state.not_taken_by.clear();
    for (auto& [path, entry] : found) {
        if (state.not_taken.contains(path)) state.not_taken_by.emplace(path, std::move(entry.author));
    }
}

// `merged` with every local file or deletion that would go out in place of
// the others' change to it counted as not taken: the base keeps its entry,
// so that, until a push sends it, the next sync decides the file again. A
// merged file that holds all of the others' change goes out on top of it,
// not in its place: its base is their entry, or the next merge would meet
// their changes as this computer's again (their insertions twice, their
// later deletions undone).
MergeOutcome with_replacements_not_taken(const MergeOutcome& merged, const FileMap& base, const FileMap& accepted) {
    MergeOutcome out = merged;
    const auto not_taken = [&](const std::string& path) {
        MergeOutcome::NotTaken change = MergeOutcome::NotTaken::of(base, accepted, path);
        if (!change.unchanged()) out.not_taken.emplace(path, std::move(change));
    };
    for (const auto& entry : merged.upload) {
        if (!merged.holds_theirs.contains(entry.first)) not_taken(entry.first);
    }
    for (const std::string& path : merged.local_deletions) not_taken(path);
    return out;
}

// This member's changes that the authors of the versions read, up to and
// with `head`, couldn't read for ten minutes, where this computer still
// agrees with that change: she is told who couldn't read which.
std::vector<SyncNote> unread_by_others(const std::vector<SharedVersionEntry>& versions,
                                       const std::optional<std::string>& head, const FileMap& base,
                                       SharedVersionReader& remote) {
    std::vector<SyncNote> notes;
    if (!head) return notes;
    const std::string me = author_name();
    for (const SharedVersionEntry& version : versions) {
        // Read by the pull already; one it passed over names nothing here.
        try {
            for (const auto& [path, entry] : remote.version_files(version.id).unread) {
                if (entry.author != me || version.author_name == me || entry_of(base, path) != entry.blob) continue;
                SyncNote note(NoteKind::NotReadBy, path, version.author_name);
                if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
            }
        } catch (const UnreadableShared&) {}
        if (version.id == *head) break;
    }
    return notes;
}

// A change passed over for now that the push sent a change of this
// computer over (its author is told as replaced) waits no more.
void drop_waits_pushed_over(PullWaiting& waiting, const FileMap& pushed) {
    std::erase_if(waiting.files, [&](const auto& entry) {
        const records::WaitingFile& file = entry.second;
        const records::WaitingChange* passed = passed_over_change(file);
        if (!passed || entry_of(pushed, entry.first) == passed->blob) return false;
        for (const records::WaitingChange& change : file.changes) waiting.unreadable_for.erase(change.blob);
        return true;
    });
}

// A version a save kept out (take_saves_kept_over), with the others' entry
// the sync put in place for it: until a push of this computer's merge with
// that entry goes out, the book still holds their entry, which the save's
// file then keeps out.
struct SaveKeptOver {
    ReplacedEntry kept_out;
    std::string theirs;
};
using SavesKeptOver = std::map<std::string, SaveKeptOver>;  // by shared path

// The saves that waited for the book's lock while this sync put the
// others' version of a file in place, and kept their own words over a
// conflict with it (a scene's version they kept out went to its history):
// once they are done, the authors of the versions they kept out (the
// others' entry, or this computer's merge with it that goes out on top of
// it) are added to `found`. The file is a plain local change to the next
// merge; without them, its push would take the others' words out of the
// book naming nobody. Taken after a merge, and by one that fails, which
// still knows the versions that name their authors (a later sync doesn't).
void take_saves_kept_over(const std::filesystem::path& book, const FileMap& accepted, const MergeOutcome& merged,
                          const PulledVersions& pulled, SharedVersionReader& remote, SavesKeptOver& found) {
    const std::string folder = storage::book_identity(book);
    storage::wait_for_saves_held_up(folder);
    const std::string me = author_name();
    for (const storage::KeptOverSave& save : storage::take_saves_kept_over(folder)) {
        const std::string& path = save.file;
        const std::optional<std::string> theirs = entry_of(accepted, path);
        if (!theirs) continue;
        try {
            // The description a manifest save kept out is the folder's, as
            // the sync folded it in (count_written_description_as_agreed).
            const auto put_in_place = [&](const std::string& blob, const std::string& bytes) {
                if (path != "book.json") return remote.blob_id_of(bytes) == blob;
                return exchange::description_once_written(book, bytes) == save.bytes;
            };
            std::string kept_out = remote.blob_id_of(save.bytes);
            if (path == "book.json" && put_in_place(*theirs, remote.blob(*theirs))) kept_out = *theirs;
            if (kept_out != *theirs) {
                const auto sent = merged.upload.find(path);
                if (sent == merged.upload.end() || !merged.holds_theirs.contains(path) ||
                    !put_in_place(kept_out, sent->second))
                    continue;
                kept_out = remote.blob_id_of(sent->second);
            }
            for (auto& [kept, replaced] : authors_of({{path, *theirs}}, pulled, remote)) {
                replaced.blob = kept_out;
                if (replaced.author != me) found.insert_or_assign(kept, SaveKeptOver{std::move(replaced), *theirs});
            }
        } catch (const Error&) {
            // A manifest that can't be asked for now names nobody.
        }
    }
}

// Keeps the versions that saves kept out (take_saves_kept_over) among those
// this computer's files keep out, while the state still agrees with them
// (with the version kept out, or with the others' entry this computer's
// merge goes out on top of, before that push went out): the push that sends
// the file names their authors as replaced. The state keeps them across a
// sync that fails and a restart.
void keep_saves_kept_over(records::CollabState& state, const SavesKeptOver& found) {
    for (const auto& [path, save] : found) {
        const std::optional<std::string> agreed = entry_of(state.base, path);
        const ReplacedEntry& entry = save.kept_out;
        if (agreed != entry.blob && agreed != save.theirs) continue;
        records::KeptOutVersion kept{*agreed, entry.author, {}};
        for (const ChangeBy& change : entry.earlier) kept.earlier.push_back({change.blob, change.author, {}});
        // One the merge found for the path stays.
        state.kept_out.emplace(path, std::move(kept));
    }
}

// Adds the merge's notes among `notes` from `from` on to `said`, each once:
// what the merge did to this computer's files, which no later merge says
// again once the file was set aside or replaced.
void add_merge_notes(std::vector<std::string>& said, const std::vector<SyncNote>& notes, std::size_t from) {
    for (std::size_t i = from; i < notes.size(); ++i) {
        if (notes[i].kind != NoteKind::Merge) continue;
        if (std::find(said.begin(), said.end(), notes[i].detail) == said.end()) said.push_back(notes[i].detail);
    }
}

}  // namespace

PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, VersionSource& remote,
                         const PullWaiting& earlier) {
    PullResult result;
    remote.in_rounds([&] {
        Pull pull(base, earlier, remote);
        pull.earlier_changes();
        pull.versions(versions);
        result = pull.finish(versions, last_snapshot);
    });
    return result;
}

SyncReport run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                             std::vector<SharedVersionEntry> first_list, SharedBookRemote& remote,
                             const StateWriter& write_state) {
    records::CollabSyncStatus status;
    SyncNotes notes;
    const std::string role = state.role;
    // Whether the newest version is one this computer passed over: pushing
    // the accepted files on top of it makes the head sound again for
    // everyone. A retry's list starts after it, so the flag carries over
    // until a newer version comes, and so does the state's copy of it
    // across a sync that failed before its push went out.
    bool renew_head = state.renew_head;
    // What the merges of earlier syncs that failed before they answered
    // said of this computer's files: given with this sync's answer, and kept
    // in the state, with what this sync's merges say, until an answer goes.
    const std::vector<std::string> earlier_notes = state.notes_not_given;
    std::vector<std::string> merge_notes = state.notes_not_given;
    // The versions saves held up by this sync's writes kept out.
    SavesKeptOver saves_kept_over;
    for (int attempt = 1;; ++attempt) {
        std::vector<SharedVersionEntry> versions =
            attempt == 1 ? std::move(first_list) : remote.list_versions();
        const FileMap start = with_not_taken(state);
        const PullWaiting waited = waiting_of(state);
        PullResult pull = pull_versions(versions, start, state.last_snapshot, remote, waited);
        for (SyncNote& note : unread_by_others(versions, pull.remote_head, state.base, remote))
            pull.warnings.push_back(std::move(note));
        const std::map<std::string, std::string> not_taken_by = state.not_taken_by;
        const PulledVersions pulled{versions, start, waited.files, not_taken_by, pull.taken};
        // A retry lists again what lies after the last version read, so a
        // version passed over under an id of the wrong form comes again:
        // its warning is given once.
        const std::size_t earlier = attempt == 1 ? 0 : notes.warnings.size();
        for (SyncNote& warning : pull.warnings) {
            const auto end = notes.warnings.begin() + static_cast<std::ptrdiff_t>(earlier);
            if (std::find(notes.warnings.begin(), end, warning) == end) notes.warnings.push_back(std::move(warning));
        }
        if (!versions.empty() || pull.head_passed_over) renew_head = pull.head_passed_over;

        // What the merge wrote is what this computer holds of the others'
        // versions from then on. It is kept before anything is pushed, so
        // that a sync failing after it began writing (a failed request, a
        // full disk) leaves no written file looking like a change made
        // here, to be pushed back over the others' newer one. What the merge
        // had not reached, and what this computer would send in place of
        // the others' change, count as not taken until the push goes out:
        // they come again, and so do the warnings and conflicts of the sync
        // that failed.
        // So do the versions this computer's files keep out of the others'
        // (`kept_out`): their push comes later. What the merge did to a
        // file of this computer that no later merge meets again (set aside
        // under a new name, kept in a scene's history where the others'
        // version now stands) is said by no later merge: its notes are kept
        // (`notes_not_given`) until an answer gives them.
        const std::size_t merge_from = notes.warnings.size();
        const auto keep_pulled = [&](const MergeOutcome& outcome, const ReplacedFiles& kept_out) {
            state.last_snapshot = pull.remote_head;
            state.renew_head = renew_head;
            keep_kept_out(state, kept_out);
            add_merge_notes(merge_notes, notes.warnings, merge_from);
            state.notes_not_given = merge_notes;
            save_agreed(state, pull.accepted, pull, outcome);
            keep_not_taken_authors(state, outcome, pulled, remote);
            keep_saves_kept_over(state, saves_kept_over);
            write_state(state);
        };
        const auto keep_until_pushed = [&](const MergeOutcome& outcome, const ReplacedFiles& kept_out) {
            keep_pulled(with_replacements_not_taken(outcome, state.base, pull.accepted), kept_out);
        };
        const std::set<std::string> told =
            keep_replaced_versions(book, state.base, pull.accepted, pull.waiting.files,
                                   replaced_in(versions, pull.remote_head, remote), remote, notes);
        keep_what_unread_versions_left_out(book, state.base, pull.accepted, pull.waiting.files, pull.unread,
                                           pull.unread_changes, told, role, remote, notes);
        // What the push keeps out: the others' versions this computer's
        // files keep out, and the restricted members' changes passed over
        // as unreadable for good, both where both left one file.
        const auto kept_out = [&](const FileMap& replaced, const exchange::SharedFileSet* upload,
                                  const std::vector<std::string>& deletions = {}) {
            ReplacedFiles out = kept_out_now(replaced, pulled, remote, state, upload, deletions);
            for (const auto& [path, entry] : pull.passed_unreadable) name_kept_out(out, path, entry);
            return out;
        };
        MergeOutcome merged = merge_pulled_changes(
            book, state.base, pull.accepted, remote, notes,
            [&](const MergeOutcome& reached) {
                // What the merge wrote is kept whatever became of the saves.
                try {
                    take_saves_kept_over(book, pull.accepted, reached, pulled, remote, saves_kept_over);
                } catch (...) {}
                keep_until_pushed(reached, kept_out(reached.replaced, nullptr));
            },
            MergeRole{exchange::own_version_of(role), role, [&](const std::string& path, const std::string& blob) {
                          try {
                              const ReplacedFiles found = authors_of({{path, blob}}, pulled, remote);
                              if (auto it = found.find(path); it != found.end()) return it->second.author;
                          } catch (const Error&) {}
                          return std::string();
                      }});
        take_saves_kept_over(book, pull.accepted, merged, pulled, remote, saves_kept_over);
        const ReplacedFiles replaced = kept_out(merged.replaced, &merged.upload, merged.local_deletions);
        keep_until_pushed(merged, replaced);
        PushOutcome pushed;
        try {
            pushed = push_local_changes(PushInput{merged.upload, merged.local_deletions, pull.accepted, pull.parent,
                                                  role, state, pull.waiting.files, pull.version_waiting_author,
                                                  renew_head, pull.version_waiting_role, &replaced},
                                        remote, notes);
        } catch (const BodyError& e) {
            if (e.body().code != "behind" || attempt == kSyncAttempts) throw;
            // Someone pushed in between: keep what was pulled and try again on top of it.
            keep_pulled(merged, replaced);
            status.pulled += merged.pulled;
            status.merged += merged.merged;
            std::erase_if(notes.warnings, stays_here);
            continue;
        }
        status.pulled += merged.pulled;
        status.merged += merged.merged;
        if (pushed.pushed) {
            state.last_snapshot = pushed.version_id;
            state.renew_head = false;
            drop_waits_pushed_over(pull.waiting, pushed.files);
            // A file of this computer the push held back (the others'
            // change to it can't be read yet) still keeps their versions
            // out: the push that sends it names them.
            ReplacedFiles still_out;
            for (const auto& [path, entry] : replaced) {
                if (!pushed.named.contains(path)) still_out.emplace(path, entry);
            }
            keep_kept_out(state, still_out);
            save_agreed(state, std::move(pushed.files), pull, merged);
            keep_not_taken_authors(state, merged, pulled, remote);
            status.head = pushed.version_id;
            // A renewal sends no file of this computer but is a push all the same.
            status.pushed += std::max<std::uint64_t>(1, pushed.uploads + pushed.deletions);
        } else {
            save_agreed(state, pull.accepted, pull, merged);
            keep_not_taken_authors(state, merged, pulled, remote);
            status.head = pull.remote_head;
        }
        keep_saves_kept_over(state, saves_kept_over);
        state.notes_not_given.clear();
        state.last_synced_at = now_unix_millis();
        write_state(state);
        std::vector<SyncNote> unsaid;
        for (const std::string& text : earlier_notes) {
            SyncNote note(text);
            if (std::find(notes.warnings.begin(), notes.warnings.end(), note) == notes.warnings.end())
                unsaid.push_back(std::move(note));
        }
        notes.warnings.insert(notes.warnings.begin(), std::make_move_iterator(unsaid.begin()),
                              std::make_move_iterator(unsaid.end()));
        notes.warnings = said_once(std::move(notes.warnings));
        for (std::string& conflict : notes.conflicts) {
            if (std::find(status.conflicts.begin(), status.conflicts.end(), conflict) == status.conflicts.end())
                status.conflicts.push_back(std::move(conflict));
        }
        status.up_to_date = !pushed.pushed && merged.pulled == 0 && merged.merged == 0 && notes.warnings.empty() &&
                            status.conflicts.empty();
        return {std::move(status), std::move(notes.warnings)};
    }
}

}  // namespace orvik::collab
