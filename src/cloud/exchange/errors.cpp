/*
 * Builds the BodyError values the exchange code throws, each a code and a sentence, the
 * file-system ones with the system's own text.
 */
#include "cloud/exchange/errors.h"

#include "base/fs_error.h"

namespace orvik::exchange {

BodyError exchange_error(std::string_view code, std::string_view message) {
    return BodyError(std::string(code), std::string(message));
}

IoBodyError::IoBodyError(const std::error_code& error) : BodyError("error", error_text(error)), error_(error) {}

IoBodyError io_error_body(const std::error_code& error) { return IoBodyError(error); }
// Returns a plain BodyError, so a handler for IoBodyError doesn't see it.
BodyError io_error_body(std::string_view text) { return exchange_error("error", text); }

BodyError damaged_book_details_error() {
    return exchange_error("not_a_share", "That file's book details are damaged.");
}

BodyError damaged_details_error() { return exchange_error("not_a_share", "That file's details are damaged."); }

}  // namespace orvik::exchange
