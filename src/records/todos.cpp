/*
 * Defines the JSON keys of to-do items, their subtasks and the boards. Few keys are required; the
 * others are defaulted, so a file lacking them still reads. An item nests its subtasks through
 * their own table.
 */
#include "records/todos.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<Subtask> {
    static const auto& fields() {
        // A subtask without `done` reads as not done.
        static const auto table = std::make_tuple(required("id", &Subtask::id), required("title", &Subtask::title),
                                                  defaulted("done", &Subtask::done));
        return table;
    }
};

// The optional texts are also left off the end of the array form freely.
template <>
struct RecordDef<TodoItem> {
    static const auto& fields() {
        // The three required fields come first because the array form is read by position and may
        // stop only where defaulted fields remain. A new field belongs at the end with a default;
        // put in the middle, it would shift the later positions.
        static const auto table = std::make_tuple(
            required("schemaVersion", &TodoItem::schema_version), required("id", &TodoItem::id),
            required("title", &TodoItem::title), defaulted("summary", &TodoItem::summary),
            optional_defaulted("dueDate", &TodoItem::due_date), defaulted("done", &TodoItem::done),
            defaulted("createdAt", &TodoItem::created_at), defaulted("updatedAt", &TodoItem::updated_at),
            optional_defaulted("boardId", &TodoItem::board_id), optional_defaulted("priority", &TodoItem::priority),
            defaulted("subtasks", &TodoItem::subtasks), defaulted("showOnHome", &TodoItem::show_on_home));
        return table;
    }
};

template <>
struct RecordDef<TodoBoard> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &TodoBoard::id), required("name", &TodoBoard::name),
            optional_defaulted("bookFolder", &TodoBoard::book_folder), defaulted("createdAt", &TodoBoard::created_at));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::Subtask)
ORVIK_RECORD_DEFINE(orvik::records::TodoItem)
ORVIK_RECORD_DEFINE(orvik::records::TodoBoard)
