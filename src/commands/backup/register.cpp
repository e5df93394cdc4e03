#include "commands/backup/register.h"

#include <string>

#include "commands/backup/backup_all.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/listing.h"
#include "commands/backup/restore.h"
#include "commands/backup/settings.h"
#include "commands/backup/sync_folders.h"
#include "dispatch/registry.h"
#include "records/backup.h"

namespace orvik::backup {

using dispatch::app_handle;
using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_backup_commands(dispatch::Registry& registry) {
    registry.add("get_backup_state", RunClass::Sync, &read_backup_state, app_handle());
    registry.add("set_backup_prefs", RunClass::Sync, &set_backup_prefs, app_handle(),
                 arg<records::BackupPrefs>("prefs"));
    registry.add("detect_sync_folders", RunClass::Sync, &detect_sync_folders, app_handle());
    registry.add("list_backups", RunClass::Sync, &list_backups, app_handle());
    registry.add("run_backup", RunClass::TaskBlocking, &run_backup, app_handle(), arg<string>("folderName"));
    registry.add("run_backup_all", RunClass::TaskBlocking, &run_backup_all, app_handle(), arg<bool>("onlyIfChanged"));
    registry.add("restore_backup", RunClass::TaskBlocking, &restore_backup, app_handle(), arg<string>("path"));
    registry.add("verify_backup", RunClass::TaskBlocking, &verify_backup, app_handle(), arg<string>("path"));
}

}  // namespace orvik::backup
