#pragma once
// The command rows of cloud backup: backing books up (backup.h), and
// listing, restoring and deleting them (restore.h).
namespace orvik::dispatch {
class Registry;
}

namespace orvik::cloud {

void register_cloud_backup_commands(dispatch::Registry& registry);
void register_cloud_restore_commands(dispatch::Registry& registry);

}  // namespace orvik::cloud
