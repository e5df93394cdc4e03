/*
 * Stores the pictures of a book and hands one back as a data URL. Every picture but the cover
 * follows one path: its names are checked, the file name is built, the folder is located, and
 * store_picture writes the bytes and answers a relative path that read_project_image can take
 * later. The cover is shrunk and written under one fixed name, and cover projects are plain text
 * in the cover folder. Lore and character pictures hold the book's write lock from before the
 * folder is located until the file is written.
 */
#include "commands/images/project_images.h"

#include <array>

#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/names.h"
#include "base/text_choices.h"
#include "base/uuid.h"
#include "commands/images/covers.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
#include "records/cloud_crypto.h"

namespace fs = std::filesystem;

namespace orvik::images {

namespace {

constexpr std::array<std::string_view, 4> kCoverFileNames = {"cover.png", "cover.jpg", "cover.jpeg",
                                                             "cover.webp"};
constexpr std::string_view kCoverFileName = "cover.jpg";

// Under operator/ an absolute name would replace the folder, so callers pass a fixed name or one
// built from checked parts.
fs::path join(const fs::path& folder, std::string_view name) { return folder / fs::path(std::string(name)); }

// A view of the same memory, not a copy: it is good only as long as the caller's bytes are.
std::string_view as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The extension of a stored picture, checked like a path component.
std::string checked_extension(std::string_view extension) {
    // Normalised before the check, so that the rule judges the very text that ends up in the file
    // name.
    std::string normalised = normalize_image_extension(extension);
    check_name(NameRule::ImageExtension, normalised);
    return normalised;
}

// Writes the picture into `folder`, made when missing (a vanished book
// folder is not made again), and answers its path relative to the book
// folder under `kind`.
std::string store_picture(const paths::DocumentFolder& folder, std::string_view kind,
                          const std::string& file_name, Bytes bytes) {
    paths::create_document_folder(folder);
    write_file_atomic(join(folder.path, file_name), bytes);
    // Built from `kind` and not from folder.path, so a picture put in a series folder still gets a
    // path of the book's form, such as "lore/a1-snapshot.png".
    return std::string(kind) + "/" + file_name;
}

std::string_view media_type(const fs::path& path) {
    // An empty optional equals neither text, so a path without an extension falls through to jpeg,
    // as "jpg" does.
    const std::optional<std::string> extension = file_extension_lower(path);
    if (extension == "webp") return "image/webp";
    if (extension == "png") return "image/png";
    return "image/jpeg";
}

}  // namespace

std::string import_cover_bytes(std::string_view folder_name, std::string_view /*extension*/, Bytes bytes) {
    const fs::path book = paths::book_folder(folder_name, NameRule::BookFolder);
    // The new cover first: when it cannot be written, the old one stays.
    write_file_atomic(join(book, kCoverFileName), shrink_cover_image(as_text(bytes)));
    // The list also holds the name just written; without the test the new cover would be deleted
    // along with the old ones.
    for (const std::string_view name : kCoverFileNames) {
        if (name != kCoverFileName) storage::remove_file_quietly(join(book, name));
    }
    return std::string(kCoverFileName);
}

std::string read_project_image(std::string_view folder_name, std::string_view file_name) {
    const fs::path path = paths::project_image_path(folder_name, file_name);
    std::error_code error;
    const std::optional<std::string> bytes = try_read_regular_file(path, error, kMaxProjectImageBytes);
    if (!bytes) throw Error(error_text(error));
    std::string url = "data:";
    url += media_type(path);
    url += ";base64,";
    // Base64 turns 3 bytes into 4 characters, so a picture of 3,000 bytes adds 4,000 characters to
    // the URL.
    url += crypto::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return url;
}

std::string import_manuscript_image_bytes(std::string_view folder_name, std::string_view extension, Bytes bytes) {
    check_name(NameRule::BookFolder, folder_name);
    const std::string ext = checked_extension(extension);
    paths::DocumentFolder folder;
    folder.path = paths::book_subfolder(folder_name, "manuscript");
    // The book's own folder is passed along so that a missing "manuscript" folder can be told from
    // a missing book, which must not be made again.
    folder.book = folder.path.parent_path();
    return store_picture(folder, "manuscript", new_uuid_v4() + "." + ext, bytes);
}

fs::path cover_project_path(std::string_view folder_name, std::string_view kind) {
    check_name(NameRule::BookFolder, folder_name);
    // `kind` becomes part of a file name without passing a name rule, so this test must come
    // first: only the listed words get past it.
    if (!is_one_of(kind, kCoverProjectKinds)) {
        throw Error("Unknown cover project kind: " + std::string(kind));
    }
    return paths::book_subfolder(folder_name, "cover") / (std::string(kind) + ".kcc");
}

void write_cover_project(std::string_view folder_name, std::string_view kind, std::string_view json) {
    const fs::path path = cover_project_path(folder_name, kind);
    const fs::path cover_folder = path.parent_path();
    // Going up from cover/ebook.kcc gives the cover folder, and one step further the book folder
    // that it must be made in.
    paths::create_folder_in_book(cover_folder.parent_path(), cover_folder);
    write_file_atomic(path, json);
}

std::optional<std::string> read_cover_project(std::string_view folder_name, std::string_view kind) {
    const fs::path path = cover_project_path(folder_name, kind);
    // The names are checked above even when no project was written, so an unknown kind throws
    // while a missing file answers none.
    if (!storage::metadata_readable(path)) return std::nullopt;
    return storage::read_text_file(path, FileKind::Document);
}

std::string write_lore_snapshot(std::string_view folder_name, std::string_view entry_id, Bytes bytes) {
    check_name(NameRule::BookFolder, folder_name);
    check_name(NameRule::RecordId, entry_id);
    // Held until the function returns, so locating the folder and writing into it happen under one
    // lock. The names are checked before it is taken.
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    return store_picture(paths::locate_book_kind_folder(folder_name, "lore"), "lore",
                         std::string(entry_id) + "-snapshot.png", bytes);
}

std::string import_lore_image_bytes(std::string_view folder_name, std::string_view entry_id,
                                    std::string_view extension, Bytes bytes) {
    check_name(NameRule::BookFolder, folder_name);
    check_name(NameRule::RecordId, entry_id);
    const std::string ext = checked_extension(extension);
    // The uuid lets one entry have several pictures: importing the same bytes twice leaves two
    // files.
    const std::string file_name = std::string(entry_id) + "-" + new_uuid_v4() + "." + ext;
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    return store_picture(paths::locate_book_kind_folder(folder_name, "lore"), "lore", file_name, bytes);
}

std::string import_character_image_bytes(std::string_view folder_name, std::string_view character_id,
                                         std::string_view extension, Bytes bytes) {
    check_name(NameRule::BookFolder, folder_name);
    check_name(NameRule::RecordId, character_id);
    const std::string ext = checked_extension(extension);
    const std::string file_name = std::string(character_id) + "-" + new_uuid_v4() + "." + ext;
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    // The lookup takes the character's id, unlike the one for lore, because the folder depends on
    // where that character's own file lies.
    return store_picture(paths::locate_character_folder(folder_name, character_id), "characters", file_name, bytes);
}

std::string import_character_portrait_bytes(std::string_view folder_name, std::string_view character_id,
                                            std::string_view extension, Bytes bytes) {
    check_name(NameRule::BookFolder, folder_name);
    check_name(NameRule::RecordId, character_id);
    const std::string ext = checked_extension(extension);
    // Without a uuid the name stays the same from one import to the next. The extension in it is
    // the normalised one, so spellings that normalise alike write to the same portrait.
    const std::string file_name = std::string(character_id) + "-portrait." + ext;
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    return store_picture(paths::locate_character_folder(folder_name, character_id), "characters", file_name, bytes);
}

}  // namespace orvik::images
