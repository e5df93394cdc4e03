#pragma once
// One research source of a book: research/<id>.json in the book's or the
// series' research folder. It keeps the keys it does not know and writes them
// back after its own, sorted by key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct ResearchEntry {
    static constexpr std::string_view record_name = "ResearchEntry";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string source_type;
    std::string title;
    std::string author;
    std::string url;
    std::string publication_date;
    std::string citation;
    std::string notes;
    std::vector<std::string> tags;
    std::string updated_at;
    std::optional<json::Value> details;  // never holds null; left out when none
    json::Object extra;                  // unknown keys, kept as read
};

// The `list_research_entries` result: a compact JSON array of entries.
void append_research_entry_list_json(std::string& out, const std::vector<ResearchEntry>& entries);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::ResearchEntry)
