// Milestones name versions of a shared book. Their labels travel sealed
// under a key derived from the book key and bound to the book; a named
// version can be restored as a separate, unshared book of the library.
#include <cstdio>

#include "base/text.h"
#include "cloud/api.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/version_folder.h"
#include "cloud/collab/versions.h"
#include "cloud/collab_commands/members.h"
#include "cloud/crypto.h"
#include "cloud/exchange/book_folders.h"
#include "records/cloud_crypto.h"

namespace orvik::collab {

namespace {

std::string milestones_path(const CollabState& state) { return shared_book_path(state) + "/milestones"; }

}  // namespace

std::vector<records::Milestone> collab_milestones(app::App& app, app::CloudState& cloud,
                                                  const std::string& folder_name) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    const SharedBookInfo shared = fetch_shared_book_info(context, state);
    const json::Value answer =
        cloud::cloud_request(cloud::Method::Get, milestones_path(state), context.token.view(), std::nullopt);
    std::vector<records::Milestone> list;
    const json::Value* items = answer.find("milestones");
    if (!items || !items->is_array()) return list;
    for (const json::Value& item : items->as_array()) {
        // A label that does not open for this book is left out, silently.
        if (auto m = records::milestone_from_service_item(shared.book_key.span(), state.collab_id, item)) {
            list.push_back(std::move(*m));
        }
    }
    return list;
}

void collab_milestone_delete(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                             const std::string& snapshot_id) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    cloud::cloud_request(cloud::Method::Delete,
                         milestones_path(*book.collab) + "/" + cloud::cloud_path_segment(snapshot_id),
                         context.token.view(), std::nullopt);
}

std::string collab_milestone_restore(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                     const std::string& snapshot_id, const std::string& label) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    const SharedBookInfo shared = fetch_shared_book_info(context, state);
    const VersionManifest version = fetch_version_manifest(context, state, shared.book_key.span(), snapshot_id);
    // A version naming files outside the book is refused, as when joining.
    const VersionFileList files = read_whole_version_files(version.manifest);
    const BookStaging staging(context.library, ".restoring-");
    FilesNotWritten not_written;
    std::string folder =
        download_version_into(files, context, state, shared.book_key.span(), label, staging.book(), &not_written);
    // The answer is the new folder's name alone; what the copy lacks is told where the join tells it.
    for (const std::string& warning : not_written.warnings) std::fprintf(stderr, "orvik: %s\n", warning.c_str());
    return folder;
}

}  // namespace orvik::collab
