#pragma once
// What the commands of a book's documents and of the library-wide documents
// share: listing a folder of "<id>.json" record files, and the commands of a
// kind of record files (list, write, delete, reorder). Reading files without
// ever blocking on a pipe or device (base/regular_file.h) and making a
// document folder without bringing a vanished book folder back to life
// (commands/paths/book_paths.h) have their own places; their names are
// repeated here for the content commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "base/timestamp.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
#include "json/error.h"
#include "records/record.h"

namespace orvik::content {

// Shared with the other storage commands: the test of "absent" (stat,
// links followed) and the removal of one file (a missing file is an error).
using storage::metadata_readable;
using storage::remove_file;
using storage::remove_file_quietly;

using orvik::kNotRegularFileText;
using orvik::read_regular_file;
using orvik::try_read_regular_file;

using paths::create_document_folder;
using paths::create_folder_in_book;
using paths::create_folder_with_parents;
using paths::DocumentFolder;
using paths::kBookFolderMissingText;

// Every writer of a book's records holds the book's write lock from before
// it finds the record's folder until the file is in place.
using storage::lock_library_book;

// The regular files "<x>.json" (extension exact, case included) directly in
// the folder, sorted by name bytes. Entries that cannot be read, other
// extensions, the atomic writer's temporary files and everything that is not
// a regular file are passed over. Throws the system's text when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& folder);

// Every record that reads from a "<x>.json" file of the folder, in file name
// order; files that cannot be read or parsed are skipped without a word. A
// folder whose metadata cannot be read gives an empty list; one that exists
// but cannot be listed throws the system's text. `parse` reads a file's
// bytes (the record's own reader by default).
template <class Record, class Parse = Record (*)(std::string_view)>
std::vector<Record> read_record_folder(const std::filesystem::path& folder,
                                       Parse parse = &rec::from_bytes<Record>);

// The same, but a folder that cannot be listed for any reason is empty.
template <class Record, class Parse = Record (*)(std::string_view)>
std::vector<Record> read_record_folder_or_empty(const std::filesystem::path& folder,
                                                Parse parse = &rec::from_bytes<Record>);

// "<folder>/<id>.json".
std::filesystem::path record_file(const std::filesystem::path& folder, std::string_view id);

// Stores the record, pretty, as "<folder>/<id>.json" through the atomic
// writer; the folder must exist.
template <class Record>
void write_record_file(const std::filesystem::path& folder, const Record& record) {
    write_file_atomic(record_file(folder, record.id), rec::to_pretty(record));
}

// "<library root>/<folderName>/<name>": the folder name is checked (the
// rule of the book document commands: "Invalid project path") before the
// library root is resolved.
DocumentFolder book_document_folder(std::string_view folder_name, std::string_view name);

// The folder of a shared kind ("lore", "research"): the series folder when
// the book shares the kind, else the book's own. Same checks.
DocumentFolder book_shared_kind_folder(std::string_view folder_name, std::string_view kind);

// Refuses a book folder name or a record id that would not be one plain
// path component ("Invalid project path").
void check_book_folder_name(std::string_view folder_name);
void check_record_id(std::string_view id);

// The commands of one kind of a book's record files, one record per
// "<id>.json" with a string `id` and `updatedAt` (beats, arguments, lore
// entries, research entries). `folder_of` gives the kind's folder of a book,
// checking the folder name; it is resolved anew on every call. Failures
// throw orvik::Error with the system's, the reader's or the writer's text.
template <class Record>
class BookRecordKind {
public:
    using FolderOf = DocumentFolder (*)(std::string_view folder_name);
    explicit constexpr BookRecordKind(FolderOf folder_of) : folder_of_(folder_of) {}

    // Every record that reads, in file name order; empty when the folder is
    // missing. Damaged files are left out.
    std::vector<Record> list(std::string_view folder_name) const {
        return read_record_folder<Record>(folder_of_(folder_name).path);
    }

    // Checks both names, sets `updatedAt` to now, makes the kind's folder
    // when missing (never the book folder) and stores the record under its id.
    void write(std::string_view folder_name, Record record) const {
        check_book_folder_name(folder_name);
        check_record_id(record.id);
        record.updated_at = now_rfc3339();
        const storage::BookWriteLock lock = lock_library_book(folder_name);
        const DocumentFolder folder = folder_of_(folder_name);
        create_document_folder(folder);
        write_record_file(folder.path, record);
    }

    // Checks both names and removes the record's file (a missing file is an
    // error). Answers the folder it was removed from.
    DocumentFolder remove(std::string_view folder_name, std::string_view id) const {
        check_book_folder_name(folder_name);
        check_record_id(id);
        const storage::BookWriteLock lock = lock_library_book(folder_name);
        DocumentFolder folder = folder_of_(folder_name);
        remove_file(record_file(folder.path, id));
        return folder;
    }

    // For each update in order: reads the record named by `update.id`, lets
    // `apply(record, update)` move it, sets `updatedAt` and writes it back to
    // the file it came from. The first update that fails ends the command
    // with its error; the records before it stay moved, the ones after it
    // are untouched, and every file stays whole.
    template <class Update, class Apply>
    void reorder(std::string_view folder_name, const std::vector<Update>& updates, Apply apply) const {
        const storage::BookWriteLock lock = lock_library_book(folder_name);
        const DocumentFolder folder = folder_of_(folder_name);
        for (const Update& update : updates) {
            check_record_id(update.id);
            const std::filesystem::path file = record_file(folder.path, update.id);
            Record record = rec::from_bytes<Record>(read_regular_file(file, FileKind::Document));
            apply(record, update);
            record.updated_at = now_rfc3339();
            // The record keeps its own id and goes back to the file it came from.
            write_file_atomic(file, rec::to_pretty(record));
        }
    }

private:
    FolderOf folder_of_;
};

// ---- templates --------------------------------------------------------------

template <class Record, class Parse>
std::vector<Record> parse_record_files(const std::vector<std::filesystem::path>& files, Parse parse) {
    std::vector<Record> records;
    records.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        std::optional<std::string> bytes = try_read_regular_file(file, error, max_file_bytes(FileKind::Document));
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
