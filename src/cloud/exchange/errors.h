#pragma once
// The errors of the exchange code and of the shared-book code built on it:
// each a BodyError whose ErrorBody has a code, the user's sentence and null
// extra.
#include <string>
#include <string_view>
#include <system_error>

#include "records/error_body.h"

namespace orvik::exchange {

//! {code, message, null}.
BodyError exchange_error(std::string_view code, std::string_view message);
//! A failed file-system call: code "error" with the system's text, and the
//! error itself, for callers that tell a failure of one file from one of
//! the whole disk.
class IoBodyError : public BodyError {
public:
    explicit IoBodyError(const std::error_code& error);
    const std::error_code& error() const noexcept { return error_; }

private:
    std::error_code error_;
};

//! Code "error" with the file-system error's text.
IoBodyError io_error_body(const std::error_code& error);
BodyError io_error_body(std::string_view text);
//! "not_a_share": "That file's book details are damaged."
BodyError damaged_book_details_error();
//! "not_a_share": "That file's details are damaged."
BodyError damaged_details_error();

}  // namespace orvik::exchange
