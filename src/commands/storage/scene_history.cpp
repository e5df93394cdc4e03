#include "commands/storage/scene_history.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/signed_decimal.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::storage {

using records::SceneFile;

namespace {

constexpr std::string_view kJsonSuffix = ".json";

fs::path snapshot_file(const fs::path& history_folder, std::int64_t id) {
    return history_folder / (std::to_string(id) + std::string(kJsonSuffix));
}

// At least ten minutes since the newest copy, or no copy yet. The difference
// is signed: a newest copy stamped in the future holds copies back until the
// clock has passed it by ten minutes.
bool spacing_elapsed(const std::vector<std::int64_t>& ids, std::int64_t now_millis) {
    if (ids.empty()) return true;
    const __int128 elapsed = static_cast<__int128>(now_millis) - ids.front();
    return elapsed >= kSnapshotSpacingMillis;
}

}  // namespace

fs::path scene_history_folder(std::string_view folder_name, std::string_view scene_id) {
    check_name(NameRule::SceneId, scene_id);
    check_name(NameRule::BookFolderColonAllowed, folder_name);
    const fs::path root = library_root();
    fs::path folder = root / fs::path(std::string(folder_name)) / "history" / fs::path(std::string(scene_id));
    // Pruning deletes in this folder: never through a link out of the library.
    paths::check_inside_library(root, folder);
    return folder;
}

std::optional<std::int64_t> parse_snapshot_id(std::string_view text) { return parse_signed_decimal(text); }

std::vector<std::int64_t> list_snapshot_ids(const fs::path& history_folder) {
    std::vector<std::int64_t> ids;
    for (const fs::directory_entry& entry : list_folder_or_empty(history_folder)) {
        const std::string name = utf8_lossy(entry.path().filename().native());
        if (!std::string_view(name).ends_with(kJsonSuffix)) continue;
        const std::string_view rest = std::string_view(name).substr(0, name.size() - kJsonSuffix.size());
        if (const std::optional<std::int64_t> id = parse_snapshot_id(rest)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

namespace {

// The name of a copy stored now, once its folder is there; nothing when the
// folder could not be made.
std::optional<fs::path> new_snapshot_file(const fs::path& history_folder) {
    std::error_code error;
    fs::create_directories(history_folder, error);
    if (error) return std::nullopt;
    return snapshot_file(history_folder, now_unix_millis());
}

// False when the folder could not be made (there is nothing to prune then).
bool store_snapshot_file(const fs::path& history_folder, std::string_view bytes) {
    const std::optional<fs::path> snapshot = new_snapshot_file(history_folder);
    if (!snapshot) return false;
    (void)try_write_file_atomic(*snapshot, bytes);
    return true;
}

void prune_snapshots(const fs::path& history_folder) {
    const std::vector<std::int64_t> ids = list_snapshot_ids(history_folder);
    std::error_code error;
    for (std::size_t i = kSnapshotsKept; i < ids.size(); ++i) {
        fs::remove(snapshot_file(history_folder, ids[i]), error);
    }
}

}  // namespace

void write_scene_snapshot(const fs::path& history_folder, std::string_view bytes) {
    // A failed store still prunes: copies from elsewhere may have piled up.
    if (store_snapshot_file(history_folder, bytes)) prune_snapshots(history_folder);
}

bool scene_snapshot_due(std::string_view folder_name, std::string_view scene_id) noexcept {
    try {
        return spacing_elapsed(list_snapshot_ids(scene_history_folder(folder_name, scene_id)), now_unix_millis());
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> store_scene_snapshot(std::string_view folder_name, std::string_view scene_id,
                                             const fs::path& scene_path, std::string_view bytes) noexcept {
    try {
        const std::optional<fs::path> made = new_snapshot_file(scene_history_folder(folder_name, scene_id));
        if (!made) return std::nullopt;
        const fs::path& snapshot = *made;
        if (!try_link_file_durably(scene_path, snapshot)) {
            // The scene file may have changed since its bytes were read: the
            // name is kept only for a plain file (a link names a symbolic
            // link itself) holding exactly those bytes.
            std::error_code error;
            std::string held;
            if (fs::symlink_status(snapshot, error).type() == fs::file_type::regular &&
                try_read_regular_file_into(snapshot, held, error) && held == bytes) {
                return snapshot;
            }
            fs::remove(snapshot, error);
        }
        (void)try_write_file_atomic(snapshot, bytes);
    } catch (...) {
        // The history never stands in the way of the scene write.
    }
    return std::nullopt;
}

void prune_scene_history(std::string_view folder_name, std::string_view scene_id) noexcept {
    try {
        prune_snapshots(scene_history_folder(folder_name, scene_id));
    } catch (...) {
    }
}

void snapshot_before_scene_write(std::string_view folder_name, const SceneFile& new_scene,
                                 const fs::path& scene_path) noexcept {
    try {
        std::error_code error;
        const std::optional<std::string> stored = try_read_file_bytes(scene_path, error);
        if (!stored) return;
        // A stored file that does not parse is never copied automatically.
        const SceneFile stored_scene = rec::from_bytes<SceneFile>(*stored);
        snapshot_before_scene_write(folder_name, new_scene, *stored, stored_scene);
    } catch (...) {
        // The history never stands in the way of the scene write.
    }
}

void snapshot_before_scene_write(std::string_view folder_name, const SceneFile& new_scene,
                                 std::string_view stored_bytes, const SceneFile& stored_scene) noexcept {
    try {
        const fs::path history_folder = scene_history_folder(folder_name, new_scene.id);
        if (stored_scene.doc == new_scene.doc) return;
        if (!spacing_elapsed(list_snapshot_ids(history_folder), now_unix_millis())) return;
        write_scene_snapshot(history_folder, stored_bytes);
    } catch (...) {
        // The history never stands in the way of the scene write.
    }
}

void snapshot_scene_now(std::string_view folder_name, std::string_view scene_id) {
    const fs::path history_folder = scene_history_folder(folder_name, scene_id);
    const fs::path scene_path = library_root() / fs::path(std::string(folder_name)) / "scenes" /
                                (std::string(scene_id) + std::string(kJsonSuffix));
    write_scene_snapshot(history_folder, read_file_bytes(scene_path));
}

std::vector<records::SceneSnapshotInfo> list_scene_snapshots(std::string_view folder_name,
                                                             std::string_view scene_id) {
    const fs::path history_folder = scene_history_folder(folder_name, scene_id);
    std::vector<records::SceneSnapshotInfo> list;
    for (const std::int64_t id : list_snapshot_ids(history_folder)) {
        std::uint32_t word_count = 0;
        std::error_code error;
        if (const auto bytes = try_read_file_bytes(snapshot_file(history_folder, id), error)) {
            try {
                word_count = rec::from_bytes<SceneFile>(*bytes).word_count;
            } catch (const Error&) {
            }
        }
        list.push_back(records::scene_snapshot_info(id, word_count));
    }
    return list;
}

SceneFile read_scene_snapshot(std::string_view folder_name, std::string_view scene_id,
                              std::string_view snapshot_id) {
    if (!parse_snapshot_id(snapshot_id)) throw Error("Invalid snapshot");
    const fs::path history_folder = scene_history_folder(folder_name, scene_id);
    // The name as given: a leading "+" or zeros name another file than the
    // listing would.
    const fs::path path = history_folder / (std::string(snapshot_id) + std::string(kJsonSuffix));
    return rec::from_bytes<SceneFile>(read_file_bytes(path));
}

}  // namespace orvik::storage
