/*
 * Maps library notes and their labelled values to JSON; reading a note reads each element of its
 * fields array through the NoteField table.
 */
#include "records/notes.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<NoteField> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("key", &NoteField::key),
                                                  required("label", &NoteField::label),
                                                  required("value", &NoteField::value));
        return table;
    }
};

// The defaulted rows stay last so that a short array still reads: four elements give a note with
// empty updatedAt, notes and fields, three fail.
template <>
struct RecordDef<NoteEntry> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("schemaVersion", &NoteEntry::schema_version), required("id", &NoteEntry::id),
            required("kind", &NoteEntry::kind), required("title", &NoteEntry::title),
            defaulted("updatedAt", &NoteEntry::updated_at), defaulted("notes", &NoteEntry::notes),
            defaulted("fields", &NoteEntry::fields));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::NoteField)
ORVIK_RECORD_DEFINE(orvik::records::NoteEntry)
