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

#include "base/descriptor.h"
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

// The history of one scene of a book folder held open (as `book_fd`, which
// must outlive the object): every step works relative to the book folder's
// descriptor, so that a book renamed or moved to the trash meanwhile keeps
// its copies, and nothing is ever made at its old path. The folders are made
// one level at a time inside the book ("history", then the scene's), never
// the book itself. No method throws; a copy that can't be kept is passed
// over (the history never stands in the way of the scene write).
class BookSceneHistory {
public:
    // After scene_history_folder's checks of the names and of links out of
    // the library, whose refusals it throws.
    BookSceneHistory(std::string_view folder_name, std::string_view scene_id, int book_fd);

    // The ids of the copies, largest first; empty without a folder.
    std::vector<std::int64_t> ids() const noexcept;
    // The bytes of the copy `id`; none when it can't be read.
    std::optional<std::string> read(std::int64_t id) const noexcept;
    // Whether the automatic copy is due by time: the newest copy is at least
    // ten minutes old, or there is none.
    bool due() const noexcept;
    // Stores the bytes as a new copy named by the current time and prunes to
    // the newest 40.
    void store_and_prune(std::string_view bytes) const noexcept;
    // Stores the scene file `scene_name` of the folder `scenes_fd`, which
    // holds `bytes`, as a new copy without pruning (a save prunes once its
    // new file is in place). Where the file system allows, the copy is a
    // second name of the scene file, made right before the scene file is
    // replaced by a new one (so nothing is written but the name), and
    // checked to hold exactly `bytes`; its name is returned then, for a
    // caller that fails to replace the scene file to give the copy bytes of
    // its own (rewrite). Otherwise the bytes are written as a copy.
    std::optional<std::string> store_linked(int scenes_fd, std::string_view scene_name,
                                            std::string_view bytes) const noexcept;
    // Gives the copy `name` the bytes as a file of its own.
    void rewrite(const std::string& name, std::string_view bytes) const noexcept;
    // Keeps the 40 newest copies.
    void prune() const noexcept;

private:
    UniqueFd open_folder(bool create) const noexcept;

    int book_fd_;
    std::string scene_id_;
};

// The automatic copy before a scene write (see above), for the scene file at
// `scene_path` in its book folder. Never throws.
void snapshot_before_scene_write(std::string_view folder_name, const records::SceneFile& new_scene,
                                 const std::filesystem::path& scene_path) noexcept;
// The same for a stored file already read, known to be a scene document:
// its document is compared without being built, so that the save of a
// large scene needs no room for a second copy of it.
void snapshot_before_scene_write(const BookSceneHistory& history, const records::SceneFile& new_scene,
                                 std::string_view stored_bytes) noexcept;

// Commands. Each throws orvik::Error with the user-facing text.
void snapshot_scene_now(std::string_view folder_name, std::string_view scene_id);
std::vector<records::SceneSnapshotInfo> list_scene_snapshots(std::string_view folder_name,
                                                             std::string_view scene_id);
records::SceneFile read_scene_snapshot(std::string_view folder_name, std::string_view scene_id,
                                       std::string_view snapshot_id);

}  // namespace orvik::storage
