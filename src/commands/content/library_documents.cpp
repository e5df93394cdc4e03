/*
 * Keeps each library-wide record as one JSON file in one of three fixed folders under the library
 * root. The public functions only choose the folder name and the record type; the shared helpers
 * check the id, build the path and touch the disk. No state is kept here between calls, so each
 * listing reads the folder anew.
 */
#include "commands/content/library_documents.h"

#include <string>

#include "base/paths.h"
#include "base/timestamp.h"
#include "commands/content/record_folder.h"

namespace fs = std::filesystem;

namespace orvik::content {

using records::NoteEntry;
using records::TodoBoard;
using records::TodoItem;

namespace {

constexpr std::string_view kNotesFolder = "notes";
constexpr std::string_view kTodosFolder = "todos";
constexpr std::string_view kBoardsFolder = "todo_boards";

fs::path library_folder(std::string_view name) { return library_root() / fs::path(std::string(name)); }

template <class Record>
std::vector<Record> list_library_folder(std::string_view name) {
    return read_record_folder<Record>(library_folder(name));
}

template <class Record>
void write_library_record(std::string_view name, const Record& record) {
    // Comes first because the id becomes a file name: a refused id must not leave a newly made
    // folder behind.
    check_record_id(record.id);
    const fs::path folder = library_folder(name);
    create_folder_with_parents(folder);
    write_record_file(folder, record);
}

void delete_library_record(std::string_view name, std::string_view id) {
    check_record_id(id);
    remove_file(record_file(library_folder(name), id));
}

}  // namespace

std::vector<NoteEntry> list_notes() { return list_library_folder<NoteEntry>(kNotesFolder); }
std::vector<TodoItem> list_todos() { return list_library_folder<TodoItem>(kTodosFolder); }
std::vector<TodoBoard> list_todo_boards() { return list_library_folder<TodoBoard>(kBoardsFolder); }

void write_note(NoteEntry entry) {
    // Checked here so that a refused id ends the call before the record is stamped. The shared
    // helper checks once more, since boards reach it without a check of their own.
    check_record_id(entry.id);
    entry.updated_at = now_rfc3339();
    write_library_record(kNotesFolder, entry);
}

void write_todo(TodoItem item) {
    check_record_id(item.id);
    item.updated_at = now_rfc3339();
    write_library_record(kTodosFolder, item);
}

void write_todo_board(const TodoBoard& board) { write_library_record(kBoardsFolder, board); }

void delete_note(std::string_view entry_id) { delete_library_record(kNotesFolder, entry_id); }
void delete_todo(std::string_view todo_id) { delete_library_record(kTodosFolder, todo_id); }
void delete_todo_board(std::string_view board_id) { delete_library_record(kBoardsFolder, board_id); }

}  // namespace orvik::content
