#pragma once
// Lore: one entry of a book's world encyclopedia (lore/<id>.json), its detail
// records, and the book's lore collections (lore/_collections.cfg, a bare
// array of collections).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct LoreField {
    static constexpr std::string_view record_name = "LoreField";
    std::string key;
    std::string label;
    std::string value;
};

// The same form as LoreField, but `value` may be left out.
struct LoreFact {
    static constexpr std::string_view record_name = "LoreFact";
    std::string key;
    std::string label;
    std::string value;
};

struct LoreDenomination {
    static constexpr std::string_view record_name = "LoreDenomination";
    std::string id;
    std::string name;
    double value = 0;
};

struct LorePrice {
    static constexpr std::string_view record_name = "LorePrice";
    std::string id;
    std::string item;
    double price = 0;
    std::optional<std::string> denom;
};

// From `body` on, keys that are none or empty are left out when written.
struct LoreEntry {
    static constexpr std::string_view record_name = "LoreEntry";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string category;
    std::optional<std::string> map_kind;
    std::string title;
    std::string updated_at;
    std::string notes;
    std::optional<std::string> display_date;
    std::optional<std::string> sort_key;
    std::optional<std::string> track;
    std::optional<std::string> claimed_account;
    std::optional<std::string> actual_account;
    std::vector<LoreField> fields;
    std::vector<std::string> images;
    std::optional<json::Value> body;  // never holds null
    std::optional<std::int64_t> order;
    std::optional<std::string> section_type;
    std::optional<std::string> icon;
    std::optional<std::string> cover_image;
    std::optional<std::string> tagline;
    std::vector<std::string> tags;
    std::vector<std::string> aliases;
    std::vector<LoreFact> facts;
    std::optional<bool> pinned;
    std::vector<std::string> related;
    std::optional<std::string> collection;
    std::optional<std::string> parent_id;
    std::optional<std::string> scale;
    std::optional<double> date_start;
    std::optional<double> date_end;
    std::optional<std::string> timeline_id;
    std::optional<std::string> calendar_id;
    std::vector<std::string> also_on;
    std::optional<bool> secret;
    std::vector<LoreDenomination> denominations;
    std::vector<LorePrice> prices;
    std::optional<std::string> section;
};

struct LoreCollection {
    static constexpr std::string_view record_name = "LoreCollection";
    std::string id;
    std::string name;
    std::string category;
    std::optional<std::string> template_id;
    std::optional<std::string> section;  // left out when written while none
};

// The `list_lore_entries` result: a compact JSON array of entries.
void append_lore_entry_list_json(std::string& out, const std::vector<LoreEntry>& entries);

// "_collections.cfg" and the `collections` argument: a JSON array of
// collections. The readers throw json::ParseError on the first bad one.
std::vector<LoreCollection> parse_lore_collections_json(std::string_view bytes);
std::vector<LoreCollection> lore_collection_list_from_value(const json::Value& value);
std::string write_lore_collections_pretty(const std::vector<LoreCollection>& collections);
void append_lore_collection_list_json(std::string& out, const std::vector<LoreCollection>& collections);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::LoreField)
ORVIK_RECORD(orvik::records::LoreFact)
ORVIK_RECORD(orvik::records::LoreDenomination)
ORVIK_RECORD(orvik::records::LorePrice)
ORVIK_RECORD(orvik::records::LoreEntry)
ORVIK_RECORD(orvik::records::LoreCollection)
