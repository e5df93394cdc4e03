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

using app::App;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_backup_commands(dispatch::Registry& registry) {
    registry.add("get_backup_state", RunClass::Sync, [](App&) { return read_backup_state(); }, app_handle());
    registry.add(
        "set_backup_prefs", RunClass::Sync, [](App&, const records::BackupPrefs& prefs) { set_backup_prefs(prefs); },
        app_handle(), arg<records::BackupPrefs>("prefs"));
    registry.add("detect_sync_folders", RunClass::Sync, [](App&) { return detect_sync_folders(); }, app_handle());
    registry.add("list_backups", RunClass::Sync, [](App&) { return list_backups(); }, app_handle());
    registry.add(
        "run_backup", RunClass::TaskBlocking, [](App&, const string& folder_name) { return run_backup(folder_name); },
        app_handle(), arg<string>("folderName"));
    registry.add(
        "run_backup_all", RunClass::TaskBlocking, [](App&, bool only_if_changed) { return run_auto_backup(only_if_changed); },
        app_handle(), arg<bool>("onlyIfChanged"));
    registry.add(
        "restore_backup", RunClass::TaskBlocking, [](App&, const string& path) { return restore_backup(path); },
        app_handle(), arg<string>("path"));
    registry.add(
        "verify_backup", RunClass::TaskBlocking, [](App&, const string& path) { verify_backup(path); }, app_handle(),
        arg<string>("path"));
}

}  // namespace orvik::backup
