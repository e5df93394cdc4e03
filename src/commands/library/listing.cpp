#include "commands/library/listing.h"

#include <climits>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/orderings.h"
#include "base/atomic_file.h"
#include "base/descriptor.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/relative_path.h"
#include "base/text.h"
#include "commands/images/covers.h"
#include "commands/library/file_edit.h"
#include "commands/library/library_files.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"
#include "json/reader.h"
#include "json/value.h"

namespace fs = std::filesystem;

namespace orvik::library {

using records::BookManifest;
using records::BookSummary;
using records::CoverImage;

namespace {

constexpr std::string_view kShrunkCoverName = "cover.jpg";

std::optional<std::string> read_file_bytes_if_any(const fs::path& path, FileKind kind) {
    std::error_code error;
    return storage::try_read_file_bytes(path, error, kind);
}

// An uploaded cover lies at the top of the book folder, whatever its name,
// and goes once "cover.jpg" replaces it. A file in one of the book's folders
// that a manifest names as its cover (a lore map, a portrait) belongs to
// something else and stays.
bool is_uploaded_cover_file(std::string_view path) {
    const fs::path normal = fs::path(std::string(path)).lexically_normal();
    return !normal.has_parent_path() && !normal.empty() && normal != "." && normal != "..";
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return same || error;  // when in doubt, treat them as one file
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The manifest bytes with the cover pointed at "cover.jpg", as long as they
// still name the old uploaded cover.
std::optional<std::string> point_cover_at_shrunk_file(std::string_view bytes, const std::string& old_path) {
    try {
        BookManifest manifest = rec::from_bytes<BookManifest>(bytes);
        if (manifest.cover_image.kind != "uploaded" || manifest.cover_image.path != old_path) return std::nullopt;
        manifest.cover_image.path = std::string(kShrunkCoverName);
        return rec::to_pretty(manifest);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool is_scene_path_safe(std::string_view scene_id) {
    return scene_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

std::uint32_t scene_file_word_count(std::string_view bytes) {
    json::Reader reader(bytes, true);
    try {
        if (reader.peek() != '{') return 0;  // no top-level member at all
        reader.enter();
        std::uint32_t count = 0;
        std::string_view key;
        for (bool first = true; reader.next_key(first, key); first = false) {
            const bool is_word_count = key == "wordCount";
            reader.colon();
            if (!is_word_count) {
                reader.skip_value();
                continue;
            }
            const int c = reader.peek();
            count = 0;  // a later duplicate replaces an earlier one
            if (c == '-' || (c >= '0' && c <= '9')) {
                const json::Number number = reader.number();
                if (number.kind == json::Kind::U64) count = static_cast<std::uint32_t>(number.u);
            } else {
                reader.skip_value();
            }
        }
        reader.leave();
        reader.finish();
        return count;
    } catch (const Error&) {
        return 0;
    }
}

namespace {

// How the scenes folder is opened: never through a link, unless it is a link
// to a folder inside the library; none when it is a link that leads out.
std::optional<int> scenes_folder_link_flag(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return O_NOFOLLOW;
    if (paths::lies_inside_library(folder)) return 0;
    return std::nullopt;
}

// The scenes folder of one book, open for reading its files by name, and
// the kinds of its entries when it could be listed whole.
class ScenesFolder {
public:
    // `named`: how many scene files the manifest names. A folder of far more
    // entries is not listed: opening the named ones costs less.
    ScenesFolder(const fs::path& folder, std::size_t named) : path_(folder) {
        const std::optional<int> link_flag = scenes_folder_link_flag(folder);
        if (!link_flag) return;  // no scene file is read through it
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | *link_flag);
        if (fd >= 0) {
            listing_ = ::fdopendir(fd);
            if (listing_ == nullptr) ::close(fd);
        }
        if (listing_ == nullptr) {
            // Not readable as a listing (a folder that may be searched but
            // not read): its files are still opened by name.
            path_only_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | *link_flag));
            return;
        }
        const std::size_t most = 4 * named + 64;
        errno = 0;
        while (const dirent* entry = ::readdir(listing_)) {
            if (kinds_.size() == most) {
                kinds_.clear();
                return;  // not listed
            }
            kinds_.emplace(entry->d_name, entry->d_type);
        }
        listed_ = errno == 0;
    }
    ~ScenesFolder() {
        if (listing_ != nullptr) ::closedir(listing_);
    }
    ScenesFolder(const ScenesFolder&) = delete;
    ScenesFolder& operator=(const ScenesFolder&) = delete;

    int fd() const { return listing_ != nullptr ? ::dirfd(listing_) : path_only_.get(); }

    // The file's bytes, or none when it cannot be read (a file over the
    // scene cap included). A name that the
    // whole listing does not hold is not there; one it gives as a regular
    // file is read without a metadata query; any other (a link, a kind the
    // system did not tell) is read with the full checks, and a link only
    // when it leads to a file of the library (storage::try_read_file_into).
    std::optional<std::string_view> read(const std::string& name, std::string& room) const {
        constexpr std::uint64_t kMost = max_file_bytes(FileKind::Scene);
        std::error_code error;
        if (listed_) {
            const auto found = kinds_.find(name);
            if (found == kinds_.end()) return std::nullopt;
            if (found->second == DT_REG) {
                const std::optional<std::size_t> length =
                    try_read_listed_file_at(fd(), name.c_str(), room, error, kMost);
                if (!length) return std::nullopt;
                return std::string_view(room.data(), *length);
            }
        }
        if (!try_read_regular_file_at(fd(), name.c_str(), checked_, error, kMost, LinkAtName::Refuse) &&
            !(storage::is_link_out(error) &&
              storage::try_read_file_into(path_ / name, checked_, error, FileKind::Scene))) {
            return std::nullopt;
        }
        return std::string_view(checked_);
    }

private:
    fs::path path_;
    DIR* listing_ = nullptr;
    UniqueFd path_only_;
    bool listed_ = false;
    std::unordered_map<std::string, unsigned char> kinds_;
    mutable std::string checked_;
};

}  // namespace

std::uint32_t book_word_count(const fs::path& book_folder, const BookManifest& manifest) {
    const fs::path scenes = book_folder / "scenes";
    // Each scene file is opened by its one name in the scenes folder, not by
    // its whole path, and all are read into one buffer.
    std::size_t named = 0;
    for (const records::ChapterNode& chapter : manifest.structure) named += chapter.scenes.size();
    const ScenesFolder folder(scenes, named);
    if (folder.fd() < 0) return 0;  // no scene file can be reached
    std::string name;
    std::string room;
    std::uint32_t total = 0;  // unsigned, so the sum wraps modulo 2^32
    for (const records::ChapterNode& chapter : manifest.structure) {
        for (const records::SceneNode& scene : chapter.scenes) {
            if (!is_scene_path_safe(scene.id)) continue;
            name.assign(scene.id).append(".json");
            // A whole path that the system would refuse as too long is not
            // read either.
            if (scenes.native().size() + 1 + name.size() >= PATH_MAX) continue;
            // A scene that finds no memory (under a limit) counts 0, as
            // one that cannot be read.
            try {
                if (const std::optional<std::string_view> bytes = folder.read(name, room)) {
                    total += scene_file_word_count(*bytes);
                }
            } catch (const std::bad_alloc&) {
                std::string().swap(room);
            }
        }
    }
    return total;
}

std::optional<double> picture_book_aspect(const fs::path& book_folder) {
    const std::optional<std::string> bytes = read_file_bytes_if_any(book_folder / "picturebook.json", FileKind::Document);
    if (!bytes) return std::nullopt;
    json::Value document;
    try {
        document = json::parse(*bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    const json::Value* format = document.find("format");
    const json::Value* width = format ? format->find("widthIn") : nullptr;
    const json::Value* height = format ? format->find("heightIn") : nullptr;
    if (!width || !height || !width->is_number() || !height->is_number()) return std::nullopt;
    const double w = width->to_double(), h = height->to_double();
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    return w / h;
}

CoverImage refresh_oversized_cover(const fs::path& book_folder, const BookManifest& manifest,
                                   const std::string& manifest_bytes) {
    const CoverImage& cover = manifest.cover_image;
    if (cover.kind != "uploaded" || !cover.path || !relative_path_stays_inside(*cover.path)) return cover;
    const std::string& old_path = *cover.path;
    const fs::path old_file = book_folder / fs::path(old_path);

    const std::optional<std::uint64_t> size = regular_file_size(old_file);
    if (!size || *size <= kCoverShrinkThreshold) return cover;
    const std::optional<std::string> original = read_file_bytes_if_any(old_file, FileKind::Picture);
    if (!original) return cover;
    const std::string shrunk = images::shrink_cover_image(*original);
    if (shrunk.size() >= original->size()) return cover;

    const fs::path new_file = book_folder / kShrunkCoverName;
    if (try_write_file_atomic(new_file, shrunk)) return cover;
    CoverImage changed = cover;
    changed.path = std::string(kShrunkCoverName);
    if (old_path == kShrunkCoverName) return changed;  // rewritten in place; the manifest already names it

    try {
        const FileEdit edit = edit_file_in_place(
            book_folder / "manifest.json", manifest_bytes,
            [&](std::string_view bytes) { return point_cover_at_shrunk_file(bytes, old_path); });
        if (!edit.edited) {
            // The manifest was changed meanwhile and names another cover now.
            try {
                return rec::from_bytes<BookManifest>(edit.content).cover_image;
            } catch (const Error&) {
                return changed;
            }
        }
    } catch (const Error&) {
        return changed;  // not rewritten: the old cover stays beside "cover.jpg"
    }
    if (is_uploaded_cover_file(old_path) && !same_file(old_file, new_file)) {
        std::error_code ignored;
        fs::remove(old_file, ignored);
    }
    return changed;
}

namespace {

// The card of one book folder; none for a folder whose manifest does not
// read (marked in `shelf`) and for a sample book.
std::optional<BookSummary> summarize_book(const fs::path& folder, const std::string& name,
                                          const std::unordered_set<std::string>& archived, ShelfBooks& shelf) {
    const std::optional<std::string> bytes = read_file_bytes_if_any(folder / "manifest.json", FileKind::Manifest);
    if (!bytes) {
        shelf.unreadable = true;
        return std::nullopt;
    }
    BookManifest manifest;
    try {
        manifest = rec::from_bytes<BookManifest>(*bytes);
    } catch (const Error&) {
        shelf.unreadable = true;
        return std::nullopt;
    }
    shelf.readable_ids.insert(manifest.id);
    if (manifest.is_sample) return std::nullopt;

    BookSummary summary;
    summary.cover_image = refresh_oversized_cover(folder, manifest, *bytes);
    if (manifest.book_type == "children") summary.cover_aspect = picture_book_aspect(folder);
    if (manifest.series) summary.series_id = manifest.series->series_id;
    summary.word_count = book_word_count(folder, manifest);
    summary.archived = archived.contains(manifest.id);
    summary.folder_name = utf8_lossy(name);
    // Copied: the manifest's own strings would keep the memory it was
    // read into, for every book (base/document_arena.h).
    summary.id = manifest.id;
    summary.title = manifest.title;
    summary.author = manifest.author;
    summary.created_at = manifest.created_at;
    summary.updated_at = manifest.updated_at;
    summary.book_type = manifest.book_type;
    summary.word_goal = manifest.word_goal;
    return summary;
}

}  // namespace

std::vector<BookSummary> list_projects() {
    const fs::path root = library_root();
    const std::vector<std::string> archive = read_library_archive();
    const std::unordered_set<std::string> archived(archive.begin(), archive.end());

    std::error_code error;
    const auto entries = storage::try_list_folder(root, error);
    if (!entries) throw Error(error_text(error));

    std::vector<BookSummary> books;
    ShelfBooks shelf;
    for (const fs::directory_entry& entry : *entries) {
        const std::string name = entry.path().filename().native();
        if (!has_extension(name, "orvikproj")) continue;
        std::error_code kind_error;
        if (!entry.is_directory(kind_error) || kind_error) continue;

        // A book that finds no memory for its files (under a limit) is left
        // out as an unreadable one: it never costs the others their place.
        try {
            if (std::optional<BookSummary> summary = summarize_book(entry.path(), name, archived, shelf)) {
                books.push_back(std::move(*summary));
            }
        } catch (const std::bad_alloc&) {
            shelf.unreadable = true;
        }
    }

    // The order is read, brought in step and written back under the lock,
    // so that a reorder made meanwhile is not overwritten with an old order.
    const LibraryFilesLock lock(root);
    std::vector<std::string> stored;
    try {
        stored = read_id_list_file(root, kOrderFile);
    } catch (const Error&) {
    }
    order::sort_library(books, stored);

    std::vector<std::string> ids;
    ids.reserve(books.size());
    for (const BookSummary& book : books) ids.push_back(book.id);
    // While a book folder does not read, its id may be among the stored ones:
    // they keep their places.
    ids = keep_places_of_unread_books(ids, stored, shelf);
    if (ids != stored) {
        try {
            write_library_order(ids);
        } catch (const Error&) {
        }
    }
    return books;
}

}  // namespace orvik::library
