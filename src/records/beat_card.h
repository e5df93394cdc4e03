#pragma once
// Beat cards: the story beats of a book, shown on its beat board (in a column,
// at a board position) and on its timeline. One pretty file per card in the
// book's "beats" folder, named after the card's id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct BeatCard {
    static constexpr std::string_view record_name = "BeatCard";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string title;
    std::string summary;
    std::string goal;
    std::string conflict;
    std::string outcome;
    std::string characters_involved;  // one free text each, not lists
    std::string lore_involved;
    std::string chapters;
    std::optional<std::string> chapter_id;  // the key is left out of a written card when none
    std::vector<std::string> tags;
    std::optional<std::string> column_id;  // written as null when none
    std::int32_t board_order = 0;
    std::int32_t timeline_order = 0;
    std::string created_at;
    std::string updated_at;
};

// A card's new place, one item of the "updates" of reorder_beats. Read only.
struct BeatOrderUpdate {
    static constexpr std::string_view record_name = "BeatOrderUpdate";
    std::string id;
    std::optional<std::string> column_id;  // none takes the card out of every column
    std::int32_t board_order = 0;
    std::int32_t timeline_order = 0;
};

// The "updates" argument: a JSON array of updates, kept in order.
std::vector<BeatOrderUpdate> beat_order_updates_from_value(const json::Value& value);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::BeatCard)
ORVIK_RECORD(orvik::records::BeatOrderUpdate)
