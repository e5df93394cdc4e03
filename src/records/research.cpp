/*
 * Ties the JSON keys of a research entry to its struct members in one table, from which the macro
 * near the end defines the record's operations; lists of entries go through the shared list
 * template.
 */
#include "records/research.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<ResearchEntry> {
    static constexpr auto extra = &ResearchEntry::extra;
    static const auto& fields() {
        using E = ResearchEntry;
        // The order of the lines is the order in which the members are written, so moving one
        // changes the output.
        static const auto table = std::make_tuple(
            required("schemaVersion", &E::schema_version), required("id", &E::id),
            required("sourceType", &E::source_type), required("title", &E::title),
            defaulted("author", &E::author), defaulted("url", &E::url),
            defaulted("publicationDate", &E::publication_date), defaulted("citation", &E::citation),
            defaulted("notes", &E::notes), defaulted("tags", &E::tags), defaulted("updatedAt", &E::updated_at),
            optional("details", &E::details).omit_when_none());
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::ResearchEntry)

namespace orvik::records {

void append_research_entry_list_json(std::string& out, const std::vector<ResearchEntry>& entries) {
    rec::append_compact_list(out, entries);
}

}  // namespace orvik::records
