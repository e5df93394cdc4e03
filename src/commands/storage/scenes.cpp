#include "commands/storage/scenes.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/timestamp.h"
#include "cloud/merge/scene_merge.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/side_work.h"
#include "commands/storage/written_scenes.h"
#include "json/reader.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::storage {

using records::SceneFile;

namespace {

fs::path scene_file_in(const fs::path& book_folder, std::string_view scene_id) {
    return book_folder / "scenes" / (std::string(scene_id) + ".json");
}

SceneFile read_scene_file(const fs::path& path) {
    return rec::from_bytes<SceneFile>(read_file_bytes(path, FileKind::Scene));
}

// What a walk over the scenes does with a scene file that is there but does
// not read (unreadable, or not a scene document).
enum class DamagedScene { Skip, Fail };

// The text with which reading all scenes stops at a damaged one.
std::string damaged_scene_text(const records::SceneNode& scene, std::string_view reason) {
    return "The scene \"" + scene.title + "\" (" + scene.id + ") couldn't be read: " + std::string(reason);
}

// Walks the manifest's scenes in reading order with each one that reads.
// Scenes with a bad id, without a file or whose file is a link out of the
// library are passed over without a trace;
// a damaged file is passed over too, or ends the walk with
// damaged_scene_text, as `damaged` says. `before`, when given, sees the
// book's folder and manifest first.
using BeforeScenes = std::function<void(const fs::path& book_folder, const records::BookManifest&)>;
void for_each_listed_scene(std::string_view folder_name, DamagedScene damaged,
                           const std::function<void(const records::ChapterNode&,
                                                    const records::SceneNode&, SceneFile)>& visit,
                           const BeforeScenes& before = {}) {
    check_name(NameRule::BookFolder, folder_name);
    const records::BookManifest manifest = read_manifest(folder_name);
    const fs::path root = library_root();
    const fs::path book_folder = root / fs::path(std::string(folder_name));
    // As for one scene (scene_file_path): never through a link out of the
    // library.
    paths::check_inside_library(root, book_folder / "scenes");
    if (before) before(book_folder, manifest);
    for (const records::ChapterNode& chapter : manifest.structure) {
        for (const records::SceneNode& scene : chapter.scenes) {
            if (!name_allowed(NameRule::SceneId, scene.id)) continue;
            std::error_code error;
            const std::optional<std::string> bytes =
                try_read_file_bytes(scene_file_in(book_folder, scene.id), error, FileKind::Scene);
            // A scene file that is a link out of the library is left out
            // like a missing one: it is never read.
            if (!bytes && (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
                           is_link_out(error))) {
                continue;
            }
            std::optional<SceneFile> file;
            try {
                if (!bytes) throw Error(read_failure_text(error, FileKind::Scene));
                file = rec::from_bytes<SceneFile>(*bytes);
            } catch (const Error& failure) {
                if (damaged == DamagedScene::Skip) continue;
                throw Error(damaged_scene_text(scene, failure.what()));
            }
            visit(chapter, scene, std::move(*file));
        }
    }
}

}  // namespace

namespace {

// The scene file's path by the names' rules, not yet checked against links
// out of the library.
fs::path scene_file_path_by_name(std::string_view folder_name, std::string_view scene_id) {
    check_name(NameRule::SceneId, scene_id);
    check_name(NameRule::BookFolder, folder_name);
    return scene_file_in(library_root() / fs::path(std::string(folder_name)), scene_id);
}

}  // namespace

fs::path scene_file_path(std::string_view folder_name, std::string_view scene_id) {
    fs::path path = scene_file_path_by_name(folder_name, scene_id);
    // The folder is checked on every call (one path resolution), its files
    // are not: a link at a scene file is replaced by a write, and read only
    // when it stays inside the library (read_file_bytes).
    const fs::path scenes = path.parent_path();
    paths::check_inside_library(scenes.parent_path().parent_path(), scenes);
    return path;
}

SceneFile read_scene(std::string_view folder_name, std::string_view scene_id) {
    return read_scene_file(scene_file_path(folder_name, scene_id));
}

namespace {

std::mutex save_hook_mutex;
SaveStepHook save_step_hook;

void run_save_step_hook(SaveStep step) {
    SaveStepHook hook;
    {
        const std::lock_guard lock(save_hook_mutex);
        hook = save_step_hook;
    }
    if (hook) hook(step);
}

// A kept buffer for the span of one save, kept again afterwards.
struct SaveBuffer {
    SaveBuffer() : text(take_scene_buffer()) {}
    ~SaveBuffer() { give_back_scene_buffer(std::move(text)); }
    SaveBuffer(const SaveBuffer&) = delete;
    SaveBuffer& operator=(const SaveBuffer&) = delete;
    std::string text;
};

// A scene file of a book held open (and locked) for one write, found by
// the path that scene_file_path gave.
struct OpenedScene {
    explicit OpenedScene(const fs::path& scene_path, const BookWriteLock::BeforeWaiting& before_waiting = {})
        : path(scene_path),
          book(scene_path.parent_path().parent_path(), before_waiting),
          scenes(book.open_folder("scenes")),
          name(scene_path.filename().native()) {}
    fs::path path;
    LockedBookFolder book;
    UniqueFd scenes;
    std::string name;  // "<id>.json"
};

// The scene's folders opened for a write, by a path that scene_file_path
// has not checked: opening them refuses links out of the library as that
// check would, and a failure to open them is told as it tells it (a library
// root that can't be entered, say) where it has a word for it.
OpenedScene open_scene_checked(const fs::path& scene_path, const BookWriteLock::BeforeWaiting& before_waiting) {
    try {
        return OpenedScene(scene_path, before_waiting);
    } catch (const Error&) {
        const fs::path scenes = scene_path.parent_path();
        paths::check_inside_library(scenes.parent_path().parent_path(), scenes);
        throw;
    }
}

// The history and damaged-copy rules for stored bytes that were not written
// here (or changed since): they are read as JSON.
void keep_unknown_stored_version(const OpenedScene& opened, const BookSceneHistory* history, const SceneFile& scene,
                                 const std::string& stored) {
    // The stored document is never built: its bytes are checked for being
    // a scene document and, when the time rule lets a copy be taken,
    // compared with the new one as they are read.
    if (!records::reads_as_scene_file(stored)) {
        // Not a scene document: kept beside it before it is replaced.
        keep_damaged_copy_at(opened.scenes.get(), opened.name, stored);
    } else if (history && history->due()) {
        snapshot_before_scene_write(*history, scene, stored);
    }
}

// What becomes of the stored version before a save replaces it: a history
// copy when one is due, a damaged copy when it is not a scene document.
// `last` is what this process last wrote there, if it remembers.
struct KeptVersion {
    bool prune = false;                     // a history copy was stored (or tried): prune after
    std::optional<std::string> shared_copy;  // a copy that is a second name of the stored file
};
KeptVersion keep_stored_version(const OpenedScene& opened, const BookSceneHistory* history, const SceneFile& scene,
                                const WrittenScene* last) {
    SaveBuffer stored;
    std::error_code error;
    if (!try_read_file_into_at(opened.scenes.get(), opened.path, stored.text, error, FileKind::Scene)) {
        // Too large to read, or unreadable, is still the author's file: kept
        // whole beside it. Nothing there or a link out of the library:
        // nothing to keep (the write replaces a link).
        keep_unread_file_at(opened.scenes.get(), opened.name, error);
        return {};
    }
    run_save_step_hook(SaveStep::StoredRead);
    if (last && stored.text == last->bytes) {
        // Still what this process wrote: a scene document holding the
        // remembered document.
        if (history && last->doc != scene.doc && history->due()) {
            return {true, history->store_linked(opened.scenes.get(), opened.name, last->bytes)};
        }
        return {};
    }
    keep_unknown_stored_version(opened, history, scene, stored.text);
    return {};
}

// The scene's history in the opened book; none when its folder is refused
// (a link out of the library), which only means that no copy is kept.
std::optional<BookSceneHistory> history_of(std::string_view folder_name, std::string_view scene_id,
                                           const OpenedScene& opened) {
    try {
        return BookSceneHistory(folder_name, scene_id, opened.book.fd());
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The scene file's bytes while another writer holds the book's lock; none
// when it can't be read (then nothing is merged).
std::optional<std::string> bytes_before_the_lock(const fs::path& path) {
    std::error_code error;
    return try_read_file_bytes(path, error, FileKind::Scene);
}

std::optional<json::Value> parsed_or_none(const std::string& bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

std::string scene_display_name(std::string_view folder_name, const std::string& scene_id) {
    try {
        for (const records::ChapterNode& chapter : read_manifest(folder_name).structure) {
            for (const records::SceneNode& node : chapter.scenes) {
                if (node.id == scene_id) return node.title;
            }
        }
    } catch (const Error&) {}
    return scene_id;
}

// The text `updatedAt` of a scene value; none without one.
std::optional<std::string> stamp_of(const json::Value& scene) {
    const json::Value* stamp = scene.find("updatedAt");
    if (!stamp || !stamp->is_string()) return std::nullopt;
    return stamp->as_string();
}

// The same of a scene file's bytes, read past the other members without
// building them (a large scene's document would be built only to be let
// go): of repeated keys the last counts, as it does in the parsed value.
// None when the bytes are no JSON object; what else parsing would refuse
// is left to the parse that a merge makes.
std::optional<std::string> stamp_in(std::string_view bytes) {
    try {
        json::Reader reader(bytes, false);
        if (reader.peek() != '{') return std::nullopt;
        reader.enter();
        std::optional<std::string> stamp;
        std::string_view key;
        for (bool first = true; reader.next_key(first, key); first = false) {
            const bool is_stamp = key == "updatedAt";
            reader.colon();
            if (is_stamp && reader.peek() == '"') {
                stamp = std::string(reader.string());
            } else {
                if (is_stamp) stamp.reset();
                reader.skip_value();
            }
        }
        return stamp;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// How many of the newest history copies are looked through for the version
// a save was made from: a sync keeps the version it replaces as the newest
// (after the others' version of a conflict).
constexpr std::size_t kCopiesLookedThrough = 3;

// The version a save was made from, once the file no longer holds it.
struct MadeFrom {
    std::optional<json::Value> base;  // none: no common version known
    bool began = false;               // the base is the file as the save began
};

// What the save stamped `read_stamp` was made from, when the file (`now`,
// stamped `now_stamp`) is another version: none when it is the version
// read, or when no version known here carries the stamp. `began` is the file
// when the save began to wait for the lock, if it `waited` (none: there was
// no file); `last` what this process wrote there last.
std::optional<MadeFrom> version_made_from(const std::string& read_stamp, bool waited,
                                          const std::optional<std::string>& began, const WrittenScene* last,
                                          const BookSceneHistory* history, const std::string& now,
                                          const std::optional<std::string>& now_stamp) {
    const bool changed_while_waiting = waited && began != now;
    // The file carries the stamp: the save was made from it, unless what
    // this process wrote there carries it too and was replaced since (a
    // sync's merge with it may keep its stamp).
    const bool stamped_now = now_stamp == read_stamp;
    // A version that carries the stamp, other than the file.
    const auto stamped = [&](const std::string& bytes) -> std::optional<json::Value> {
        if (bytes == now || bytes.find(read_stamp) == std::string::npos) return std::nullopt;
        std::optional<json::Value> version = parsed_or_none(bytes);
        if (!version || stamp_of(*version) != read_stamp) return std::nullopt;
        return version;
    };
    if (changed_while_waiting && began) {
        if (auto version = stamped(*began)) return MadeFrom{std::move(version), true};
    }
    if (last) {
        if (auto version = stamped(last->bytes)) return MadeFrom{std::move(version), false};
    }
    if (stamped_now && !changed_while_waiting) return std::nullopt;
    if (history && !read_stamp.empty()) {
        const std::vector<std::int64_t> ids = history->ids();
        for (std::size_t i = 0; i < ids.size() && i < kCopiesLookedThrough; ++i) {
            if (const std::optional<std::string> copy = history->read(ids[i])) {
                if (auto version = stamped(*copy)) return MadeFrom{std::move(version), false};
            }
        }
    }
    if (changed_while_waiting) return MadeFrom{began ? parsed_or_none(*began) : std::nullopt, true};
    // A stamp that names no version known here (a caller that doesn't give
    // back the stamp it read, or a version gone from the history) is no
    // sign of what the save was made from: it is written as given.
    return std::nullopt;
}

// A version another writer put in place since the one this save was made
// from (while the save waited for the lock: `began` is the file when the
// wait began; or before the save came) is merged into the save three-way,
// so that it is not replaced unseen. On a conflict, a save made from the
// file as it began stays as given and the other version goes to the
// scene's history, as the sync keeps this side's version; a save made from
// an older version is set aside in the history instead, so the version in
// place, which this computer's editor never showed, stays.
SavedScene merge_change_since_read(std::string_view folder_name, const OpenedScene& opened,
                                   const std::string& read_stamp, bool waited, const std::optional<std::string>& began,
                                   const WrittenScene* last, const BookSceneHistory* history, SceneFile& scene) {
    // A save with no stamp that did not wait names no version it was made
    // from (every version written here has one): written as given, with no
    // look at the file.
    if (!waited && read_stamp.empty()) return {};
    SaveBuffer now;
    std::error_code error;
    if (!try_read_file_into_at(opened.scenes.get(), opened.path, now.text, error, FileKind::Scene)) return {};
    // The file holds this process's own save: one that landed while this
    // one waited, or one made since the version this save was made from.
    const bool own = last && last->bytes == now.text;
    if (own && waited) return {};
    const std::optional<MadeFrom> made_from =
        version_made_from(read_stamp, waited, began, last, history, now.text, stamp_in(now.text));
    if (!made_from) return {};
    // Only a merge needs the file's document.
    const std::optional<json::Value> theirs = parsed_or_none(now.text);
    if (!theirs || !records::reads_as_scene_file(now.text)) return {};  // a damaged file is kept aside as ever
    const json::Value* base = made_from->base ? &*made_from->base : nullptr;
    merge::SceneMergeResult merged = merge::merge_scene_file(base, rec::to_value(scene), *theirs);
    SavedScene saved{true, std::nullopt, false};
    if (merged.conflict) {
        saved.conflict = scene_display_name(folder_name, scene.id);
        saved.set_aside = !made_from->began && history;
        if (saved.set_aside) {
            history->store_and_prune(json::to_pretty(rec::to_value(scene)));
        } else {
            if (history) history->store_and_prune(now.text);
            // The words kept out are another writer's: whoever made them is
            // to be told when this save goes out.
            note_save_kept_over(KeptOverSave{book_identity(opened.path.parent_path().parent_path()),
                                             "scenes/" + opened.name, std::move(now.text)});
        }
        return saved;
    }
    SceneFile result = rec::from_value<SceneFile>(merged.scene);
    result.id = scene.id;
    result.updated_at = scene.updated_at;
    scene = std::move(result);
    return saved;
}

// What a save leaves to settle once its file is in place: the scene as
// written and its bytes, whether its document reads back as itself (judged
// on the helper thread while the file syncs), and the write it replaced.
struct LeftToSettle {
    explicit LeftToSettle(SceneFile written) : scene(std::move(written)) {}
    SceneFile scene;
    std::string bytes;
    bool reads_back = false;
    std::optional<WrittenScene> replaced;
    std::uint64_t replacements = 0;   // scene_replacements() as the file was written
    std::optional<SideWork> checked;  // last, so that it goes first, once the check is done
};

// Remembers the write of `path` when its document reads back as itself,
// and lets the write it replaced go: after the save has answered
// (settle_written_scene).
void settle_after_write(const std::string& path, std::shared_ptr<LeftToSettle> left) noexcept {
    settle_written_scene(path, [path, left = std::move(left)]() mutable {
        if (left->checked) {
            left->checked->wait();
        } else {
            left->reads_back = reads_back_exactly(left->scene.doc);
        }
        if (left->replaced) {
            json::Value gone = std::move(left->replaced->doc);
            give_back_scene_buffer(std::move(left->replaced->bytes));
        }
        if (left->reads_back) {
            remember_written_scene(WrittenScene{path, std::move(left->bytes), std::move(left->scene.doc),
                                                std::move(left->scene.updated_at), left->replacements});
        } else {
            give_back_scene_buffer(std::move(left->bytes));
        }
        // What is not remembered goes here, on the thread that settles.
        left.reset();
    });
}

}  // namespace

SaveStepHook set_save_step_hook(SaveStepHook hook) {
    const std::lock_guard lock(save_hook_mutex);
    std::swap(hook, save_step_hook);
    return hook;
}

SavedScene write_scene(std::string_view folder_name, SceneFile scene) {
    // The stamp of the version the save was made from, before it gets its own.
    const std::string read_stamp = std::move(scene.updated_at);
    scene.updated_at = now_rfc3339();
    // The folders are checked as they are opened below (OpenedScene), not
    // by their path first.
    const fs::path path = scene_file_path_by_name(folder_name, scene.id);
    run_save_step_hook(SaveStep::Resolved);
    // Every step below works in the book folder opened here, under its
    // lock: the sync of a shared book checks and replaces a scene under the
    // same lock, so neither replaces the other's file unseen. A save that
    // has to wait for the lock notes the file as it was, to merge with what
    // the other writer puts in place meanwhile (only then: the file is not
    // read twice by every save).
    bool waited = false;
    std::optional<std::string> began;
    std::optional<SaveHeldUp> held_up;  // outlives the book's lock
    const OpenedScene opened = open_scene_checked(path, [&] {
        waited = true;
        held_up.emplace(book_identity(path.parent_path().parent_path()));
        began = bytes_before_the_lock(path);
    });
    run_save_step_hook(SaveStep::Opened);
    const std::optional<BookSceneHistory> history = history_of(folder_name, scene.id, opened);
    const BookSceneHistory* kept_history = history ? &*history : nullptr;
    std::optional<WrittenScene> last = take_written_scene(path.native());
    // A save made from what this process wrote last finds the file still
    // holding it, unless it waited or another writer of a scene (a sync, a
    // share file) replaced one since. Any other save looks at the file.
    const bool made_from_last =
        !waited && last && last->updated_at == read_stamp && last->replacements == scene_replacements();
    const SavedScene saved = made_from_last ? SavedScene{}
                                            : merge_change_since_read(folder_name, opened, read_stamp, waited, began,
                                                                      last ? &*last : nullptr, kept_history, scene);
    // Set aside: the file keeps the version in place.
    if (saved.set_aside) return saved;

    SaveBuffer bytes;
    {
        // Room for a new version about as large as the stored one, so that
        // the text of a large scene is not copied as its buffer grows.
        // (A stored file of any size is only a guess: past a scene's size it
        // is not taken.)
        // What this process wrote there last is as good a guess, and
        // needs no look at the file.
        constexpr off_t kLargestGuess = off_t{256} << 20;
        struct stat stored {};
        if (last) {
            bytes.text.reserve(last->bytes.size() + last->bytes.size() / 8);
        } else if (::fstatat(opened.scenes.get(), opened.name.c_str(), &stored, 0) == 0 && S_ISREG(stored.st_mode) &&
                   stored.st_size <= kLargestGuess) {
            const auto size = static_cast<std::size_t>(stored.st_size);
            bytes.text.reserve(size + size / 8);
        }
        json::Writer writer(bytes.text, true);
        rec::detail::write<SceneFile>(writer, scene);
    }

    // While the new file is written and synced here, the helper settles what
    // becomes of the stored version; the new file replaces it only after
    // that, so a copy of it is durable before it goes. Meanwhile it also
    // judges whether the new document is worth remembering. The save answers
    // once the new file is in place; remembering it and letting the
    // remembered one go are left until after that, and are done before the
    // next save of the scene looks at what is remembered. Neither decides
    // anything about the file, which is safe by then.
    auto left = std::make_shared<LeftToSettle>(std::move(scene));
    left->replacements = scene_replacements();  // under the book's lock, as the others' replacements are
    const SceneFile& written = left->scene;
    std::exception_ptr refused;  // the stored version could not be kept
    KeptVersion version;
    const auto keep = [&]() noexcept {
        try {
            version = keep_stored_version(opened, kept_history, written, last ? &*last : nullptr);
        } catch (...) {
            refused = std::current_exception();
        }
    };
    std::optional<SideWork> kept;
    StagedFile staged;
    std::error_code failed = staged.stage_at(opened.scenes.get(), opened.name, bytes.text, [&]() noexcept {
        try {
            kept.emplace(keep);
            LeftToSettle* const judged = left.get();  // outlives the job: it waits for it
            left->checked.emplace([judged]() noexcept { judged->reads_back = reads_back_exactly(judged->scene.doc); });
        } catch (...) {
            // Not handed over (no memory): done on this thread below, or
            // when the save is settled.
        }
    });
    // A write that failed before its sync still settles the stored version,
    // as a save always has.
    if (kept) kept->wait(); else keep();
    if (!failed && !refused) run_save_step_hook(SaveStep::Staged);
    std::optional<SideWork> pruned;
    if (version.prune) {
        // The history is cut to its bound while the new file goes in place.
        try {
            pruned.emplace([&]() noexcept { history->prune(); });
        } catch (...) {
            history->prune();
        }
    }
    if (!failed && !refused) failed = staged.replace();
    if (pruned) pruned->wait();
    if (refused || failed) {
        // The stored file stays: a copy of it that shares it gets bytes of
        // its own, so that a later change made to the file in place (by
        // another program) never reaches the copy.
        if (version.shared_copy) history->rewrite(*version.shared_copy, last->bytes);
        // The file is as it was, so what it holds is still known.
        if (last) remember_written_scene(std::move(*last));
        if (refused) std::rethrow_exception(refused);
        throw Error(error_text(failed));
    }
    left->bytes = std::move(bytes.text);
    left->replaced = std::move(last);
    settle_after_write(path.native(), std::move(left));
    return saved;
}

namespace {

// The name of the entry of the folder open as `folder_fd` that answers to
// `name` without being it: on a disk that compares names without regard to
// case (exFAT, FAT), "s1.json" answers to "S1.json". None when nothing
// answers, or `name` itself is there. Scene file names are ASCII, so the
// entry is found by comparing them without regard to ASCII case.
std::optional<std::string> other_entry_answering_to(int folder_fd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const int own = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::nullopt;
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return std::nullopt;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::optional<std::string> other;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view found = entry->d_name;
        if (found == name) {
            other.reset();
            break;
        }
        if (!other && found.size() == name.size() &&
            std::equal(found.begin(), found.end(), name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            other = std::string(found);
        }
    }
    ::closedir(listing);
    return other;
}

// Before a new scene replaces the file that answers to its name: when that
// file is another scene's (its name differs, on a disk that does not tell
// the two apart), its bytes are kept as a save keeps a stored version, in
// that scene's history (always: nothing of its words is in the new file),
// or beside it when it is not a scene document.
void keep_other_scene_answering(std::string_view folder_name, const OpenedScene& opened) {
    const std::optional<std::string> other = other_entry_answering_to(opened.scenes.get(), opened.name);
    if (!other) return;
    std::string stored;
    std::error_code error;
    if (!try_read_file_into_at(opened.scenes.get(), opened.path, stored, error, FileKind::Scene)) {
        keep_unread_file_at(opened.scenes.get(), opened.name, error);
        return;
    }
    const std::string other_id = other->substr(0, other->size() - std::string_view(".json").size());
    if (!records::reads_as_scene_file(stored) || !name_allowed(NameRule::SceneId, other_id)) {
        keep_damaged_copy_at(opened.scenes.get(), opened.name, stored);
        return;
    }
    try {
        BookSceneHistory(folder_name, other_id, opened.book.fd()).store_and_prune(stored);
    } catch (const Error&) {
        // Its history folder is refused (a link out of the library): kept
        // beside it instead.
        keep_damaged_copy_at(opened.scenes.get(), opened.name, stored);
    }
}

}  // namespace

SceneFile create_scene(std::string_view folder_name, std::string_view scene_id) {
    SceneFile scene;
    scene.schema_version = 1;
    scene.id = std::string(scene_id);
    scene.word_count = 0;
    scene.updated_at = now_rfc3339();
    scene.doc = json::Value::object(
        {{"type", "doc"}, {"content", json::Value::array({json::Value::object({{"type", "paragraph"}})})}});
    const OpenedScene opened(scene_file_path(folder_name, scene_id));
    keep_other_scene_answering(folder_name, opened);
    if (const auto error = try_write_file_atomic_at(opened.scenes.get(), opened.name, rec::to_pretty(scene))) {
        throw Error(error_text(error));
    }
    return scene;
}

void delete_scene(std::string_view folder_name, std::string_view scene_id) {
    const OpenedScene opened(scene_file_path(folder_name, scene_id));
    if (::unlinkat(opened.scenes.get(), opened.name.c_str(), 0) != 0) throw Error(os_error_text(errno));
}

std::vector<records::ChapterScene> read_all_scenes(std::string_view folder_name) {
    std::vector<records::ChapterScene> list;
    for_each_listed_scene(folder_name, DamagedScene::Fail, [&](const records::ChapterNode& chapter,
                                           const records::SceneNode& entry, SceneFile file) {
        list.push_back(records::ChapterScene{chapter.id, chapter.title, entry.id, entry.title, std::move(file)});
    });
    return list;
}

namespace {

// About what the answer of a whole book takes: the scene files' sizes (their
// compact form is shorter) and the places' texts. Room reserved beyond what
// is written is never touched, so it costs no memory.
std::size_t answer_room(const fs::path& book_folder, const records::BookManifest& manifest) {
    std::size_t room = 2;
    for (const records::ChapterNode& chapter : manifest.structure) {
        for (const records::SceneNode& scene : chapter.scenes) {
            if (!name_allowed(NameRule::SceneId, scene.id)) continue;
            std::error_code error;
            const std::uintmax_t size = fs::file_size(scene_file_in(book_folder, scene.id), error);
            if (error || size > max_file_bytes(FileKind::Scene)) continue;
            room += static_cast<std::size_t>(size) + 80 + chapter.id.size() + chapter.title.size() +
                    scene.id.size() + scene.title.size();
        }
    }
    return room;
}

}  // namespace

std::string read_all_scenes_json(std::string_view folder_name) {
    std::string out;
    for_each_listed_scene(
        folder_name, DamagedScene::Fail,
        [&](const records::ChapterNode& chapter, const records::SceneNode& entry, SceneFile file) {
            out += out.empty() ? '[' : ',';
            const records::ChapterScene item{chapter.id, chapter.title, entry.id, entry.title, std::move(file)};
            rec::append_compact(out, item);
        },
        [&](const fs::path& book_folder, const records::BookManifest& manifest) {
            out.reserve(answer_room(book_folder, manifest));
        });
    if (out.empty()) out += '[';
    out += ']';
    return out;
}

std::uint32_t get_book_word_count(std::string_view folder_name) {
    std::uint32_t total = 0;  // unsigned, so the sum wraps modulo 2^32
    for_each_listed_scene(folder_name, DamagedScene::Skip, [&](const records::ChapterNode&, const records::SceneNode&,
                                           SceneFile file) { total += file.word_count; });
    return total;
}

}  // namespace orvik::storage
