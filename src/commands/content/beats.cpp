#include "commands/content/beats.h"

#include <string>

#include "base/atomic_file.h"
#include "base/timestamp.h"
#include "commands/content/record_folder.h"

namespace orvik::content {

using records::BeatCard;

namespace {

constexpr std::string_view kBeatsFolder = "beats";

BeatCard parse_beat(const std::string& bytes) { return rec::from_bytes<BeatCard>(bytes); }

}  // namespace

std::vector<BeatCard> list_beats(std::string_view folder_name) {
    const DocumentFolder folder = book_document_folder(folder_name, kBeatsFolder);
    return read_record_folder<BeatCard>(folder.path, parse_beat);
}

void write_beat(std::string_view folder_name, BeatCard beat) {
    check_book_folder_name(folder_name);
    check_record_id(beat.id);
    beat.updated_at = now_rfc3339();
    const DocumentFolder folder = book_document_folder(folder_name, kBeatsFolder);
    create_document_folder(folder);
    write_file_atomic(record_file(folder.path, beat.id), rec::to_pretty(beat));
}

void delete_beat(std::string_view folder_name, std::string_view beat_id) {
    check_book_folder_name(folder_name);
    check_record_id(beat_id);
    const DocumentFolder folder = book_document_folder(folder_name, kBeatsFolder);
    remove_file(record_file(folder.path, beat_id));
}

void reorder_beats(std::string_view folder_name, const std::vector<records::BeatOrderUpdate>& updates) {
    const DocumentFolder folder = book_document_folder(folder_name, kBeatsFolder);
    for (const records::BeatOrderUpdate& update : updates) {
        check_record_id(update.id);
        const std::filesystem::path file = record_file(folder.path, update.id);
        BeatCard card = parse_beat(read_regular_file(file));
        card.column_id = update.column_id;
        card.board_order = update.board_order;
        card.timeline_order = update.timeline_order;
        card.updated_at = now_rfc3339();
        // The card keeps its own id and goes back to the file it came from.
        write_file_atomic(file, rec::to_pretty(card));
    }
}

}  // namespace orvik::content
