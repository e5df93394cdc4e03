#pragma once
// Readers of records that hold secrets (the stored session, guest links) must
// not let a secret reach an error text. The only reading error that quotes
// input is the type error's found word for a string; this rewrites it.
#include <string>
#include <string_view>

#include "json/error.h"

namespace orvik::records {

// The error with every `string "…"` found word reduced to `string`, its
// position kept.
json::ParseError without_quoted_strings(const json::ParseError& error);

// Runs read(); an error it throws comes out through without_quoted_strings.
template <class F>
auto read_hiding_strings(F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const json::ParseError& e) {
        throw without_quoted_strings(e);
    }
}

}  // namespace orvik::records
