#pragma once
// A book's story beats: one card per file, "<id>.json" in the book's own
// "beats" folder (beats are never shared with a series). The set of cards is
// the set of files; nothing is cached.
//
// Every command refuses a book folder name or a card id that is not one
// plain path component ("Invalid project path") before touching a file, and
// throws orvik::Error with the system's, the reader's or the writer's text.
#include <string_view>
#include <vector>

#include "records/beat_card.h"

namespace orvik::content {

// Every card that reads, in file name order; an empty list when the folder
// is missing. Damaged files are left out.
std::vector<records::BeatCard> list_beats(std::string_view folder_name);

// Stores the card under its id with `updatedAt` set to now. The book folder
// must exist; the beats folder is made when missing.
void write_beat(std::string_view folder_name, records::BeatCard beat);

// Removes the card's file; a missing file is an error.
void delete_beat(std::string_view folder_name, std::string_view beat_id);

// Moves cards: for each update in order, reads the card, sets its column,
// board and timeline positions and `updatedAt`, and writes it back to the
// file it came from. The first update that fails ends the command with its
// error; the cards before it stay moved, the ones after it are untouched,
// and every card file stays whole.
void reorder_beats(std::string_view folder_name, const std::vector<records::BeatOrderUpdate>& updates);

}  // namespace orvik::content
