#pragma once
// The errors of the exchange code and of the shared-book code built on it:
// each a BodyError whose ErrorBody has a code, the user's sentence and null
// extra.
#include <string>
#include <string_view>
#include <system_error>

#include "records/error_body.h"

namespace orvik::exchange {

//! A file-system failure as code "error" with its text, keeping the
//! system's error, so a caller can tell a full disk from one file's failure.
class IoBodyError : public BodyError {
public:
    explicit IoBodyError(const std::error_code& error);
    const std::error_code& error() const noexcept { return error_; }

private:
    std::error_code error_;
};

//! {code, message, null}.
BodyError exchange_error(std::string_view code, std::string_view message);
//! Code "error" with the file-system error's text.
IoBodyError io_error_body(const std::error_code& error);
BodyError io_error_body(std::string_view text);
//! "not_a_share": "That file's book details are damaged."
BodyError damaged_book_details_error();
//! "not_a_share": "That file's details are damaged."
BodyError damaged_details_error();

}  // namespace orvik::exchange
