#include "cloud/collab/joining.h"

#include <cstdio>

#include "cloud/collab/book_key.h"
#include "cloud/collab/versions.h"
#include "cloud/exchange/importing.h"
#include "cloud/fail.h"
#include "dispatch/events.h"

namespace orvik::collab {

namespace {

constexpr std::string_view kPrefix = "collab-";

struct JoinedVersion {
    std::string version_id;
    VersionFileList files;
    std::string folder;
    // The warnings for the names of files the set can't hold.
    std::vector<std::string> left_out;
};

std::string author_of(const std::vector<SharedVersionEntry>& list, const std::string& version_id) {
    for (const SharedVersionEntry& entry : list) {
        if (entry.id == version_id) return entry.author_name;
    }
    return std::string(kUnnamedAuthor);
}

// The version becomes the new book; names of files the set can't hold are
// left out with a warning each in `left_out` (nothing of the book is lost
// with them). UnreadableShared when any other part of it can't be right.
JoinedVersion join_version(const CollabContext& context, const CollabState& state,
                           std::span<const std::uint8_t> book_key, const std::string& version_id,
                           std::string_view own_id, const ProgressReporter& progress) {
    const VersionManifest version = fetch_version_manifest(context, state, book_key, version_id);
    VersionFiles read = read_version_files(version.manifest);
    const json::Value* name = version.answer.find("authorName");
    const std::string author = name && name->is_string() ? name->as_string() : std::string(kUnnamedAuthor);
    JoinedVersion joined{version_id, std::move(read.files), {}, {}};
    for (const PassedOverFile& file : read.passed_over) {
        // A file of the book without its content: taking the version would lose it.
        if (file.reason == kBadBlobIdReason) throw UnreadableShared("error", std::string(kBadBlobIdText));
        joined.left_out.push_back(change_not_taken(author, file.path, file.reason));
    }
    {
        BookStaging staging(context.library, ".joining-");
        joined.folder = download_version_for_join(joined.files, context, state, book_key, own_id, staging.book(), progress);
    }
    return joined;
}

// The head, else the newest older version that can be read whole; each
// version passed over, then each file the joined one left out, is named in
// `notes`. When none can be read, the head's failure is thrown.
JoinedVersion join_newest_readable(const CollabContext& context, const CollabState& state,
                                   std::span<const std::uint8_t> book_key, const std::string& head,
                                   std::string_view own_id, const ProgressReporter& progress,
                                   std::vector<std::string>& notes) {
    auto joined_with_notes = [&notes](JoinedVersion joined) {
        notes.insert(notes.end(), joined.left_out.begin(), joined.left_out.end());
        return joined;
    };
    try {
        return joined_with_notes(join_version(context, state, book_key, head, own_id, progress));
    } catch (const UnreadableShared& head_failure) {
        const std::vector<SharedVersionEntry> list = read_version_list(list_shared_versions(context, state));
        notes.push_back(version_not_taken(author_of(list, head)));
        auto newest = list.rbegin();
        // Only versions older than the head; all of them when it isn't listed.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->id == head) {
                newest = std::next(it);
                break;
            }
        }
        for (auto it = newest; it != list.rend(); ++it) {
            if (it->id == head) continue;
            try {
                return joined_with_notes(join_version(context, state, book_key, it->id, own_id, progress));
            } catch (const UnreadableShared&) {
                notes.push_back(version_not_taken(it->author_name));
            }
        }
        throw head_failure;
    }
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

    std::vector<std::string> notes;
    JoinedVersion joined = join_newest_readable(context, state, info.book_key.span(), version_id, own_id,
                                                      progress, notes);
    for (const std::string& warning : notes) {
        if (warnings) {
            warnings->push_back(warning);
        } else {
            std::fprintf(stderr, "orvik: %s\n", warning.c_str());
        }
    }
    info.book_key.wipe();

    state.last_snapshot = joined.version_id;
    state.base = std::move(joined.files);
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
