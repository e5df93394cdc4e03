/*
 * Maps the outline file's version and document tree to JSON.
 */
#include "records/outline.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<OutlineDocument> {
    // The doc key must be present, yet its value may be null: {"schemaVersion":1} fails, adding
    // "doc":null reads.
    static const auto& fields() {
        static const auto table = std::make_tuple(required("schemaVersion", &OutlineDocument::schema_version),
                                                  required("doc", &OutlineDocument::doc));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::OutlineDocument)
