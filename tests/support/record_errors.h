#pragma once
// Helpers for tables of record reading cases: what one input gives on the
// file route (bytes) and on the argument route (a parsed value).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/record.h"

namespace orvik::test {

inline constexpr std::string_view kOk = "ok";

// "ok", or the error's text without its position. `positioned` tells whether
// the error carried one.
template <class F>
std::string outcome(F&& read, bool* positioned = nullptr) {
    try {
        read();
    } catch (const json::ParseError& e) {
        if (positioned) *positioned = e.has_position();
        return e.message();
    }
    return std::string(kOk);
}

// The full text (with " at line L column C") of reading bytes as R.
template <class R>
std::string file_error_text(std::string_view bytes) {
    try {
        rec::from_bytes<R>(bytes);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return std::string(kOk);
}

// One input and its outcome on both routes; an empty `argument` means the
// same outcome as `file`.
struct RecordCase {
    std::string input;
    std::string file;
    std::string argument;
};

// Runs each case through `from_file(text)` and `from_argument(value)`: file
// errors must carry a position, argument errors must not.
template <class FileRead, class ArgRead>
void expect_cases(const std::vector<RecordCase>& cases, FileRead from_file, ArgRead from_argument) {
    for (const auto& c : cases) {
        bool positioned = false;
        std::string file = outcome([&] { from_file(c.input); }, &positioned);
        EXPECT_EQ(file, c.file) << "file route: " << c.input;
        if (file != kOk) {
            EXPECT_TRUE(positioned) << c.input;
        }
        const std::string& want = c.argument.empty() ? c.file : c.argument;
        positioned = false;
        json::Value value = json::parse(c.input);
        std::string arg = outcome([&] { from_argument(value); }, &positioned);
        EXPECT_EQ(arg, want) << "argument route: " << c.input;
        EXPECT_FALSE(positioned) << c.input;
    }
}

template <class R>
void expect_record_cases(const std::vector<RecordCase>& cases) {
    expect_cases(
        cases, [](std::string_view t) { rec::from_bytes<R>(t); },
        [](const json::Value& v) { rec::from_value<R>(v); });
}

}  // namespace orvik::test
