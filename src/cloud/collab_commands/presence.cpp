// Presence: the service is told who works on which scene, and answers with
// the scene locks and the newest version; whether this copy is behind is
// judged against the version it last took in.
#include "cloud/api.h"
#include "cloud/collab/frame.h"
#include "cloud/collab_commands/members.h"
#include "cloud/exchange/book_folders.h"
#include "records/value_members.h"

namespace orvik::collab {

records::CollabPresence collab_presence(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                        const std::optional<std::string>& scene_id, const std::string& name) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    json::Value body = json::Value::object(
        {{"name", name}, {"sceneId", scene_id ? json::Value(*scene_id) : json::Value(nullptr)}});
    const json::Value answer = cloud::cloud_request(cloud::Method::Post, shared_book_path(state) + "/presence",
                                                    context.token.view(), std::move(body));

    records::CollabPresence presence;
    if (const std::string* head = records::text_member(answer, "head")) presence.head = *head;
    const std::string* role = records::text_member(answer, "role");
    presence.role = role ? *role : state.role;
    presence.behind = presence.head != state.last_snapshot;
    const json::Value* granted = answer.find("granted");
    presence.granted = granted && granted->is_bool() ? granted->as_bool() : true;
    const json::Value* locks = answer.find("locks");
    presence.locks = locks ? *locks : json::Value();
    return presence;
}

}  // namespace orvik::collab
