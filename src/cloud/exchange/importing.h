#pragma once
// The first share file of an exchange (an invitation) becomes a new book in
// the library. The book is assembled in a staging folder named with a
// random UUID, its manifest is read back through the manifest reader, and
// only then is it moved into place with a rename that never replaces
// anything; a failure leaves no partial book behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/share_file.h"
#include "records/exchange.h"

namespace orvik::exchange {

//! The folder name of the library's book with that id, or none.
std::optional<std::string> find_book_folder_by_id(const std::filesystem::path& library, std::string_view book_id);

//! The manifest of a book made from a received description: every member
//! the manifest reader needs, with its own default where the description
//! lacks one or holds another type.
json::Value imported_manifest(const json::Value& description, std::string_view book_id, std::string_view title,
                              const std::string& stamp);

//! Moves an assembled book folder to the first free folder of the library
//! for the title, with a rename that never replaces anything; a name taken
//! between the choice and the move gives the next one. BodyError "error"
//! with the system's text.
std::filesystem::path move_into_library(const std::filesystem::path& assembled, const std::filesystem::path& library,
                                        std::string_view title);

records::ExchangeOpenResult import_shared_book(const ExchangeDirs& dirs, const ShareFileContents& contents,
                                               std::string_view exchange_id, std::string_view file_id,
                                               std::string_view book_id);

}  // namespace orvik::exchange
