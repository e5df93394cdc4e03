/*
 * Maps a character and its list of fields to JSON with one table for each type, and writes whole
 * lists of characters as compact JSON. A character's fields are records themselves, so its table
 * relies on the one for CharacterField.
 */
#include "records/character.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<CharacterField> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("key", &CharacterField::key), required("label", &CharacterField::label),
            required("value", &CharacterField::value), optional_defaulted("section", &CharacterField::section));
        return table;
    }
};

template <>
struct RecordDef<CharacterFile> {
    // Collects keys the table does not name. CharacterField has no such member to keep them in.
    static constexpr auto extra = &CharacterFile::extra;
    static const auto& fields() {
        // Only seriesOrigin and shared have a rule for being left out; portraitPath has none.
        static const auto table = std::make_tuple(
            required("schemaVersion", &CharacterFile::schema_version), required("id", &CharacterFile::id),
            required("name", &CharacterFile::name), required("fields", &CharacterFile::fields),
            optional("portraitPath", &CharacterFile::portrait_path),
            optional("seriesOrigin", &CharacterFile::series_origin).omit_when_none(),
            defaulted("shared", &CharacterFile::shared).omit_when_false());
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::CharacterField)
ORVIK_RECORD_DEFINE(orvik::records::CharacterFile)

namespace orvik::records {

// The JSON goes into the caller's string and is not returned.
void append_character_list_json(std::string& out, const std::vector<CharacterFile>& characters) {
    rec::append_compact_list(out, characters);
}

}  // namespace orvik::records
