#pragma once
// The book manifest: "manifest.json" of every book folder. It keeps the keys
// it does not know and writes them back after its own, sorted by key.
//
// Read from the file's bytes (rec::from_bytes), from the merge's working copy
// (rec::from_text) or from the `manifest` argument (rec::from_value); written
// pretty to the file and compact in results.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/manifest_parts.h"
#include "records/record.h"
#include "records/structure.h"

namespace orvik::records {

// The kind of book a manifest without `bookType` is.
inline constexpr std::string_view kDefaultBookType = "fiction";

struct BookManifest {
    static constexpr std::string_view record_name = "BookManifest";
    std::uint32_t schema_version = 0;
    std::string id;
    std::string title;
    std::string subtitle;
    std::string author;
    std::string synopsis;
    CoverImage cover_image;
    std::string created_at;
    std::string updated_at;
    LastEditPosition last_edit_position;
    std::vector<ChapterNode> structure;
    std::vector<CharacterSummary> characters;
    LoreMarker lore;
    bool is_sample = false;
    std::vector<BoardColumn> board_columns;
    std::vector<BoardColumn> argument_board_columns;
    std::string book_type{kDefaultBookType};
    std::optional<SeriesMembership> series;  // left out of the file when none
    std::optional<std::uint32_t> word_goal;  // left out of the file when none
    json::Object extra;                      // unknown keys, kept as read
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::BookManifest)
