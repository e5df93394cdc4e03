#pragma once
// The library's own records: one book of the library list, the stacks of the
// shelf ("library_stacks.json", a bare array of stacks) and the shelf layout
// kept with the backups ("home-screen.json").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/manifest_parts.h"
#include "records/record.h"

namespace orvik::records {

// One book of the `list_projects` result; written only.
struct BookSummary {
    static constexpr std::string_view record_name = "BookSummary";
    std::string id;
    std::string folder_name;
    std::string title;
    std::string author;
    CoverImage cover_image;
    std::string created_at;
    std::string updated_at;
    std::string book_type;
    std::optional<std::string> series_id;
    std::optional<double> cover_aspect;  // picture books only; a value that is not finite is written as null
    std::uint32_t word_count = 0;
    std::optional<std::uint32_t> word_goal;
    bool archived = false;
};

struct LibraryStack {
    static constexpr std::string_view record_name = "LibraryStack";
    std::string id;
    std::vector<std::string> books;  // in stack order
    std::string front;
    std::string name;
    bool follow_last = false;
};

struct ShelfLayout {
    static constexpr std::string_view record_name = "ShelfLayout";
    std::vector<std::string> order;
    std::vector<std::string> archive;
    std::vector<LibraryStack> stacks;
};

// "library_stacks.json" and the `stacks` argument: a JSON array of stacks.
// The readers throw json::ParseError on the first bad stack.
std::vector<LibraryStack> parse_library_stacks_json(std::string_view bytes);
std::vector<LibraryStack> library_stack_list_from_value(const json::Value& value);
std::string write_library_stacks_pretty(const std::vector<LibraryStack>& stacks);
void append_library_stacks_json(std::string& out, const std::vector<LibraryStack>& stacks);

// The `list_projects` result: a compact JSON array of summaries.
void append_book_summary_list_json(std::string& out, const std::vector<BookSummary>& books);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::BookSummary)
ORVIK_RECORD(orvik::records::LibraryStack)
ORVIK_RECORD(orvik::records::ShelfLayout)
