/*
 * Finds the folders of file-sync services that exist on disk and returns them as rows of kind,
 * label and path. detect_sync_folders makes the candidates in a fixed order and hands each one to
 * a Finder, which keeps it only when it is a folder not yet listed. dropbox_paths picks account
 * folders out of an already parsed value and touches no disk. No state outlives a call.
 */
#include "commands/backup/sync_folders.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>

#include "base/error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "commands/storage/files.h"
#include "json/reader.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

// The most info.json is read as: 1 << 20 = 1,048,576 bytes.
constexpr std::uint64_t kMaxInfoBytes = 1 << 20;

class Finder {
public:
    // The first candidate of a path wins, so the order of the calls decides the kind and label a
    // folder gets. After "/home/a/Dropbox", a candidate "/home/a/dropbox" is dropped.
    void add(std::string_view kind, std::string_view label, const fs::path& candidate) {
        if (candidate.empty() || !storage::is_folder(candidate)) return;
        std::string path = utf8_lossy(candidate.native());
        if (!taken_.insert(to_lower(path)).second) return;
        found_.push_back(records::SyncFolder{std::string(kind), std::string(label), std::move(path)});
    }
    // Moves the rows out, so it is called once, after the last add.
    std::vector<records::SyncFolder> take() { return std::move(found_); }

private:
    std::vector<records::SyncFolder> found_;
    std::set<std::string> taken_;
};

// Empty without HOME; paths joined to it are then relative to the current folder, matching the "."
// that is listed in that case.
fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? fs::path(home) : fs::path();
}

}  // namespace

std::vector<std::string> dropbox_paths(const json::Value& info) {
    std::vector<std::string> paths;
    if (!info.is_object()) return paths;
    // An account that is missing or has another shape is passed over without losing the other one.
    for (const char* member : {"personal", "business"}) {
        const json::Value* account = info.find(member);
        if (account == nullptr || !account->is_object()) continue;
        const json::Value* path = account->find("path");
        if (path != nullptr && path->is_string()) paths.push_back(path->as_string());
    }
    return paths;
}

std::vector<records::SyncFolder> detect_sync_folders() {
    Finder finder;
    const fs::path home = home_folder();
    // The OneDrive variables, APPDATA / LOCALAPPDATA and drive letters exist
    // only on Windows; every other place is a folder in the home folder.
    for (const auto& entry : storage::list_folder_or_empty(home.empty() ? fs::path(".") : home)) {
        const std::string name = utf8_lossy(entry.path().filename().native());
        if (name.starts_with("OneDrive")) finder.add("onedrive", name, home / entry.path().filename());
    }
    std::error_code error;
    if (const auto bytes = try_read_regular_file(home / ".dropbox" / "info.json", error, kMaxInfoBytes)) {
        try {
            // Bytes that do not parse end only this step; the fixed places below are still tried.
            for (const auto& path : dropbox_paths(json::parse(*bytes))) finder.add("dropbox", "Dropbox", path);
        } catch (const Error&) {
        }
    }
    // When info.json already named this same folder, add drops this row.
    finder.add("dropbox", "Dropbox", home / "Dropbox");
    finder.add("googledrive", "Google Drive", home / "Google Drive");
    finder.add("googledrive", "Google Drive", home / "My Drive");
    finder.add("icloud", "iCloud Drive", home / "iCloudDrive");
    finder.add("icloud", "iCloud Drive", home / "Library" / "Mobile Documents" / "com~apple~CloudDocs");
    const fs::path cloud_storage = home / "Library" / "CloudStorage";
    for (const auto& entry : storage::list_folder_or_empty(cloud_storage)) {
        const std::string name = utf8_lossy(entry.path().filename().native());
        const fs::path path = cloud_storage / entry.path().filename();
        if (name.starts_with("OneDrive")) {
            finder.add("onedrive", name, path);
        } else if (name.starts_with("Dropbox")) {
            finder.add("dropbox", "Dropbox", path);
        } else if (name.starts_with("GoogleDrive")) {
            const fs::path my_drive = path / "My Drive";
            // The inner "My Drive" is offered where it exists, else the account's own folder.
            finder.add("googledrive", "Google Drive", storage::is_folder(my_drive) ? my_drive : path);
        }
    }
    finder.add("other", "Nextcloud", home / "Nextcloud");
    finder.add("other", "MEGA", home / "MEGA");
    finder.add("other", "pCloud", home / "pCloudDrive");
    finder.add("other", "Sync", home / "Sync");
    return finder.take();
}

}  // namespace orvik::backup
