/*
 * Installs the shell's two synchronous commands and implements the one that chooses the book for
 * city-map downloads.
 */
#include "app/shell_commands.h"

#include "app/window_state.h"
#include "base/error.h"
#include "base/names.h"
#include "dispatch/registry.h"
#include "records/shell_records.h"

namespace orvik::app {

using dispatch::arg;
using dispatch::RunClass;

void set_city_download_target(CityDownloadState& state, const std::optional<std::string>& folder_name) {
    // Checked before the state is touched, so a throw keeps the old target; no name skips the
    // check and clears it.
    if (folder_name) check_name(NameRule::BookFolder, *folder_name);
    state.set_target(folder_name);
}

void register_shell_commands(dispatch::Registry& registry) {
    registry.add("save_window_state", RunClass::Sync, &save_window_state, arg<records::WindowState>("state"));
    // The bindings follow the function's parameter order: managed state first, then the caller's
    // argument.
    registry.add("set_city_download_target", RunClass::Sync, &set_city_download_target,
                 dispatch::managed<CityDownloadState>(), arg<std::optional<std::string>>("folderName"));
}

}  // namespace orvik::app
