#pragma once
// Argument cards: the arguments of a non-fiction book (a claim with its
// evidence, counterpoints and sources) on the book's argument board. One
// pretty file per card in the book's "arguments" folder, named after its id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct ArgumentCard {
    static constexpr std::string_view record_name = "ArgumentCard";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string title;
    std::string claim;
    std::string evidence;
    std::string counterpoints;
    std::string sources_involved;  // one free text each, not lists
    std::string chapters;
    std::vector<std::string> tags;
    std::optional<std::string> column_id;  // written as null when none; "" is a column id
    std::int32_t board_order = 0;
    std::string created_at;
    std::string updated_at;
};

// A card's new place, one item of the "updates" of reorder_arguments. Read only.
struct ArgumentOrderUpdate {
    static constexpr std::string_view record_name = "ArgumentOrderUpdate";
    std::string id;
    std::optional<std::string> column_id;
    std::int32_t board_order = 0;
};

// The "updates" argument: a JSON array of updates, kept in order.
std::vector<ArgumentOrderUpdate> argument_order_updates_from_value(const json::Value& value);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::ArgumentCard)
ORVIK_RECORD(orvik::records::ArgumentOrderUpdate)
