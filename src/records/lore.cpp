/*
 * Sets out the JSON shape of lore entries, their small parts and the collections, and handles
 * whole lists of them. Each RecordDef table pairs keys with members and says which keys may be
 * missing on reading and which are left out on writing. The functions at the end hand a vector to
 * the shared rec functions, which apply the element's table to each item. Entries are only written
 * as a list here, while collections are also read, from bytes or from a parsed value.
 */
#include "records/lore.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

// All three keys must be present, value included, unlike LoreFact, where value may be missing.
template <>
struct RecordDef<LoreField> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("key", &LoreField::key),
                                                  required("label", &LoreField::label),
                                                  required("value", &LoreField::value));
        return table;
    }
};

template <>
struct RecordDef<LoreFact> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("key", &LoreFact::key), required("label", &LoreFact::label), defaulted("value", &LoreFact::value));
        return table;
    }
};

template <>
struct RecordDef<LoreDenomination> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &LoreDenomination::id),
                                                  required("name", &LoreDenomination::name),
                                                  defaulted("value", &LoreDenomination::value));
        return table;
    }
};

// A price needs its id and item; price and denom may both be missing on reading.
template <>
struct RecordDef<LorePrice> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &LorePrice::id), required("item", &LorePrice::item),
            defaulted("price", &LorePrice::price), optional_defaulted("denom", &LorePrice::denom));
        return table;
    }
};

// Only schemaVersion, id, category and title are required; every other key
// may also be left off the end of the array form (mapKind included, though
// it stands between required ones).
template <>
struct RecordDef<LoreEntry> {
    // A key that can be left out on writing must be one that may be missing on reading, or a
    // written entry would not read back. Each omit rule below therefore stands on a defaulted or
    // optional_defaulted key.
    static const auto& fields() {
        using E = LoreEntry;
        // The sequence is also that of the array form: schemaVersion is element 0 and title
        // element 4, so an array needs five elements to reach title. Inserting or moving a line
        // shifts the elements after it and changes what existing arrays mean; a new key belongs at
        // the end. Keys up to images have no omit rule and are written even without a value. From
        // body on each has one, so an entry with no tags gets no tags key, while empty notes still
        // appear.
        static const auto table = std::make_tuple(
            required("schemaVersion", &E::schema_version),
            required("id", &E::id),
            required("category", &E::category),
            optional_defaulted("mapKind", &E::map_kind),
            required("title", &E::title),
            defaulted("updatedAt", &E::updated_at),
            defaulted("notes", &E::notes),
            optional_defaulted("displayDate", &E::display_date),
            optional_defaulted("sortKey", &E::sort_key),
            optional_defaulted("track", &E::track),
            optional_defaulted("claimedAccount", &E::claimed_account),
            optional_defaulted("actualAccount", &E::actual_account),
            defaulted("fields", &E::fields),
            defaulted("images", &E::images),
            optional_defaulted("body", &E::body).omit_when_none(),
            optional_defaulted("order", &E::order).omit_when_none(),
            optional_defaulted("sectionType", &E::section_type).omit_when_none(),
            optional_defaulted("icon", &E::icon).omit_when_none(),
            optional_defaulted("coverImage", &E::cover_image).omit_when_none(),
            optional_defaulted("tagline", &E::tagline).omit_when_none(),
            defaulted("tags", &E::tags).omit_when_empty(),
            defaulted("aliases", &E::aliases).omit_when_empty(),
            defaulted("facts", &E::facts).omit_when_empty(),
            optional_defaulted("pinned", &E::pinned).omit_when_none(),
            defaulted("related", &E::related).omit_when_empty(),
            optional_defaulted("collection", &E::collection).omit_when_none(),
            optional_defaulted("parentId", &E::parent_id).omit_when_none(),
            optional_defaulted("scale", &E::scale).omit_when_none(),
            optional_defaulted("dateStart", &E::date_start).omit_when_none(),
            optional_defaulted("dateEnd", &E::date_end).omit_when_none(),
            optional_defaulted("timelineId", &E::timeline_id).omit_when_none(),
            optional_defaulted("calendarId", &E::calendar_id).omit_when_none(),
            defaulted("alsoOn", &E::also_on).omit_when_empty(),
            optional_defaulted("secret", &E::secret).omit_when_none(),
            defaulted("denominations", &E::denominations).omit_when_empty(),
            defaulted("prices", &E::prices).omit_when_empty(),
            optional_defaulted("section", &E::section).omit_when_none());
        return table;
    }
};

// templateId is written even when there is none, while section is then left out. Both may be
// missing on reading.
template <>
struct RecordDef<LoreCollection> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &LoreCollection::id), required("name", &LoreCollection::name),
            required("category", &LoreCollection::category),
            optional_defaulted("templateId", &LoreCollection::template_id),
            optional_defaulted("section", &LoreCollection::section).omit_when_none());
        return table;
    }
};

}  // namespace orvik::rec

// These stand below the RecordDef specialisations because C++ wants a specialisation declared
// before a use that would instantiate the template.
ORVIK_RECORD_DEFINE(orvik::records::LoreField)
ORVIK_RECORD_DEFINE(orvik::records::LoreFact)
ORVIK_RECORD_DEFINE(orvik::records::LoreDenomination)
ORVIK_RECORD_DEFINE(orvik::records::LorePrice)
ORVIK_RECORD_DEFINE(orvik::records::LoreEntry)
ORVIK_RECORD_DEFINE(orvik::records::LoreCollection)

namespace orvik::records {

void append_lore_entry_list_json(std::string& out, const std::vector<LoreEntry>& entries) {
    rec::append_compact_list(out, entries);
}

// Expects a bare JSON array of collections; one bad element fails the whole call instead of being
// skipped.
std::vector<LoreCollection> parse_lore_collections_json(std::string_view bytes) {
    return rec::document_from_bytes<std::vector<LoreCollection>>(bytes);
}

std::vector<LoreCollection> lore_collection_list_from_value(const json::Value& value) {
    return rec::document_from_value<std::vector<LoreCollection>>(value);
}

std::string write_lore_collections_pretty(const std::vector<LoreCollection>& collections) {
    return rec::document_to_pretty(collections);
}

// Adds compact text at the end of out, where the pretty writer above returns a new string.
void append_lore_collection_list_json(std::string& out, const std::vector<LoreCollection>& collections) {
    rec::append_compact_list(out, collections);
}

}  // namespace orvik::records
