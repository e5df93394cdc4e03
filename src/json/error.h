#pragma once
// The error of every JSON and record read. On the bytes and text routes it
// carries the reader's position, appended to the text as
// " at line L column C"; on the parsed-value route it carries none.
#include <cstddef>
#include <string>

#include "base/error.h"

namespace orvik::json {

class ParseError : public orvik::Error {
public:
    explicit ParseError(std::string message);
    ParseError(std::string message, std::size_t line, std::size_t column);

    // The text without the position.
    const std::string& message() const noexcept { return message_; }
    bool has_position() const noexcept { return has_position_; }
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    bool has_position_ = false;
};

}  // namespace orvik::json
