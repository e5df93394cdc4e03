// Naming the version a synchronisation leaves: the sync runs first (under
// the one sync flag), then the label is sealed for the book and sent.
#include "base/text.h"
#include "cloud/api.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/sync.h"
#include "cloud/collab_commands/members.h"
#include "cloud/crypto.h"
#include "cloud/exchange/book_folders.h"
#include "records/cloud_crypto.h"

namespace orvik::collab {

namespace {

// The label's key is derived from the book key, so whoever holds the book key can derive it too.
// The collab id goes in as associated data, and Base64 makes the sealed bytes fit a JSON text.
std::string seal_milestone_label(std::span<const std::uint8_t> book_key, std::string_view collab_id,
                                 std::string_view label) {
    const SecretKey key = cloud::milestone_label_key(book_key);
    return crypto::base64_encode(
        cloud::seal(key.span(), cloud::as_bytes(label), cloud::as_bytes(cloud::milestone_ad(collab_id))));
}

}  // namespace

void collab_milestone_create(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                             const std::string& label) {
    // The flag is held until the function returns, so it covers the naming as well as the sync.
    const CollabSyncFlag flag(cloud);
    const CollabContext context = require_cloud_session(app, cloud);
    const records::CollabSyncStatus status = sync_shared_book(app, context, folder_name, false);
    // The state as the sync left it.
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    const SharedBookInfo shared = fetch_shared_book_info(context, state);
    // The head the sync reported comes first, then the last version in the state; an empty text
    // counts as none. With head "" and last_snapshot "s7", "s7" is named. With neither, the
    // command stops before anything is sent.
    std::optional<std::string> version = status.head;
    if (!version || version->empty()) version = state.last_snapshot;
    if (!version || version->empty()) throw BodyError("empty", std::string(kNothingToNameText));
    // Trimming has to happen before sealing, because the service receives only the sealed label.
    const std::string sealed = seal_milestone_label(shared.book_key.span(), state.collab_id, trim_white_space(label));
    cloud::cloud_request(cloud::Method::Post, shared_book_path(state) + "/milestones", context.token.view(),
                         json::Value::object({{"label", sealed}, {"snapshotId", *version}}));
}

}  // namespace orvik::collab
