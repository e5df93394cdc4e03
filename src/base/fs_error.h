#pragma once
// The user-facing text of a failed file or system operation: the system's
// message for the error followed by " (os error N)", never the path. Tests
// build the expected text with these same functions.
#include <string>
#include <system_error>

namespace orvik {

// strerror(errnum) + " (os error " + errnum + ")".
std::string os_error_text(int errnum);

// For an operating-system error (system or generic category) the text of
// os_error_text; for any other error its own message, such as
// "failed to write whole buffer".
std::string error_text(const std::error_code& error);

// The error of a write that the system accepted with zero bytes written.
std::error_code write_zero_error();

// The error of a move that the disk's file system cannot make at all (a
// driver that refuses to rename onto the empty entry made for the move):
// its text says so, followed by os_error_text(errnum). It equals no
// standard error condition, so a caller never takes it for a name taken.
std::error_code unsupported_move_error(int errnum);

}  // namespace orvik
