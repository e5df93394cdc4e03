#pragma once
// A non-fiction book's argument cards: one card per file, "<id>.json" in the
// book's own "arguments" folder. The same rules as the beat cards (beats.h),
// without a timeline position.
#include <string_view>
#include <vector>

#include "records/argument_card.h"

namespace orvik::content {

std::vector<records::ArgumentCard> list_arguments(std::string_view folder_name);

// Stores the card under its id with `updatedAt` set to now. The book folder
// must exist; the arguments folder is made when missing.
void write_argument(std::string_view folder_name, records::ArgumentCard card);

void delete_argument(std::string_view folder_name, std::string_view argument_id);

// Sets each named card's column, board position and `updatedAt`, in order;
// the first failure ends the command, earlier cards staying moved.
void reorder_arguments(std::string_view folder_name,
                       const std::vector<records::ArgumentOrderUpdate>& updates);

}  // namespace orvik::content
