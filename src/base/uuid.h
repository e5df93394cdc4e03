#pragma once
// Random identifiers.
#include <string>

namespace orvik {

// A new random UUID (version 4, RFC 4122 variant) from the system's secure
// random source, as 36 lower-case characters in the 8-4-4-4-12 form.
std::string new_uuid_v4();

}  // namespace orvik
