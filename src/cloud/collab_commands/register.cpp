/*
 * Fills the dispatch registry with the collaboration commands, one row per command: its public
 * name, its run class, the handler's address, then the source of each handler parameter. The
 * sources stand in the order of the handler's parameters, so app_handle() feeds the app::App&,
 * managed<CloudState>() the shared cloud state, and each arg a value looked up by its key. Nothing
 * runs here; the rows only tie names to functions declared in lifecycle.h, members.h and sync.h. A
 * command name or key is a string that the compiler can't check against its callers, so renaming
 * one means changing both sides.
 */
#include "cloud/collab_commands/register.h"

#include <optional>
#include <string>

#include "app/cloud_state.h"
#include "cloud/collab/sync.h"
#include "cloud/collab_commands/lifecycle.h"
#include "cloud/collab_commands/members.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"

namespace orvik::collab {

void register_collab_lifecycle_commands(dispatch::Registry& registry) {
    using app::CloudState;
    using dispatch::app_handle;
    using dispatch::arg;
    using dispatch::managed;
    using dispatch::RunClass;
    // The one row here with RunClass::Sync; the other collaboration commands are registered as
    // RunClass::Task.
    registry.add("collab_info", RunClass::Sync, &collab_info, app_handle(), managed<CloudState>(),
                 arg<std::string>("folderName"));
    registry.add("collab_enable", RunClass::Task, &collab_enable, app_handle(), managed<CloudState>(),
                 arg<std::string>("folderName"));
    registry.add("collab_leave", RunClass::Task, &collab_leave, app_handle(), managed<CloudState>(),
                 arg<std::string>("folderName"));
    // Names the book by its owner and id, where the three rows above name it by folderName.
    registry.add("collab_join", RunClass::Task, &collab_join, app_handle(), managed<CloudState>(),
                 arg<std::string>("ownerHandle"), arg<std::string>("bookId"), arg<std::string>("ownerEmail"));
}

void register_collab_member_commands(dispatch::Registry& registry) {
    using app::CloudState;
    using dispatch::app_handle;
    using dispatch::arg;
    using dispatch::managed;
    using dispatch::RunClass;
    using Text = std::string;
    // The keys after folderName share the type Text, so swapping "email" and "role" would still
    // compile and hand each value to the wrong parameter.
    registry.add("collab_invite", RunClass::Task, &collab_invite, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"), arg<Text>("email"), arg<Text>("role"));
    registry.add("collab_people", RunClass::Task, &collab_people, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"));
    registry.add("collab_set_role", RunClass::Task, &collab_set_role, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"), arg<Text>("memberHandle"), arg<Text>("role"));
    registry.add("collab_remove_member", RunClass::Task, &collab_remove_member, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"), arg<Text>("memberHandle"));
    // The only numeric argument in these rows: days is read as an unsigned 32-bit value, so its
    // type must stay in step with the handler's parameter.
    registry.add("collab_guest_link_create", RunClass::Task, &collab_guest_link_create, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"), arg<Text>("role"), arg<Text>("label"),
                 arg<std::uint32_t>("days"));
    registry.add("collab_guest_link_revoke", RunClass::Task, &collab_guest_link_revoke, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"), arg<Text>("tokenId"));
    // sceneId is optional in its type, so the handler can be told that there is no scene;
    // folderName and name are plain text.
    registry.add("collab_presence", RunClass::Task, &collab_presence, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"), arg<std::optional<Text>>("sceneId"), arg<Text>("name"));
    registry.add("collab_invites", RunClass::Task, &collab_invites, app_handle(), managed<CloudState>());
    registry.add("collab_decline", RunClass::Task, &collab_decline, app_handle(), managed<CloudState>(),
                 arg<Text>("ownerHandle"), arg<Text>("bookId"));
    registry.add("collab_accept", RunClass::Task, &collab_accept, app_handle(), managed<CloudState>(),
                 arg<Text>("ownerHandle"), arg<Text>("bookId"), arg<Text>("ownerEmail"));
    // Takes the same three keys as collab_accept; keep the two rows alike when the way a book is
    // named changes.
    registry.add("collab_accept_with_progress", RunClass::Task, &collab_accept_with_progress, app_handle(),
                 managed<CloudState>(), arg<Text>("ownerHandle"), arg<Text>("bookId"), arg<Text>("ownerEmail"));
    registry.add("collab_shared_books", RunClass::Task, &collab_shared_books, app_handle(), managed<CloudState>());
    registry.add("collab_removed_books", RunClass::Task, &collab_removed_books, app_handle(), managed<CloudState>());
    // Expects the folder name that collab_removed_books gives as the first item of each pair. The
    // handler builds that list again and refuses a folder that is no longer in it.
    registry.add("collab_delete_removed", RunClass::Task, &collab_delete_removed, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"));
    registry.add("collab_milestones", RunClass::Task, &collab_milestones, app_handle(), managed<CloudState>(),
                 arg<Text>("folderName"));
    registry.add("collab_milestone_delete", RunClass::Task, &collab_milestone_delete, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"), arg<Text>("snapshotId"));
    registry.add("collab_milestone_create", RunClass::Task, &collab_milestone_create, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"), arg<Text>("label"));
    registry.add("collab_milestone_restore", RunClass::Task, &collab_milestone_restore, app_handle(),
                 managed<CloudState>(), arg<Text>("folderName"), arg<Text>("snapshotId"), arg<Text>("label"));
}

void register_collab_sync_commands(dispatch::Registry& registry) {
    using namespace dispatch;
    // The key "auto" is a reserved word in C++, so the handler's parameter must go by another
    // name; only the position ties the two together.
    registry.add("collab_sync", RunClass::Task, &collab_sync, app_handle(), managed<app::CloudState>(),
                 arg<std::string>("folderName"), arg<std::optional<bool>>("auto"));
}

}  // namespace orvik::collab
