#include "app/shell_commands.h"

#include <filesystem>
#include <span>

#include "app/window_state.h"
#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "dispatch/registry.h"
#include "records/shell_records.h"

namespace orvik::app {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::RunClass;

void set_city_download_target(CityDownloadState& state, const std::optional<std::string>& folder_name) {
    if (folder_name) check_name(NameRule::BookFolder, *folder_name);
    state.set_target(folder_name);
}

std::string import_manuscript_image_bytes(App&, const std::string& folder_name, const std::string& extension,
                                          const std::vector<std::uint8_t>& bytes) {
    check_name(NameRule::BookFolder, folder_name);
    const std::string ext = normalize_image_extension(extension);
    check_name(NameRule::ImageExtension, ext);
    const fs::path root = library_root();
    const std::string file_name = new_uuid_v4() + "." + ext;
    const fs::path folder = root / folder_name / "manuscript";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(error_text(ec));
    write_file_atomic(folder / file_name, std::span<const std::uint8_t>(bytes));
    return "manuscript/" + file_name;
}

void register_shell_commands(dispatch::Registry& registry) {
    registry.add(
        "save_window_state", RunClass::Sync,
        [](App&, const records::WindowState& state) { save_window_state(state); }, dispatch::app_handle(),
        arg<records::WindowState>("state"));
    registry.add("set_city_download_target", RunClass::Sync, &set_city_download_target,
                 dispatch::managed<CityDownloadState>(), arg<std::optional<std::string>>("folderName"));
    registry.add("import_manuscript_image_bytes", RunClass::Sync, &import_manuscript_image_bytes,
                 dispatch::app_handle(), arg<std::string>("folderName"), arg<std::string>("extension"),
                 arg<std::vector<std::uint8_t>>("bytes"));
}

}  // namespace orvik::app
