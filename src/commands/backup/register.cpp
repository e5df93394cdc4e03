/*
 * Binds the backup command names to their functions, giving for each a run class and the named
 * arguments it takes. The rows that write, restore or verify archives run as TaskBlocking, the
 * others as Sync. No row takes the backup guard: run_backup and run_backup_all do that themselves.
 */
#include "commands/backup/register.h"

#include <string>
#include <vector>

#include "app/app.h"
#include "commands/backup/backup_all.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/listing.h"
#include "commands/backup/restore.h"
#include "commands/backup/settings.h"
#include "commands/backup/sync_folders.h"
#include "dispatch/registry.h"
#include "records/backup.h"

namespace orvik::backup {

using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_backup_commands(dispatch::Registry& registry) {
    registry.add("get_backup_state", RunClass::Sync, &read_backup_state);
    registry.add("set_backup_prefs", RunClass::Sync, &set_backup_prefs, arg<records::BackupPrefs>("prefs"));
    registry.add("detect_sync_folders", RunClass::Sync, &detect_sync_folders);
    registry.add("list_backups", RunClass::Sync, &list_backups);
    registry.add("run_backup", RunClass::TaskBlocking, &run_backup, arg<string>("folderName"));
    registry.add("run_backup_all", RunClass::TaskBlocking, &run_backup_all, arg<bool>("onlyIfChanged"));
    // A lambda is needed because restore_backup hands its notes back through a pointer. They are
    // sent only after the restore has returned the folder name they refer to; if it throws, none
    // are sent.
    registry.add(
        "restore_backup", RunClass::TaskBlocking,
        [](app::App& app, const string& path) {
            std::vector<string> notes;
            string folder = restore_backup(path, &notes);
            tell_restore_notes(app, folder, notes);
            return folder;
        },
        dispatch::app_handle(), arg<string>("path"));
    registry.add("verify_backup", RunClass::TaskBlocking, &verify_backup, arg<string>("path"));
}

}  // namespace orvik::backup
