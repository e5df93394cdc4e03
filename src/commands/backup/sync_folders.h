#pragma once
// Folders of file-sync services under the home folder, offered as backup
// destinations. Only looks: nothing is created or remembered.
#include <vector>

#include "json/value.h"
#include "records/backup.h"

namespace orvik::backup {

//! Body of `detect_sync_folders`: existing folders in a fixed order, each
//! path (compared in lower case) listed once, under its first row.
std::vector<records::SyncFolder> detect_sync_folders();

//! The "path" texts of "personal", then "business", of a Dropbox info.json.
std::vector<std::string> dropbox_paths(const json::Value& info);

}  // namespace orvik::backup
