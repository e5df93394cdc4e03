#pragma once
// What the commands of a book's documents and of the library-wide documents
// share: reading files without ever blocking on a pipe or device, listing a
// folder of "<id>.json" record files, and making a document folder without
// bringing a vanished book folder back to life.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/storage/files.h"
#include "json/error.h"

namespace orvik::content {

// Shared with the other storage commands: the test of "absent" (stat,
// links followed) and the removal of one file (a missing file is an error).
using storage::metadata_readable;
using storage::remove_file;

// The refusal of a read whose path names a pipe, socket or device.
inline constexpr const char* kNotRegularFileText = "The file is not a regular file.";

// The refusal of a write into a book whose folder is gone (renamed, trashed
// or deleted meanwhile): making it again would leave a ghost book beside the
// renamed one, holding the edit.
inline constexpr const char* kBookFolderMissingText =
    "This book's folder no longer exists. It may have been renamed or deleted.";

// The whole content of a file. The file is opened without blocking and must
// be a regular file (links followed); a folder fails with the system's text
// for reading a folder, a pipe, socket or device with kNotRegularFileText.
// None with `error` set on failure.
std::optional<std::string> try_read_regular_file(const std::filesystem::path& path,
                                                 std::error_code& error);
// The same, throwing orvik::Error with the error's text.
std::string read_regular_file(const std::filesystem::path& path);

// The regular files "<x>.json" (extension exact, case included) directly in
// the folder, sorted by name bytes. Entries that cannot be read, other
// extensions, the atomic writer's temporary files and everything that is not
// a regular file are passed over. Throws the system's text when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& folder);

// Every record that reads from a "<x>.json" file of the folder, in file name
// order; files that cannot be read or parsed are skipped without a word. A
// folder whose metadata cannot be read gives an empty list; one that exists
// but cannot be listed throws the system's text.
template <class Record, class Parse>
std::vector<Record> read_record_folder(const std::filesystem::path& folder, Parse parse);

// The same, but a folder that cannot be listed for any reason is empty.
template <class Record, class Parse>
std::vector<Record> read_record_folder_or_empty(const std::filesystem::path& folder, Parse parse);

// Makes `folder`, a folder directly inside the book folder `book`, unless it
// is there. Throws kBookFolderMissingText when the book folder itself is
// missing (it is never made here), the system's text for any other failure.
void create_folder_in_book(const std::filesystem::path& book, const std::filesystem::path& folder);

// Makes `folder` with every missing parent (the series folders, which a book
// of the series creates on its first write). Throws the system's text.
void create_folder_with_parents(const std::filesystem::path& folder);

// Removes one file if it can; every failure is ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// The folder of a book's kind of documents, and whether it lies in the book
// folder (so that a write must not make the book folder again) or in a
// series folder.
struct DocumentFolder {
    std::filesystem::path path;
    std::filesystem::path book;  // <library root>/<folderName>
    bool in_series = false;
};

// "<library root>/<folderName>/<name>": the folder name is checked (the
// rule of the book document commands: "Invalid project path") before the
// library root is resolved.
DocumentFolder book_document_folder(std::string_view folder_name, std::string_view name);

// The folder of a shared kind ("lore", "research"): the series folder when
// the book shares the kind, else the book's own. Same checks.
DocumentFolder book_shared_kind_folder(std::string_view folder_name, std::string_view kind);

// Makes the document folder: inside the book with create_folder_in_book,
// in a series with create_folder_with_parents.
void create_document_folder(const DocumentFolder& folder);

// Refuses a book folder name or a record id that would not be one plain
// path component ("Invalid project path").
void check_book_folder_name(std::string_view folder_name);
void check_record_id(std::string_view id);

// "<folder>/<id>.json".
std::filesystem::path record_file(const std::filesystem::path& folder, std::string_view id);

// ---- templates --------------------------------------------------------------

template <class Record, class Parse>
std::vector<Record> parse_record_files(const std::vector<std::filesystem::path>& files, Parse parse) {
    std::vector<Record> records;
    records.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        std::optional<std::string> bytes = try_read_regular_file(file, error);
        if (!bytes) continue;
        try {
            records.push_back(parse(*bytes));
        } catch (const json::ParseError&) {
            // A damaged file stays on disk and out of the list.
        }
    }
    return records;
}

template <class Record, class Parse>
std::vector<Record> read_record_folder(const std::filesystem::path& folder, Parse parse) {
    if (!metadata_readable(folder)) return {};
    return parse_record_files<Record>(list_json_files(folder), parse);
}

template <class Record, class Parse>
std::vector<Record> read_record_folder_or_empty(const std::filesystem::path& folder, Parse parse) {
    std::vector<std::filesystem::path> files;
    try {
        files = list_json_files(folder);
    } catch (const std::exception&) {
        return {};
    }
    return parse_record_files<Record>(files, parse);
}

}  // namespace orvik::content
