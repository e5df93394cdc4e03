/*
 * Runs the beat card commands of a book through one constant record kind, built on the function
 * that finds the "beats" folder from the book's folder name. No cards are held here between calls.
 */
#include "commands/content/beats.h"

#include "commands/content/record_folder.h"

namespace orvik::content {

using records::BeatCard;

namespace {

DocumentFolder beats_folder(std::string_view folder_name) { return book_document_folder(folder_name, "beats"); }

constexpr BookRecordKind<BeatCard> kBeats{beats_folder};

}  // namespace

std::vector<BeatCard> list_beats(std::string_view folder_name) { return kBeats.list(folder_name); }

void write_beat(std::string_view folder_name, BeatCard beat) { kBeats.write(folder_name, std::move(beat)); }

void delete_beat(std::string_view folder_name, std::string_view beat_id) { kBeats.remove(folder_name, beat_id); }

void reorder_beats(std::string_view folder_name, const std::vector<records::BeatOrderUpdate>& updates) {
    // Unlike argument cards, beats also take a timeline position, set apart from the board order.
    kBeats.reorder(folder_name, updates, [](BeatCard& card, const records::BeatOrderUpdate& update) {
        card.column_id = update.column_id;
        card.board_order = update.board_order;
        card.timeline_order = update.timeline_order;
    });
}

}  // namespace orvik::content
