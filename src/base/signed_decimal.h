#pragma once
// Signed decimal numbers in names and ids (trash entries, history versions).
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik {

// A signed 64-bit integer written in decimal: an optional leading "+" or
// "-", then one or more ASCII digits and nothing else, within the range (the
// most negative value included); none for anything else.
//
//     parse_signed_decimal("-12") == -12, parse_signed_decimal("1e3") == std::nullopt
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace orvik
