/*
 * Binds the library's command names to the functions that carry them out, one registry row per
 * command. A row pairs the name with a run class, the function and its arguments, each given by
 * type and by the key the caller uses. Nothing runs here beyond the registration, and the rules
 * and failures of a command lie with its function.
 */
#include "commands/library/register.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/library/create_project.h"
#include "commands/library/folder_moves.h"
#include "commands/library/library_files.h"
#include "commands/library/listing.h"
#include "commands/library/trash.h"
#include "commands/paths/series_folders.h"
#include "commands/series/membership.h"
#include "dispatch/registry.h"
#include "records/library.h"
#include "records/series.h"

namespace orvik::library {

using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_library_commands(dispatch::Registry& registry) {
    // Takes no arguments but is not a pure read: the listing may rewrite the stored order file.
    registry.add("list_projects", RunClass::Sync, &list_projects);
    registry.add("create_project", RunClass::Sync, &create_project, arg<string>("title"), arg<string>("subtitle"),
                 arg<string>("author"), arg<string>("synopsis"), arg<string>("bookType"));

    registry.add("reorder_projects", RunClass::Sync, &reorder_projects, arg<std::vector<string>>("order"));
    registry.add("set_project_archived", RunClass::Sync, &set_project_archived, arg<string>("id"),
                 arg<bool>("archived"));
    registry.add("list_library_stacks", RunClass::Sync, &list_library_stacks);
    registry.add("save_library_stacks", RunClass::Sync, &save_library_stacks,
                 arg<std::vector<records::LibraryStack>>("stacks"));
    registry.add("rename_project_folder", RunClass::Sync, &rename_project_folder, arg<string>("folderName"),
                 arg<string>("newTitle"));

    // The entry name this returns is the value that `restore_project` takes as "trashEntry", since
    // the time stamp in it cannot be rebuilt from the folder name.
    registry.add("delete_project", RunClass::Sync, &delete_project, arg<string>("folderName"));
    registry.add("restore_project", RunClass::Sync, &restore_project, arg<string>("trashEntry"));

    // The series' rows: the series folder has none of its own.
    registry.add("list_series", RunClass::Sync, &paths::list_series);
    registry.add("set_book_series", RunClass::Sync, &series::set_book_series, arg<string>("folderName"),
                 arg<std::optional<records::SeriesRequest>>("request"));
}

}  // namespace orvik::library
