#pragma once
// The library-wide notes, to-do items and to-do boards: one pretty file per
// record, "<id>.json" in the library root's "notes", "todos" and
// "todo_boards" folders. The front end sorts, filters and links them; an
// item's board and a board's book are stored as given and never checked.
//
// An id that is not one plain path component is refused ("Invalid project
// path") before the library root is resolved. Failures throw orvik::Error
// with the system's, the reader's or the writer's text.
#include <string_view>
#include <vector>

#include "records/notes.h"
#include "records/todos.h"

namespace orvik::content {

// Listings: every record that reads, in file name order; an empty list when
// the folder is missing (it is not made). Damaged files are left out.
std::vector<records::NoteEntry> list_notes();
std::vector<records::TodoItem> list_todos();
std::vector<records::TodoBoard> list_todo_boards();

// Writes make the folder when missing. Notes and items get `updatedAt` set
// to now; boards are stored exactly as given.
void write_note(records::NoteEntry entry);
void write_todo(records::TodoItem item);
void write_todo_board(const records::TodoBoard& board);

// Removes the record's file; a missing file is an error.
void delete_note(std::string_view entry_id);
void delete_todo(std::string_view todo_id);
void delete_todo_board(std::string_view board_id);

}  // namespace orvik::content
