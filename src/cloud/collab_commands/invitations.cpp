// Invitations that other people sent to this account: listed, declined, or
// accepted and joined.
#include "cloud/api.h"
#include "cloud/collab/joining.h"
#include "cloud/collab_commands/members.h"

namespace orvik::collab {

namespace {

// The owner's handle and the book id together name the invitation, and declining and accepting
// send the same pair.
json::Value answer_body(std::string_view owner_handle, std::string_view book_id) {
    return json::Value::object({{"bookId", book_id}, {"ownerHandle", owner_handle}});
}

}  // namespace

// The service's list is handed back as it came; nothing is read from or stored on this computer.
json::Value collab_invites(app::App& app, app::CloudState& cloud) {
    const CollabContext context = require_cloud_session(app, cloud);
    return cloud::cloud_request(cloud::Method::Get, "/v1/invites", context.token.view(), std::nullopt);
}

// Only the service is told. The reply is dropped and no local state changes, since a book not yet
// joined has none touched here.
void collab_decline(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                    const std::string& book_id) {
    const CollabContext context = require_cloud_session(app, cloud);
    cloud::cloud_request(cloud::Method::Post, "/v1/invites/decline", context.token.view(),
                         answer_body(owner_handle, book_id));
}

// The join starts only once the acceptance has returned without throwing. Both accept commands end
// here and differ only in the reporter they pass.
std::string accept_invitation(const CollabContext& context, std::string_view owner_handle,
                              std::string_view book_id, std::string_view owner_email,
                              const ProgressReporter& progress) {
    cloud::cloud_request(cloud::Method::Post, "/v1/invites/accept", context.token.view(),
                         answer_body(owner_handle, book_id));
    return join_shared_book(context, owner_handle, book_id, owner_email, progress);
}

// The empty callback takes the two progress counts and drops them, so this form joins without
// sending progress events.
std::string collab_accept(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                          const std::string& book_id, const std::string& owner_email) {
    const CollabContext context = require_cloud_session(app, cloud);
    return accept_invitation(context, owner_handle, book_id, owner_email, [](std::uint64_t, std::uint64_t) {});
}

// The reporter is given the book id because each event it sends names its book.
std::string collab_accept_with_progress(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                                        const std::string& book_id, const std::string& owner_email) {
    const CollabContext context = require_cloud_session(app, cloud);
    return accept_invitation(context, owner_handle, book_id, owner_email, collab_progress_reporter(app, book_id));
}

}  // namespace orvik::collab
