/*
 * Ties JSON keys to the members of argument cards and of their reorder updates, one table for each
 * type, so that shared record code can handle both. The tables stand before the
 * ORVIK_RECORD_DEFINE lines because a template specialization must be declared before its first
 * use. Reorder updates enter through the function at the end, which passes the JSON value to that
 * shared code.
 */
#include "records/argument_card.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<ArgumentCard> {
    static const auto& fields() {
        // Built once, on the first call; every caller gets a reference to the same table.
        static const auto table = std::make_tuple(
            required("schemaVersion", &ArgumentCard::schema_version), required("id", &ArgumentCard::id),
            required("title", &ArgumentCard::title), defaulted("claim", &ArgumentCard::claim),
            defaulted("evidence", &ArgumentCard::evidence), defaulted("counterpoints", &ArgumentCard::counterpoints),
            defaulted("sourcesInvolved", &ArgumentCard::sources_involved),
            defaulted("chapters", &ArgumentCard::chapters), defaulted("tags", &ArgumentCard::tags),
            optional_defaulted("columnId", &ArgumentCard::column_id),
            required("boardOrder", &ArgumentCard::board_order), required("createdAt", &ArgumentCard::created_at),
            defaulted("updatedAt", &ArgumentCard::updated_at));
        return table;
    }
};

template <>
struct RecordDef<ArgumentOrderUpdate> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &ArgumentOrderUpdate::id),
                                                  optional("columnId", &ArgumentOrderUpdate::column_id),
                                                  required("boardOrder", &ArgumentOrderUpdate::board_order));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::ArgumentCard)
ORVIK_RECORD_DEFINE(orvik::records::ArgumentOrderUpdate)

namespace orvik::records {

// The vector itself is the document type here, so the JSON value has to be the array, not an
// object around it.
std::vector<ArgumentOrderUpdate> argument_order_updates_from_value(const json::Value& value) {
    return rec::document_from_value<std::vector<ArgumentOrderUpdate>>(value);
}

}  // namespace orvik::records
