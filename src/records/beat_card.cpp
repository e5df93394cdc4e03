/*
 * Maps beat cards and their reorder updates to JSON through one key table for each type, which the
 * shared record code uses. The tables have to precede the ORVIK_RECORD_DEFINE lines, as a
 * specialization must be declared before its first use. A list of updates comes in as a JSON value
 * through the function at the end.
 */
#include "records/beat_card.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<BeatCard> {
    static const auto& fields() {
        // chapterId and columnId are both optional but differ when written: only chapterId has
        // omit_when_none(), so a card without either keeps the columnId key and loses the
        // chapterId one.
        static const auto table = std::make_tuple(
            required("schemaVersion", &BeatCard::schema_version), required("id", &BeatCard::id),
            required("title", &BeatCard::title), defaulted("summary", &BeatCard::summary),
            defaulted("goal", &BeatCard::goal), defaulted("conflict", &BeatCard::conflict),
            defaulted("outcome", &BeatCard::outcome),
            defaulted("charactersInvolved", &BeatCard::characters_involved),
            defaulted("loreInvolved", &BeatCard::lore_involved), defaulted("chapters", &BeatCard::chapters),
            optional_defaulted("chapterId", &BeatCard::chapter_id).omit_when_none(),
            defaulted("tags", &BeatCard::tags), optional_defaulted("columnId", &BeatCard::column_id),
            required("boardOrder", &BeatCard::board_order), required("timelineOrder", &BeatCard::timeline_order),
            required("createdAt", &BeatCard::created_at), defaulted("updatedAt", &BeatCard::updated_at));
        return table;
    }
};

// An update carries both orders, and both are required, so a move on the board has to state the
// timeline position as well.
template <>
struct RecordDef<BeatOrderUpdate> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &BeatOrderUpdate::id), optional("columnId", &BeatOrderUpdate::column_id),
            required("boardOrder", &BeatOrderUpdate::board_order),
            required("timelineOrder", &BeatOrderUpdate::timeline_order));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::BeatCard)
ORVIK_RECORD_DEFINE(orvik::records::BeatOrderUpdate)

namespace orvik::records {

std::vector<BeatOrderUpdate> beat_order_updates_from_value(const json::Value& value) {
    return rec::document_from_value<std::vector<BeatOrderUpdate>>(value);
}

}  // namespace orvik::records
