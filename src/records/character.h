#pragma once
// A character of a book: characters/<id>.json in the book's or the series'
// characters folder. It keeps the keys it does not know and writes them back
// after its own, sorted by key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct CharacterField {
    static constexpr std::string_view record_name = "CharacterField";
    std::string key;
    std::string label;
    std::string value;
    std::optional<std::string> section;
};

struct CharacterFile {
    static constexpr std::string_view record_name = "CharacterFile";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string name;
    std::vector<CharacterField> fields;
    std::optional<std::string> portrait_path;
    std::optional<std::string> series_origin;  // left out when none
    bool shared = false;                       // left out when false
    json::Object extra;                        // unknown keys, kept as read
};

// The `list_characters` result: a compact JSON array of characters.
void append_character_list_json(std::string& out, const std::vector<CharacterFile>& characters);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::CharacterField)
ORVIK_RECORD(orvik::records::CharacterFile)
