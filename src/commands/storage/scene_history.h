#pragma once
// Earlier versions of each scene: copies of the scene file as it was stored,
// one folder per scene at <book folder>/history/<sceneId>, each copy named by
// the moment of the store in Unix milliseconds followed by ".json".
//
// A scene write first copies the stored version when its document differs
// from the new one and the newest copy is at least ten minutes old (or there
// is none). Every store keeps the 40 newest copies. Names in the folder that
// are not a decimal integer followed by ".json" are never listed or removed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/scene.h"

namespace orvik::storage {

inline constexpr std::size_t kSnapshotsKept = 40;
inline constexpr std::int64_t kSnapshotSpacingMillis = 600'000;

// <library root>/<folderName>/history/<sceneId>. Checks the scene id first
// ("Invalid scene id"), then the folder name ("Invalid project path"), then
// resolves the library root. Nothing is created.
std::filesystem::path scene_history_folder(std::string_view folder_name, std::string_view scene_id);

// A snapshot id: an optional sign and one or more ASCII digits, in range of a
// signed 64-bit integer, nothing else.
std::optional<std::int64_t> parse_snapshot_id(std::string_view text);

// The snapshot ids in the folder, largest (newest) first; empty when the
// folder cannot be read.
std::vector<std::int64_t> list_snapshot_ids(const std::filesystem::path& history_folder);

// Stores the bytes as a new snapshot named by the current time and prunes to
// the newest 40. Creates the folder; every failure is ignored.
void write_scene_snapshot(const std::filesystem::path& history_folder, std::string_view bytes);

// Whether the automatic copy is due by time: the history folder resolves and
// its newest copy is at least ten minutes old, or there is none. Never throws.
bool scene_snapshot_due(std::string_view folder_name, std::string_view scene_id) noexcept;

// Stores the scene file at `scene_path`, which holds `bytes`, as a new
// snapshot of the scene once its history folder resolves, without pruning (a
// save prunes once its new file is in place: prune_scene_history). Where the
// file system allows, the snapshot is a second name of the scene file, made
// right before the scene file is replaced by a new one (so nothing is
// written but the name), and checked to hold exactly `bytes`; its path is
// returned then, for a caller that fails to replace the scene file to give
// the snapshot bytes of its own. Otherwise the bytes are written as a copy.
// Never throws.
std::optional<std::filesystem::path> store_scene_snapshot(std::string_view folder_name, std::string_view scene_id,
                                                          const std::filesystem::path& scene_path,
                                                          std::string_view bytes) noexcept;
// Keeps the 40 newest copies of the scene. Never throws.
void prune_scene_history(std::string_view folder_name, std::string_view scene_id) noexcept;

// The automatic copy before a scene write (see above). Never throws.
void snapshot_before_scene_write(std::string_view folder_name, const records::SceneFile& new_scene,
                                 const std::filesystem::path& scene_path) noexcept;
// The same for a stored file already read: its bytes and the scene they
// hold.
void snapshot_before_scene_write(std::string_view folder_name, const records::SceneFile& new_scene,
                                 std::string_view stored_bytes, const records::SceneFile& stored_scene) noexcept;

// Commands. Each throws orvik::Error with the user-facing text.
void snapshot_scene_now(std::string_view folder_name, std::string_view scene_id);
std::vector<records::SceneSnapshotInfo> list_scene_snapshots(std::string_view folder_name,
                                                             std::string_view scene_id);
records::SceneFile read_scene_snapshot(std::string_view folder_name, std::string_view scene_id,
                                       std::string_view snapshot_id);

}  // namespace orvik::storage
