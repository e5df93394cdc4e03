#pragma once
// Series of books: "series.json" of a series folder, the request of
// `set_book_series`, and the results of `list_series` and `set_book_series`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_manifest.h"
#include "records/manifest_parts.h"
#include "records/record.h"

namespace orvik::records {

struct SeriesFile {
    static constexpr std::string_view record_name = "SeriesFile";
    std::string id;  // also the name of the series' folder
    std::string name;
};

// Read only, from the `request` argument.
struct SeriesRequest {
    static constexpr std::string_view record_name = "SeriesRequest";
    std::optional<std::string> series_id;
    std::optional<std::string> new_series_name;
    std::uint32_t number = 0;
    SeriesLinks links;
    std::optional<std::string> import_from;
    std::optional<SeriesLinks> import_kinds;
};

// One member book in the `list_series` result; written only.
struct SeriesBookEntry {
    static constexpr std::string_view record_name = "SeriesBookEntry";
    std::string folder_name;
    std::string title;
    std::uint32_t number = 0;
    std::string book_type;
    SeriesLinks links;
};

// One series in the `list_series` result; written only.
struct SeriesListEntry {
    static constexpr std::string_view record_name = "SeriesListEntry";
    std::string id;
    std::string name;
    std::vector<SeriesBookEntry> books;
};

// The result of `set_book_series`; written only.
struct SeriesUpdateResult {
    static constexpr std::string_view record_name = "SeriesUpdateResult";
    BookManifest manifest;
    std::uint32_t copied = 0;
    std::vector<std::string> duplicate_names;
};

// The `list_series` result: a compact JSON array of series.
void append_series_list_json(std::string& out, const std::vector<SeriesListEntry>& series);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::SeriesFile)
ORVIK_RECORD(orvik::records::SeriesRequest)
ORVIK_RECORD(orvik::records::SeriesBookEntry)
ORVIK_RECORD(orvik::records::SeriesListEntry)
ORVIK_RECORD(orvik::records::SeriesUpdateResult)
