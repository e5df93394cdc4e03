#pragma once
// The small records that hang off the book manifest: its cover, the last
// edit position, the lore marker and the series membership.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/record.h"

namespace orvik::records {

// The two colours of a generated gradient cover.
struct GeneratedSeed {
    static constexpr std::string_view record_name = "GeneratedSeed";
    std::string gradient_from;
    std::string gradient_to;
};

struct CoverImage {
    static constexpr std::string_view record_name = "CoverImage";
    std::string kind;  // "generated" or "uploaded"; any text is kept
    std::optional<std::string> path;  // relative to the book folder
    std::optional<GeneratedSeed> generated_seed;
};

struct LastEditPosition {
    static constexpr std::string_view record_name = "LastEditPosition";
    std::optional<std::string> chapter_id;
    std::optional<std::string> scene_id;
};

struct LoreMarker {
    static constexpr std::string_view record_name = "LoreMarker";
    bool has_content = false;
};

// Which kinds of files a book shares with its series.
struct SeriesLinks {
    static constexpr std::string_view record_name = "SeriesLinks";
    bool characters = false;
    bool lore = false;
    bool research = false;
};

struct SeriesMembership {
    static constexpr std::string_view record_name = "SeriesMembership";
    std::string series_id;  // also the series' folder name
    std::uint32_t number = 0;  // 0 when none was given
    SeriesLinks links;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::GeneratedSeed)
ORVIK_RECORD(orvik::records::CoverImage)
ORVIK_RECORD(orvik::records::LastEditPosition)
ORVIK_RECORD(orvik::records::LoreMarker)
ORVIK_RECORD(orvik::records::SeriesLinks)
ORVIK_RECORD(orvik::records::SeriesMembership)
