/*
 * Gives the library list, the shelf stacks and the shelf layout their JSON keys, then reads and
 * writes whole lists on top of that. A list goes through the shared rec functions, which apply the
 * element's RecordDef table to each item, so a key is added or changed in the table and not in the
 * functions below. Book summaries are only written; stacks travel both ways.
 */
#include "records/library.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

// Written only: every key always, absent values as null.
template <>
struct RecordDef<BookSummary> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &BookSummary::id), required("folderName", &BookSummary::folder_name),
            required("title", &BookSummary::title), required("author", &BookSummary::author),
            required("coverImage", &BookSummary::cover_image), required("createdAt", &BookSummary::created_at),
            required("updatedAt", &BookSummary::updated_at), required("bookType", &BookSummary::book_type),
            optional("seriesId", &BookSummary::series_id), optional("coverAspect", &BookSummary::cover_aspect),
            required("wordCount", &BookSummary::word_count), optional("wordGoal", &BookSummary::word_goal),
            required("archived", &BookSummary::archived));
        return table;
    }
};

// Only id and books must be there: {"id":"s1","books":[]} is enough for a stack, while one without
// books is rejected.
template <>
struct RecordDef<LibraryStack> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &LibraryStack::id), required("books", &LibraryStack::books),
            defaulted("front", &LibraryStack::front), defaulted("name", &LibraryStack::name),
            defaulted("followLast", &LibraryStack::follow_last));
        return table;
    }
};

// All three keys may be missing, so {} reads as a layout. The stacks inside still follow the
// LibraryStack table and need their id and books.
template <>
struct RecordDef<ShelfLayout> {
    static const auto& fields() {
        static const auto table = std::make_tuple(defaulted("order", &ShelfLayout::order),
                                                  defaulted("archive", &ShelfLayout::archive),
                                                  defaulted("stacks", &ShelfLayout::stacks));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::BookSummary)
ORVIK_RECORD_DEFINE(orvik::records::LibraryStack)
ORVIK_RECORD_DEFINE(orvik::records::ShelfLayout)

namespace orvik::records {

std::vector<LibraryStack> parse_library_stacks_json(std::string_view bytes) {
    return rec::document_from_bytes<std::vector<LibraryStack>>(bytes);
}

// Follows the same table as the bytes reader, for a value that is already parsed.
std::vector<LibraryStack> library_stack_list_from_value(const json::Value& value) {
    return rec::document_from_value<std::vector<LibraryStack>>(value);
}

std::string write_library_stacks_pretty(const std::vector<LibraryStack>& stacks) {
    return rec::document_to_pretty(stacks);
}

// Adds to the end of out, so a caller can build a larger text around the list.
void append_library_stacks_json(std::string& out, const std::vector<LibraryStack>& stacks) {
    rec::append_compact_list(out, stacks);
}

void append_book_summary_list_json(std::string& out, const std::vector<BookSummary>& books) {
    rec::append_compact_list(out, books);
}

}  // namespace orvik::records
