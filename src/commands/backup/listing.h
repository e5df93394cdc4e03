#pragma once
// The archives in the backup folder, newest first, from folder listings
// alone (no archive is opened).
#include <vector>

#include "records/backup.h"

namespace orvik::backup {

//! Body of `list_backups`. Throws "Choose a backup folder first." without a
//! destination; an empty list when the backups folder cannot be listed.
std::vector<records::BackupListEntry> list_backups();

}  // namespace orvik::backup
