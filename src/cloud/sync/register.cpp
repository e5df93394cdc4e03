/*
 * Binds the cloud backup, listing, deletion and restore functions to their command names. Each row
 * gives the run class, the function and then the sources of its arguments: the app, the managed
 * cloud state and the named request arguments. Those sources must stand in the order of the
 * function's parameters.
 */
#include "cloud/sync/register.h"

#include <optional>
#include <string>

#include "app/cloud_state.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/restore.h"
#include "dispatch/registry.h"

namespace orvik::cloud {

void register_cloud_backup_commands(dispatch::Registry& registry) {
    using namespace dispatch;
    using app::CloudState;
    registry.add("cloud_backup_book", RunClass::Task, &cloud_backup_book, app_handle(), managed<CloudState>(),
                 arg<std::string>("folderName"));
    registry.add("cloud_backup_all", RunClass::Task, &cloud_backup_all, app_handle(), managed<CloudState>(),
                 arg<std::optional<bool>>("onlyIfChanged"));
}

void register_cloud_restore_commands(dispatch::Registry& registry) {
    using namespace dispatch;
    using app::CloudState;
    registry.add("cloud_list_books", RunClass::Task, &cloud_list_books, app_handle(), managed<CloudState>());
    registry.add("cloud_delete_book", RunClass::Task, &cloud_delete_book, app_handle(), managed<CloudState>(),
                 arg<std::string>("bookId"));
    // Without "snapshotId" the restore takes the first snapshot of the book's record.
    registry.add("cloud_restore_book", RunClass::Task, &restore_cloud_book, app_handle(), managed<CloudState>(),
                 arg<std::string>("bookId"), arg<std::optional<std::string>>("snapshotId"));
}

}  // namespace orvik::cloud
