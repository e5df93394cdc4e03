#pragma once
// Random identifiers.
#include <string>
#include <string_view>

namespace orvik {

// A new random UUID (version 4, RFC 4122 variant) from the system's secure
// random source, as 36 lower-case characters in the 8-4-4-4-12 form.
std::string new_uuid_v4();

// True for the text form of new_uuid_v4(): 8-4-4-4-12 lower-case hex digits.
// is_uuid_text("0b9c3f2e-5d1a-4c7e-9f00-1a2b3c4d5e6f") == true
bool is_uuid_text(std::string_view text);

}  // namespace orvik
