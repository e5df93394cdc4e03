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
// only change against it is a suggestion or a comment.
std::optional<std::string> incoming_refusal(const SharedVersionEntry& version, const std::string& path,
                                            const FileMap& accepted, const FileMap& files,
                                            SharedBookRemote& remote) {
    const std::string& role = version.author_role;
    if (auto reason = exchange::check_file_change(role, path)) return reason;
    if (exchange::is_full_role(role)) return std::nullopt;
    const auto now = files.find(path);
    if (now == files.end()) return std::string(exchange::kRemovedFileReason);
    if (!exchange::is_scene_file(path)) return std::nullopt;
    std::optional<Value> old_scene;
    if (auto before = accepted.find(path); before != accepted.end()) old_scene = exchange::parse_or_null(remote.blob(before->second));
    return exchange::check_scene_change(role, old_scene ? &*old_scene : nullptr, exchange::parse_or_null(remote.blob(now->second)));
}

bool begins_with_your_change(const std::string& text) { return text.starts_with("Your change"); }

}  // namespace

PullResult pull_versions(const std::vector<SharedVersionEntry>& versions, const FileMap& base,
                         const std::optional<std::string>& last_snapshot, SharedBookRemote& remote) {
    PullResult result;
    result.accepted = base;
    FileMap previous = base;
    for (const SharedVersionEntry& version : versions) {
        FileMap files = remote.version_files(version.id, result.warnings);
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
            if (auto reason = incoming_refusal(version, path, result.accepted, files, remote)) {
                result.warnings.push_back(version.author_name + "'s change to " + path + " wasn't taken: " + *reason +
                                          ".");
                continue;
            }
            if (now != files.end()) {
                result.accepted.insert_or_assign(path, now->second);
            } else {
                result.accepted.erase(path);
            }
        }
        previous = std::move(files);
    }
    if (!versions.empty() && !versions.back().id.empty()) {
        result.remote_head = versions.back().id;
    } else {
        result.remote_head = last_snapshot;
    }
    return result;
}

records::CollabSyncStatus run_sync_attempts(const std::filesystem::path& book, records::CollabState& state,
                                            std::vector<SharedVersionEntry> first_list,
                                            std::vector<std::string> first_warnings, SharedBookRemote& remote,
                                            const StateWriter& write_state) {
    records::CollabSyncStatus status;
    SyncNotes notes;
    notes.warnings = std::move(first_warnings);
    const std::string role = state.role;
    for (int attempt = 1;; ++attempt) {
        std::vector<SharedVersionEntry> versions =
            attempt == 1 ? std::move(first_list) : remote.list_versions(notes.warnings);
        PullResult pull = pull_versions(versions, state.base, state.last_snapshot, remote);
        for (std::string& warning : pull.warnings) notes.warnings.push_back(std::move(warning));

        MergeOutcome merged = merge_pulled_changes(book, state.base, pull.accepted, remote, notes);
        PushOutcome pushed;
        try {
            pushed = push_local_changes(
                PushInput{merged.upload, merged.local_deletions, pull.accepted, pull.remote_head, role, state}, remote,
                notes);
        } catch (const BodyError& e) {
            if (e.body().code != "behind" || attempt == kSyncAttempts) throw;
            // Someone pushed in between: keep what was pulled and try again on top of it.
            state.last_snapshot = pull.remote_head;
            state.base = std::move(pull.accepted);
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
            state.base = std::move(pushed.files);
            status.head = pushed.version_id;
            status.pushed += pushed.uploads + pushed.deletions;
        } else {
            state.last_snapshot = pull.remote_head;
            state.base = std::move(pull.accepted);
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
