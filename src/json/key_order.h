#pragma once
// The order of an object's keys, for the code that builds objects (value.cpp
// and the reader): by the keys' UTF-8 bytes, as std::string compares them.
#include <string_view>

namespace orvik::json {

// a < b by bytes; most keys of one object already differ in their first byte.
inline bool key_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
}

}  // namespace orvik::json
