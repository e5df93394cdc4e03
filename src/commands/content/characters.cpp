/*
 * Reads and writes character files that may lie in two places, the book's own folder or the folder
 * its series shares. Listing merges both; the changing commands check the names, take the book's
 * lock, pick one folder and then touch the file. The `shared` mark is worked out while listing and
 * cleared before a character is stored.
 */
#include "commands/content/characters.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/names.h"
#include "commands/content/record_folder.h"
#include "commands/paths/series_folders.h"

namespace fs = std::filesystem;

namespace orvik::content {

using records::CharacterFile;

namespace {

constexpr std::string_view kCharactersKind = "characters";
constexpr std::string_view kPortraitPrefix = "characters/";

DocumentFolder book_characters_folder(std::string_view folder_name) {
    return book_document_folder(folder_name, kCharactersKind);
}

// None too when the series folder lies outside the library through a link.
std::optional<fs::path> series_characters_folder(std::string_view folder_name) {
    std::optional<fs::path> folder = paths::series_shared_folder(folder_name, kCharactersKind);
    // Callers see such a folder as not shared: the list shows the book's own characters alone, and
    // make_character_local throws.
    if (folder && !paths::lies_inside_library(*folder)) return std::nullopt;
    return folder;
}

// The home folder as a place to write: inside the book, or in the series.
// The book folder name is checked first by the rule of these commands.
DocumentFolder home_folder(std::string_view folder_name, std::string_view character_id) {
    // character_home_folder comes here without a check of its own; the commands that lock have
    // checked already, as they need the name for the lock.
    check_book_folder_name(folder_name);
    return paths::locate_character_folder(folder_name, character_id);
}

void store_character(const DocumentFolder& folder, const CharacterFile& character) {
    create_document_folder(folder);
    write_record_file(folder.path, character);
}

// The portrait's file name when `portraitPath` names one file directly in a
// characters folder; none for any path that would leave it.
std::optional<std::string_view> portrait_file_name(const std::optional<std::string>& portrait_path) {
    if (!portrait_path || !portrait_path->starts_with(kPortraitPrefix)) return std::nullopt;
    // The view points into the caller's string, which must stay unchanged while the name is in
    // use. "characters/ana.png" leaves "ana.png" to be judged by the name rule; "images/ana.png"
    // has already failed on the prefix.
    const std::string_view name = std::string_view(*portrait_path).substr(kPortraitPrefix.size());
    if (!name_allowed(NameRule::RecordId, name)) return std::nullopt;
    return name;
}

// Copies the series' portrait into the book; a portrait that is missing, not
// a regular file or cannot be copied is simply not copied.
void copy_portrait(const fs::path& series_folder, const fs::path& book_folder, std::string_view name) {
    std::error_code error;
    const std::optional<std::string> bytes = try_read_regular_file(series_folder / std::string(name), error, max_file_bytes(FileKind::Picture));
    if (!bytes) return;
    (void)try_write_file_atomic(book_folder / std::string(name), *bytes);
}

}  // namespace

std::vector<CharacterFile> read_character_folder(const fs::path& folder) {
    return read_record_folder_or_empty<CharacterFile>(folder);
}

fs::path character_home_folder(std::string_view folder_name, std::string_view character_id) {
    return home_folder(folder_name, character_id).path;
}

std::vector<CharacterFile> list_characters(std::string_view folder_name) {
    std::vector<CharacterFile> characters = read_character_folder(book_characters_folder(folder_name).path);
    if (const auto series = series_characters_folder(folder_name)) {
        // The ids are gathered before series characters are appended. With 1 and 2 in the book and
        // 2 and 3 in the series, the result is the book's 1 and 2 and the series' 3, marked
        // shared.
        std::set<std::string, std::less<>> own_ids;
        for (const CharacterFile& character : characters) own_ids.insert(character.id);
        for (CharacterFile& character : read_character_folder(*series)) {
            if (own_ids.contains(character.id)) continue;
            character.shared = true;
            characters.push_back(std::move(character));
        }
    }
    // Of characters with the same name, the book's own stay ahead of the series', as they were put
    // in first.
    std::stable_sort(characters.begin(), characters.end(),
                     [](const CharacterFile& a, const CharacterFile& b) { return a.name < b.name; });
    return characters;
}

void write_character(std::string_view folder_name, CharacterFile character) {
    character.shared = false;
    check_book_folder_name(folder_name);
    check_record_id(character.id);
    // Taken before the home folder is looked up, so that no other command here working on this
    // book can add or remove the book's own copy between the lookup and the write.
    const storage::BookWriteLock lock = lock_library_book(folder_name);
    store_character(home_folder(folder_name, character.id), character);
}

void delete_character(std::string_view folder_name, std::string_view character_id) {
    check_book_folder_name(folder_name);
    check_record_id(character_id);
    const storage::BookWriteLock lock = lock_library_book(folder_name);
    // Deleting the book's own copy of a character that the series also holds brings the series'
    // one back into the list.
    remove_file(record_file(character_home_folder(folder_name, character_id), character_id));
}

void restore_character(std::string_view folder_name, CharacterFile character, bool in_book) {
    character.shared = false;
    check_book_folder_name(folder_name);
    check_record_id(character.id);
    const storage::BookWriteLock lock = lock_library_book(folder_name);
    // Once the book's copy is deleted, the lookup would send a sharing book's character to the
    // series; `in_book` keeps it in the book.
    store_character(in_book ? book_characters_folder(folder_name) : home_folder(folder_name, character.id),
                    character);
}

CharacterFile make_character_local(std::string_view folder_name, std::string_view character_id) {
    check_book_folder_name(folder_name);
    check_record_id(character_id);
    const storage::BookWriteLock lock = lock_library_book(folder_name);
    const std::optional<fs::path> series = series_characters_folder(folder_name);
    if (!series) throw Error(kNotSharingCharactersText);
    const DocumentFolder book = book_characters_folder(folder_name);

    // Read from the series folder directly, as a home folder lookup would prefer a copy in the
    // book.
    CharacterFile character = rec::from_bytes<CharacterFile>(
        read_regular_file(record_file(*series, character_id), FileKind::Document));
    // Made here already, because the portrait is written before store_character gets to make the
    // folder.
    create_document_folder(book);
    if (const auto portrait = portrait_file_name(character.portrait_path)) {
        copy_portrait(*series, book.path, *portrait);
    }
    character.shared = false;
    // Records which series character this copy was made from; only the book's file is written, so
    // the series' one keeps its content.
    character.series_origin = std::string(character_id);
    store_character(book, character);
    return character;
}

}  // namespace orvik::content
