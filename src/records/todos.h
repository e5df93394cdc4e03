#pragma once
// Library-wide to-do items and boards: one pretty file per item in the
// library's "todos" folder and one per board in "todo_boards", each named
// after the record's id. Neither link (an item's board, a board's book) is
// followed or checked here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct Subtask {
    static constexpr std::string_view record_name = "Subtask";
    std::string id;
    std::string title;
    bool done = false;
};

struct TodoItem {
    static constexpr std::string_view record_name = "TodoItem";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string title;
    std::string summary;
    std::optional<std::string> due_date;  // free text, never parsed
    bool done = false;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> board_id;
    std::optional<std::string> priority;  // free text
    std::vector<Subtask> subtasks;        // in the order given
    bool show_on_home = false;
};

struct TodoBoard {
    static constexpr std::string_view record_name = "TodoBoard";
    std::string id;
    std::string name;
    std::optional<std::string> book_folder;  // a book's folder name, or none
    std::string created_at;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::Subtask)
ORVIK_RECORD(orvik::records::TodoItem)
ORVIK_RECORD(orvik::records::TodoBoard)
