/*
 * Steers a web view download into the chosen book's lore folder and reports its end. The two
 * functions meet only in the CityDownloadState: the first files an announcement under the
 * destination path, the second takes it out by that same path, so the path must come back
 * unchanged.
 */
#include "shell/city_downloads.h"

#include <string>
#include <system_error>

#include "app/city_download_state.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/uuid.h"
#include "commands/paths/series_folders.h"
#include "dispatch/events.h"
#include "records/shell_records.h"

namespace orvik::shell {

namespace fs = std::filesystem;

namespace {

bool usable_target(std::string_view name) { return name_allowed(NameRule::BookFolder, name); }

// When the folder lookup throws, the path is built directly below the library root instead, so the
// download still gets a destination.
fs::path lore_folder_of(const fs::path& root, const std::string& folder_name) {
    try {
        return paths::book_kind_folder(folder_name, "lore");
    } catch (const Error&) {
        return root / folder_name / "lore";
    }
}

}  // namespace

std::optional<fs::path> redirect_download(app::App& app, std::string_view suggested_file_name) {
    auto& state = app.state<app::CityDownloadState>();
    const std::optional<std::string> target = state.target();
    if (!target || !usable_target(*target)) return std::nullopt;

    fs::path root;
    try {
        root = library_root();
    } catch (const Error&) {
        return std::nullopt;
    }

    // The suggested name may come as a path; only its last part counts.
    const std::string file_name = fs::path(std::string(suggested_file_name)).filename().string();
    const std::string_view stem = file_stem(file_name);
    // The title is shown to the user and sent on as text, so an empty stem or one that is not
    // valid UTF-8 gives way to "City Map".
    const std::string title =
        (stem.empty() || !is_valid_utf8(stem)) ? std::string(kDefaultCityMapTitle) : std::string(stem);
    const std::string extension = file_extension_lower(file_name).value_or(std::string(kDefaultCityMapExtension));
    // The UUID keeps two downloads with the same suggested name from overwriting each other.
    const std::string saved_name = "city-" + new_uuid_v4() + "." + extension;

    const fs::path destination = lore_folder_of(root, *target) / saved_name;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);  // a failure shows when the download is written

    state.add_pending(destination, records::CityMapSaved{*target, "lore/" + saved_name, title});
    return destination;
}

void finish_download(app::App& app, const std::optional<fs::path>& path, bool succeeded) {
    if (!path) return;
    // Taken out before success is looked at, so a failed download leaves no entry behind.
    std::optional<records::CityMapSaved> announcement = app.state<app::CityDownloadState>().take_pending(*path);
    if (announcement && succeeded) app.emit_record(dispatch::kCityMapSavedEvent, *announcement);
}

}  // namespace orvik::shell
