#pragma once
// Records of the application shell: the saved window placement, one merged
// book's entry in the merge result, and the city-map event payload.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

// The main window's placement in logical pixels. Kept compact in
// "window-state.json".
struct WindowState {
    static constexpr std::string_view record_name = "WindowState";
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
};

// What the merge of books reports about each book that went into the new one.
struct MergedBookEntry {
    static constexpr std::string_view record_name = "MergedBookEntry";
    std::string title;
    std::string author;
    std::vector<std::string> chapter_ids;
    std::optional<std::string> cover_path;
    json::Value cover_seed;  // null when the cover has no seed
    std::optional<std::string> first_page_id;
};

// Payload of "orvik://city-map-saved".
struct CityMapSaved {
    static constexpr std::string_view record_name = "CityMapSaved";
    std::string folder_name;
    std::string rel_path;
    std::string title;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::WindowState)
ORVIK_RECORD(orvik::records::MergedBookEntry)
ORVIK_RECORD(orvik::records::CityMapSaved)
