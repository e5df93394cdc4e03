#pragma once
// A later share file of a known exchange merged into the local book. For
// each file: taken when only the sender changed it, merged three-way when
// both did, left out with a warning when the sender's role (as this
// computer recorded it) may not make the change. The exchange state then
// moves on to what the sender had.
//
// The file is unsigned, so nothing in it is trusted beyond what the
// recorded role allows: for an editor, commenter or viewer, every decision
// compares against this computer's own recorded base, and the sender's
// "base/" copy is used only when its digest equals that base.
#include <string_view>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/share_file.h"
#include "records/exchange.h"

namespace orvik::exchange {

records::ExchangeOpenResult apply_exchange_update(const ExchangeDirs& dirs, const ShareFileContents& contents,
                                                  records::ExchangeState state, std::string_view file_id);

}  // namespace orvik::exchange
