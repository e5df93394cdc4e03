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

    const VersionManifest version = fetch_version_manifest(context, state, info.book_key.span(), version_id);
    std::vector<std::string> dropped;
    const VersionFileList files = read_version_files(version.manifest, dropped, OutsideNames::Refused);
    for (const std::string& warning : dropped) {
        if (warnings) {
            warnings->push_back(warning);
        } else {
            std::fprintf(stderr, "orvik: %s\n", warning.c_str());
        }
    }

    std::string folder;
    {
        BookStaging staging(context.library, ".joining-");
        folder = download_version_for_join(files, context, state, info.book_key.span(), own_id, staging.book(),
                                           progress);
    }
    info.book_key.wipe();

    state.last_snapshot = version_id;
    state.base = files;
    state.last_synced_at = now_ms();
    write_collab_state(context, state);
    return folder;
}

ProgressReporter collab_progress_reporter(app::App& app, std::string book_id) {
    return [&app, book_id = std::move(book_id)](std::uint64_t done, std::uint64_t total) {
        app.emit_record(dispatch::kCollabProgressEvent, records::CollabProgress{book_id, done, total});
    };
}

}  // namespace orvik::collab
