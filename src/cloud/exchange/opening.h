#pragma once
// Opening a share file: read and check the archive, then import it as a new
// book (an exchange this computer doesn't know) or merge it into the book of
// a known exchange. Opens run one at a time, so two opens of one exchange
// never interleave.
#include <filesystem>
#include <string_view>

#include "cloud/exchange/book_folders.h"
#include "records/exchange.h"

namespace orvik::exchange {

records::ExchangeOpenResult exchange_open(const ExchangeDirs& dirs, const std::filesystem::path& share_file);

//! An id from a header that may name a file or folder: 1 to 128 ASCII
//! letters, digits, "-" (and "_" when `underscore`).
bool header_id_allowed(std::string_view id, bool underscore);

}  // namespace orvik::exchange
