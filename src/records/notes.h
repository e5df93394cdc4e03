#pragma once
// Library-wide notes: one pretty file per note, "<id>.json" in the library's
// "notes" folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

// One labelled value of a note (the same form as a lore entry's field).
struct NoteField {
    static constexpr std::string_view record_name = "NoteField";
    std::string key;
    std::string label;
    std::string value;
};

struct NoteEntry {
    static constexpr std::string_view record_name = "NoteEntry";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string kind;  // free text chosen by the front end
    std::string title;
    std::string updated_at;
    std::string notes;
    std::vector<NoteField> fields;  // in the order given
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::NoteField)
ORVIK_RECORD(orvik::records::NoteEntry)
