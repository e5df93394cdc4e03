#include "commands/content/arguments.h"

#include <string>

#include "base/atomic_file.h"
#include "base/timestamp.h"
#include "commands/content/record_folder.h"

namespace orvik::content {

using records::ArgumentCard;

namespace {

constexpr std::string_view kArgumentsFolder = "arguments";

ArgumentCard parse_argument(const std::string& bytes) { return rec::from_bytes<ArgumentCard>(bytes); }

}  // namespace

std::vector<ArgumentCard> list_arguments(std::string_view folder_name) {
    const DocumentFolder folder = book_document_folder(folder_name, kArgumentsFolder);
    return read_record_folder<ArgumentCard>(folder.path, parse_argument);
}

void write_argument(std::string_view folder_name, ArgumentCard card) {
    check_book_folder_name(folder_name);
    check_record_id(card.id);
    card.updated_at = now_rfc3339();
    const DocumentFolder folder = book_document_folder(folder_name, kArgumentsFolder);
    create_document_folder(folder);
    write_file_atomic(record_file(folder.path, card.id), rec::to_pretty(card));
}

void delete_argument(std::string_view folder_name, std::string_view argument_id) {
    check_book_folder_name(folder_name);
    check_record_id(argument_id);
    const DocumentFolder folder = book_document_folder(folder_name, kArgumentsFolder);
    remove_file(record_file(folder.path, argument_id));
}

void reorder_arguments(std::string_view folder_name,
                       const std::vector<records::ArgumentOrderUpdate>& updates) {
    const DocumentFolder folder = book_document_folder(folder_name, kArgumentsFolder);
    for (const records::ArgumentOrderUpdate& update : updates) {
        check_record_id(update.id);
        const std::filesystem::path file = record_file(folder.path, update.id);
        ArgumentCard card = parse_argument(read_regular_file(file));
        card.column_id = update.column_id;
        card.board_order = update.board_order;
        card.updated_at = now_rfc3339();
        write_file_atomic(file, rec::to_pretty(card));
    }
}

}  // namespace orvik::content
