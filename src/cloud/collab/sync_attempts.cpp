#include "cloud/collab/sync_attempts.h"

#include <algorithm>
#include <set>

#include "base/timestamp.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"

namespace orvik::collab {

using json::Value;

namespace {

// A restricted author's scene change is judged against what this computer
// accepted so far, not against the author's previous version: otherwise a
// direct change refused in one version would come through in the next, whose
// only change against it is a suggestion or a comment. `content` is the
// version's file, none when the version removed it.
std::optional<std::string> restricted_refusal(const SharedVersionEntry& version, const std::string& path,
                                              const FileMap& accepted, const std::optional<std::string>& content,
                                              SharedVersionReader& remote) {
    const std::string& role = version.author_role;
    if (exchange::is_full_role(role)) return std::nullopt;
    if (!content) return std::string(exchange::kRemovedFileReason);
    if (!exchange::is_scene_file(path)) return std::nullopt;
    std::optional<Value> old_scene;
    if (auto before = accepted.find(path); before != accepted.end()) old_scene = exchange::parse_or_null(remote.blob(before->second));
    return exchange::check_scene_change(role, old_scene ? &*old_scene : nullptr, exchange::parse_or_null(*content));
}

bool begins_with_your_change(const std::string& text) { return text.starts_with("Your change"); }

}  // namespace

PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, SharedVersionReader& remote) {
    PullResult result;
    result.accepted = base;
    FileMap previous = base;
    for (const SharedVersionEntry& version : versions) {
        VersionFiles read;
        try {
            read = remote.version_files(version.id);
        } catch (const UnreadableShared&) {
            // The next version is compared with the last one read.
            result.warnings.push_back(version_not_taken(version.author_name));
            result.head_passed_over = true;
            continue;
        }
        result.head_passed_over = !read.passed_over.empty();
        FileMap files = std::move(read.files);
        // A file passed over counts as unchanged by this version, so the
        // next one is compared with the file last read.
        const auto pass_over = [&](const std::string& path, std::string_view reason) {
            result.warnings.push_back(change_not_taken(version.author_name, path, reason));
            result.head_passed_over = true;
            if (auto before = previous.find(path); before != previous.end()) {
                files.insert_or_assign(path, before->second);
            } else {
                files.erase(path);
            }
        };
        for (const PassedOverFile& file : read.passed_over) pass_over(file.path, file.reason);
        // A file passed over keeps the name it had, which may be a folder of
        // a file the version adds ("manuscript/a" for "manuscript/a/b.txt"),
        // or hold one: of two such names the one this version changed is
        // passed over too, until none is left.
        for (bool clash = true; clash;) {
            clash = false;
            for (const auto& [path, blob] : files) {
                const std::optional<std::string> folder = file_holding_folder_of(files, path);
                if (!folder) continue;
                const auto before = previous.find(path);
                const bool changed = before == previous.end() || before->second != blob;
                const std::string chosen = changed ? path : *folder;
                const auto chosen_before = previous.find(chosen);
                if (!changed && chosen_before != previous.end() && chosen_before->second == files.at(chosen)) break;
                pass_over(chosen, kNotAFileNameReason);
                clash = true;
                break;
            }
        }

        std::set<std::string> changed;
        for (const auto& [path, blob] : previous) {
            auto other = files.find(path);
            if (other == files.end() || other->second != blob) changed.insert(path);
        }
        for (const auto& [path, blob] : files) {
            if (!previous.contains(path)) changed.insert(path);
        }
        for (const std::string& path : changed) {
            // Nothing to take where the version holds what was accepted already.
            const auto now = files.find(path);
            const auto held = result.accepted.find(path);
            const bool already_accepted = now == files.end() ? held == result.accepted.end()
                                                             : held != result.accepted.end() && held->second == now->second;
            if (already_accepted) continue;
            if (auto reason = exchange::check_file_change(version.author_role, path)) {
                result.warnings.push_back(change_not_taken(version.author_name, path, *reason));
                continue;
            }
            std::optional<std::string> content;
            if (now != files.end()) {
                std::string_view unreadable;
                content = remote.readable_file(path, now->second, unreadable);
                if (!content) {
                    pass_over(path, unreadable);
                    continue;
                }
            }
            if (auto reason = restricted_refusal(version, path, result.accepted, content, remote)) {
                result.warnings.push_back(change_not_taken(version.author_name, path, *reason));
                continue;
            }
            if (content) {
                result.accepted.insert_or_assign(path, now->second);
            } else {
                result.accepted.erase(path);
            }
        }
        previous = std::move(files);
    }
    // A version listed under an id of the wrong form can't be named as the
    // one this computer agreed with, but a push must still go on top of it.
    result.remote_head = last_snapshot;
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        if (is_version_id(it->id)) {
            result.remote_head = it->id;
            break;
        }
    }
    result.parent = versions.empty() ? last_snapshot : std::optional<std::string>(versions.back().id);
    return result;
}

records::CollabSyncStatus run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                                            std::vector<SharedVersionEntry> first_list, SharedBookRemote& remote,
                                            const StateWriter& write_state) {
    records::CollabSyncStatus status;
    SyncNotes notes;
    const std::string role = state.role;
    // Whether the newest version is one this computer passed over: pushing
    // the accepted files on top of it makes the head sound again for
    // everyone. A retry's list starts after it, so the flag carries over
    // until a newer version comes.
    bool renew_head = false;
    for (int attempt = 1;; ++attempt) {
        std::vector<SharedVersionEntry> versions =
            attempt == 1 ? std::move(first_list) : remote.list_versions();
        PullResult pull = pull_versions(versions, with_not_taken(state), state.last_snapshot, remote);
        // A retry lists again what lies after the last version read, so a
        // version passed over under an id of the wrong form comes again:
        // its warning is given once.
        const std::size_t earlier = attempt == 1 ? 0 : notes.warnings.size();
        for (std::string& warning : pull.warnings) {
            const auto end = notes.warnings.begin() + static_cast<std::ptrdiff_t>(earlier);
            if (std::find(notes.warnings.begin(), end, warning) == end) notes.warnings.push_back(std::move(warning));
        }
        if (!versions.empty()) renew_head = pull.head_passed_over;

        MergeOutcome merged = merge_pulled_changes(book, state.base, pull.accepted, remote, notes);
        PushOutcome pushed;
        try {
            pushed = push_local_changes(
                PushInput{merged.upload, merged.local_deletions, pull.accepted, pull.parent, role, state,
                          renew_head},
                remote, notes);
        } catch (const BodyError& e) {
            if (e.body().code != "behind" || attempt == kSyncAttempts) throw;
            // Someone pushed in between: keep what was pulled and try again on top of it.
            state.last_snapshot = pull.remote_head;
            save_not_taken(state, std::move(pull.accepted), merged);
            write_state(state);
            status.pulled += merged.pulled;
            status.merged += merged.merged;
            std::erase_if(notes.warnings, begins_with_your_change);
            continue;
        }
        status.pulled += merged.pulled;
        status.merged += merged.merged;
        if (pushed.pushed) {
            state.last_snapshot = pushed.version_id;
            save_not_taken(state, std::move(pushed.files), merged);
            status.head = pushed.version_id;
            status.pushed += pushed.uploads + pushed.deletions;
        } else {
            state.last_snapshot = pull.remote_head;
            save_not_taken(state, std::move(pull.accepted), merged);
            status.head = pull.remote_head;
        }
        state.last_synced_at = now_unix_millis();
        write_state(state);
        status.warnings = std::move(notes.warnings);
        status.conflicts = std::move(notes.conflicts);
        status.up_to_date = !pushed.pushed && merged.pulled == 0 && merged.merged == 0 && status.warnings.empty() &&
                            status.conflicts.empty();
        return status;
    }
}

}  // namespace orvik::collab
