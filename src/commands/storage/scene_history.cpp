#include "commands/storage/scene_history.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/signed_decimal.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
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

namespace {

// The ids of the snapshot files in the folder open as `folder_fd`, largest
// first; empty when it can't be listed.
std::vector<std::int64_t> snapshot_ids_in(int folder_fd) {
    std::vector<std::int64_t> ids;
    const int own = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return ids;
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return ids;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = utf8_lossy(entry->d_name);
        if (!std::string_view(name).ends_with(kJsonSuffix)) continue;
        const std::string_view rest = std::string_view(name).substr(0, name.size() - kJsonSuffix.size());
        if (const std::optional<std::int64_t> id = parse_snapshot_id(rest)) ids.push_back(*id);
    }
    ::closedir(listing);
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

std::string snapshot_name(std::int64_t id) { return std::to_string(id) + std::string(kJsonSuffix); }

// The folder `name` inside the folder `parent_fd` (links followed: the
// path was checked), made first when `create` says and it is missing.
UniqueFd open_or_make(int parent_fd, const char* name, bool create) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    UniqueFd folder(::openat(parent_fd, name, kFlags));
    if (folder.get() < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent_fd, name, 0777) == 0 || errno == EEXIST) folder = UniqueFd(::openat(parent_fd, name, kFlags));
    }
    return folder;
}

}  // namespace

std::vector<std::int64_t> list_snapshot_ids(const fs::path& history_folder) {
    const UniqueFd folder(::open(history_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return {};
    return snapshot_ids_in(folder.get());
}

BookSceneHistory::BookSceneHistory(std::string_view folder_name, std::string_view scene_id, int book_fd)
    : book_fd_(book_fd), scene_id_(scene_id) {
    check_name(NameRule::SceneId, scene_id);
    check_name(NameRule::BookFolderColonAllowed, folder_name);
    // The book folder is open inside the library, so a history folder that
    // the kernel reaches beneath it (or one not there yet) is inside too,
    // without the library root being resolved again. Any other answer (a
    // link that leaves the book) is judged by the path.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string below = "history/" + scene_id_;
    const UniqueFd inside(static_cast<int>(::syscall(SYS_openat2, book_fd, below.c_str(), &how, sizeof how)));
    if (inside.get() >= 0 || errno == ENOENT) return;
    (void)scene_history_folder(folder_name, scene_id);
}

UniqueFd BookSceneHistory::open_folder(bool create) const noexcept {
    const UniqueFd history = open_or_make(book_fd_, "history", create);
    if (history.get() < 0) return UniqueFd();
    return open_or_make(history.get(), scene_id_.c_str(), create);
}

std::vector<std::int64_t> BookSceneHistory::ids() const noexcept {
    try {
        const UniqueFd folder = open_folder(false);
        return folder.get() < 0 ? std::vector<std::int64_t>{} : snapshot_ids_in(folder.get());
    } catch (...) {
        return {};
    }
}

std::optional<std::string> BookSceneHistory::read(std::int64_t id) const noexcept {
    try {
        const UniqueFd folder = open_folder(false);
        if (folder.get() < 0) return std::nullopt;
        std::string bytes;
        std::error_code error;
        if (!try_read_file_into_at(folder.get(), snapshot_name(id), bytes, error, FileKind::Scene)) return std::nullopt;
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool BookSceneHistory::due() const noexcept {
    try {
        return spacing_elapsed(ids(), now_unix_millis());
    } catch (...) {
        return false;
    }
}

namespace {

void prune_in(int folder_fd) {
    const std::vector<std::int64_t> ids = snapshot_ids_in(folder_fd);
    for (std::size_t i = kSnapshotsKept; i < ids.size(); ++i) {
        (void)::unlinkat(folder_fd, snapshot_name(ids[i]).c_str(), 0);
    }
}

}  // namespace

void BookSceneHistory::store_and_prune(std::string_view bytes) const noexcept {
    try {
        const UniqueFd folder = open_folder(true);
        if (folder.get() < 0) return;
        (void)try_write_file_atomic_at(folder.get(), snapshot_name(now_unix_millis()), bytes);
        // A failed store still prunes: copies from elsewhere may have piled up.
        prune_in(folder.get());
    } catch (...) {
    }
}

std::optional<std::string> BookSceneHistory::store_linked(int scenes_fd, std::string_view scene_name,
                                                          std::string_view bytes) const noexcept {
    try {
        const UniqueFd folder = open_folder(true);
        if (folder.get() < 0) return std::nullopt;
        const std::string snapshot = snapshot_name(now_unix_millis());
        if (!try_link_file_durably_at(scenes_fd, scene_name, folder.get(), snapshot)) {
            // The scene file may have changed since its bytes were read: the
            // name is kept only for a plain file (a link names a symbolic
            // link itself) holding exactly those bytes.
            std::error_code error;
            std::string held;
            if (try_read_regular_file_at(folder.get(), snapshot.c_str(), held, error, bytes.size(),
                                         LinkAtName::Refuse) &&
                held == bytes) {
                return snapshot;
            }
            (void)::unlinkat(folder.get(), snapshot.c_str(), 0);
        }
        (void)try_write_file_atomic_at(folder.get(), snapshot, bytes);
    } catch (...) {
    }
    return std::nullopt;
}

void BookSceneHistory::rewrite(const std::string& name, std::string_view bytes) const noexcept {
    try {
        const UniqueFd folder = open_folder(false);
        if (folder.get() >= 0) (void)try_write_file_atomic_at(folder.get(), name, bytes);
    } catch (...) {
    }
}

void BookSceneHistory::prune() const noexcept {
    try {
        const UniqueFd folder = open_folder(false);
        if (folder.get() >= 0) prune_in(folder.get());
    } catch (...) {
    }
}

void snapshot_before_scene_write(std::string_view folder_name, const SceneFile& new_scene,
                                 const fs::path& scene_path) noexcept {
    try {
        const fs::path book = scene_path.parent_path().parent_path();
        const UniqueFd book_fd(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (book_fd.get() < 0) return;
        const BookSceneHistory history(folder_name, new_scene.id, book_fd.get());
        std::error_code error;
        const std::optional<std::string> stored = try_read_file_bytes(scene_path, error, FileKind::Scene);
        if (!stored) return;
        // A stored file that does not parse is never copied automatically.
        if (!records::reads_as_scene_file(*stored)) return;
        snapshot_before_scene_write(history, new_scene, *stored);
    } catch (...) {
        // The history never stands in the way of the scene write.
    }
}

void snapshot_before_scene_write(const BookSceneHistory& history, const SceneFile& new_scene,
                                 std::string_view stored_bytes) noexcept {
    try {
        if (records::scene_file_doc_equals(stored_bytes, new_scene.doc)) return;
        if (!history.due()) return;
        history.store_and_prune(stored_bytes);
    } catch (...) {
        // The history never stands in the way of the scene write.
    }
}

void snapshot_scene_now(std::string_view folder_name, std::string_view scene_id) {
    (void)scene_history_folder(folder_name, scene_id);
    const fs::path book = library_root() / fs::path(std::string(folder_name));
    const LockedBookFolder opened(book);
    const UniqueFd scenes = opened.open_folder("scenes");
    std::string bytes;
    std::error_code error;
    if (!try_read_file_into_at(scenes.get(), book / "scenes" / (std::string(scene_id) + std::string(kJsonSuffix)),
                               bytes, error, FileKind::Scene)) {
        throw Error(read_failure_text(error, FileKind::Scene));
    }
    BookSceneHistory(folder_name, scene_id, opened.fd()).store_and_prune(bytes);
}

std::vector<records::SceneSnapshotInfo> list_scene_snapshots(std::string_view folder_name,
                                                             std::string_view scene_id) {
    const fs::path history_folder = scene_history_folder(folder_name, scene_id);
    std::vector<records::SceneSnapshotInfo> list;
    for (const std::int64_t id : list_snapshot_ids(history_folder)) {
        std::uint32_t word_count = 0;
        std::error_code error;
        if (const auto bytes = try_read_file_bytes(snapshot_file(history_folder, id), error, FileKind::Scene)) {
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
    return rec::from_bytes<SceneFile>(read_file_bytes(path, FileKind::Scene));
}

}  // namespace orvik::storage
