#include "cloud/collab/joining.h"

#include <cstdio>

#include "cloud/collab/book_key.h"
#include "cloud/collab/sync_attempts.h"
#include "cloud/collab/versions.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/importing.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/fail.h"
#include "cloud/merge/not_taken.h"
#include "dispatch/events.h"

namespace orvik::collab {

namespace {

constexpr std::string_view kPrefix = "collab-";

struct JoinedVersion {
    std::string version_id;
    VersionFileList files;
    std::string folder;
    // What was left out, in the sync's words: names of files the set can't
    // hold, changes the authors' roles may not make, content that can't be
    // right.
    std::vector<std::string> left_out;
    PullWaiting waiting;                           // what couldn't be read yet: the first sync asks for it again
    merge::NotTakenFiles not_taken;                // what couldn't be written: the first sync takes it again
};

// The versions up to the head, in list order. A head the list doesn't
// name comes last, read as an entry without author: a viewer's, whose
// changes are all refused.
std::vector<SharedVersionEntry> versions_to_head(std::vector<SharedVersionEntry> list, const std::string& head) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == head) {
            list.erase(std::next(it), list.end());
            return list;
        }
    }
    list.push_back({head, std::string(kViewer), std::string(kUnnamedAuthor)});
    return list;
}

// The book is version `start` whole (an owner's or co-writer's), with the
// changes of the versions after it that a sync takes: each checked with
// the incoming-change rule, so that a change every sync refuses never
// reaches a new member. Names of files the set can't hold are left out
// with a warning each (nothing of the book is lost with them).
// UnreadableShared when any other part of version `start`, or of what is
// taken, can't be right.
JoinedVersion join_from(SharedVersionReader& reader, const CollabContext& context, const CollabState& state,
                        const std::vector<SharedVersionEntry>& chain, std::size_t start, std::string_view own_id,
                        const ProgressReporter& progress) {
    const SharedVersionEntry& first = chain[start];
    VersionFiles read = reader.version_files(first.id);
    JoinedVersion joined;
    for (const PassedOverFile& file : read.passed_over) {
        // A file of the book without its content: taking the version would lose it.
        if (file.reason == kBadBlobIdReason) throw UnreadableShared("error", std::string(kBadBlobIdText));
        joined.left_out.push_back(change_not_taken(first.author_name, file.path, file.reason));
    }
    const std::vector<SharedVersionEntry> later(chain.begin() + static_cast<std::ptrdiff_t>(start) + 1, chain.end());
    PullResult pull = pull_versions(later, read.files, first.id, reader);
    for (const SyncNote& note : pull.warnings) joined.left_out.push_back(note_text(note));
    joined.version_id = pull.remote_head.value_or(first.id);
    joined.files = std::move(pull.accepted);
    joined.waiting = std::move(pull.waiting);
    {
        BookStaging staging(context.library, ".joining-");
        FilesNotWritten not_written;
        joined.folder = download_version_for_join(joined.files, context, state, reader.book_key(), own_id,
                                                  staging.book(), progress, &not_written);
        // Not in the base, so that the first sync takes them again.
        for (const std::string& path : not_written.paths) {
            joined.not_taken.emplace(path, joined.files.at(path));
            joined.files.erase(path);
        }
        joined.left_out.insert(joined.left_out.end(), not_written.warnings.begin(), not_written.warnings.end());
    }
    return joined;
}

// Starts from the newest version of an owner or co-writer up to the head
// that can be read whole, else the newest older one that can. When none
// can, the first failure is thrown; a list without such a version has no
// book for a new member.
JoinedVersion join_newest_readable(SharedVersionReader& reader, const CollabContext& context,
                                   const CollabState& state, const std::string& head, std::string_view own_id,
                                   const ProgressReporter& progress) {
    const std::vector<SharedVersionEntry> chain = versions_to_head(reader.list_versions(), head);
    std::optional<UnreadableShared> first_failure;
    for (std::size_t start = chain.size(); start-- > 0;) {
        if (!exchange::is_full_role(chain[start].author_role)) continue;
        try {
            // What of a newer version could not be read is passed over by
            // the check of the versions after this one, with its warning.
            return join_from(reader, context, state, chain, start, own_id, progress);
        } catch (const UnreadableShared& failure) {
            if (!first_failure) first_failure = failure;
        }
    }
    if (first_failure) throw *first_failure;
    throw UnreadableShared("damaged", std::string(kJoinNoDetailsText));
}

}  // namespace

std::string join_shared_book(const CollabContext& context, std::string_view owner_handle, std::string_view book_id,
                             std::string_view owner_email, const ProgressReporter& progress,
                             std::vector<std::string>* warnings) {
    if (!book_id.starts_with(kPrefix)) fail("error", kNotASharedBookText);
    const std::string own_id(book_id.substr(kPrefix.size()));
    if (!is_collab_state_id(own_id)) fail("error", kNotASharedBookText);

    // One change of this book's state at a time; a join running elsewhere
    // finishes first and this one then finds its state.
    BookLock lock = lock_book(context.app_folder, own_id);
    if (read_collab_state(context.app_folder, own_id)) fail("already_joined", kAlreadyJoinedText);
    // A book of the library with this id that isn't shared here would be
    // turned into a shared one by the join.
    if (exchange::find_book_folder_by_id(context.library, own_id)) fail("already_joined", kAlreadyJoinedText);

    CollabState state;
    state.book_id = own_id;
    state.collab_id = std::string(book_id);
    state.owner_handle = std::string(owner_handle);
    state.owner_email = std::string(owner_email);
    shared_book_path(state);  // refuses unusable path values before any request

    SharedBookInfo info = fetch_shared_book_info(context, state);
    state.role = info_role(info.info);
    const json::Value* head = info.info.find("head");
    if (!head || !head->is_string()) fail("empty", kNothingSharedText);
    const std::string version_id = head->as_string();

    SharedVersionReader reader(context, state, std::move(info.book_key));
    JoinedVersion joined = join_newest_readable(reader, context, state, version_id, own_id, progress);
    for (const std::string& warning : joined.left_out) {
        if (warnings) {
            warnings->push_back(warning);
        } else {
            std::fprintf(stderr, "orvik: %s\n", warning.c_str());
        }
    }

    state.last_snapshot = joined.version_id;
    state.base = std::move(joined.files);
    keep_waiting(state, std::move(joined.waiting));
    keep_not_taken(state, joined.not_taken);
    state.last_synced_at = now_ms();
    write_collab_state(context, state);
    return joined.folder;
}

ProgressReporter collab_progress_reporter(app::App& app, std::string book_id) {
    return [&app, book_id = std::move(book_id)](std::uint64_t done, std::uint64_t total) {
        app.emit_record(dispatch::kCollabProgressEvent, records::CollabProgress{book_id, done, total});
    };
}

}  // namespace orvik::collab
