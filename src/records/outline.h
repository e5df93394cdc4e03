#pragma once
// The book's outline, "outline.json" in the book folder: a schema version and
// the outline editor's document tree, stored unchanged.
#include <cstdint>
#include <string_view>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct OutlineDocument {
    static constexpr std::string_view record_name = "OutlineDocument";
    std::uint32_t schema_version = 0;
    json::Value doc;  // any JSON value, null included
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::OutlineDocument)
