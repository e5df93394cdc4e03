#pragma once
// The command rows of the local backups.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::backup {

void register_backup_commands(dispatch::Registry& registry);

}  // namespace orvik::backup
