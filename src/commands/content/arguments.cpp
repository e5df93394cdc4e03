/*
 * Runs the argument card commands of a book by passing each one to a single constant record kind,
 * which is given the function that turns a book folder name into the "arguments" folder. Nothing
 * is kept between calls.
 */
#include "commands/content/arguments.h"

#include "commands/content/record_folder.h"

namespace orvik::content {

using records::ArgumentCard;

namespace {

DocumentFolder arguments_folder(std::string_view folder_name) {
    return book_document_folder(folder_name, "arguments");
}

constexpr BookRecordKind<ArgumentCard> kArguments{arguments_folder};

}  // namespace

std::vector<ArgumentCard> list_arguments(std::string_view folder_name) { return kArguments.list(folder_name); }

void write_argument(std::string_view folder_name, ArgumentCard card) {
    kArguments.write(folder_name, std::move(card));
}

void delete_argument(std::string_view folder_name, std::string_view argument_id) {
    kArguments.remove(folder_name, argument_id);
}

void reorder_arguments(std::string_view folder_name,
                       const std::vector<records::ArgumentOrderUpdate>& updates) {
    // Copies only the column and board position out of the update; this step leaves the card's
    // other fields as they were read.
    kArguments.reorder(folder_name, updates, [](ArgumentCard& card, const records::ArgumentOrderUpdate& update) {
        card.column_id = update.column_id;
        card.board_order = update.board_order;
    });
}

}  // namespace orvik::content
