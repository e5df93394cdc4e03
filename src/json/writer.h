#pragma once
// The JSON writer: appends to one growing buffer in the pretty layout (files:
// two-space indent, "[]"/"{}" when empty, no final line break) or the compact
// layout (results and event payloads: no whitespace at all).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvik::json {

// Float text: shortest digits that read back to the same double; plain
// notation with a point for decimal exponents -5..15 (3.0, 0.00001), else
// exponent notation (1e+16, 1.5e-7); not finite: null.
void append_double(std::string& out, double d);
// The same rule with the shortest digits of a 32-bit float.
void append_float(std::string& out, float f);
std::string format_double(double d);
// A quoted string with the JSON escapes.
void append_quoted(std::string& out, std::string_view s);

class Writer {
public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void null() { before_value(); out_ += "null"; }
    void boolean(bool b) { before_value(); out_ += b ? "true" : "false"; }
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double d) { before_value(); append_double(out_, d); }
    void f32(float f) { before_value(); append_float(out_, f); }
    void string(std::string_view s) { before_value(); append_quoted(out_, s); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);
    // Writes a whole JSON value without recursion.
    void value(const Value& v);
    // Bytes that are already valid JSON for one value.
    void raw(std::string_view json) { before_value(); out_ += json; }

private:
    struct Level {
        bool is_array;
        bool has_members;
    };
    void before_value();
    void open(char c);
    void close(char c);
    void newline_indent(std::size_t level);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> levels_;
};

std::string to_pretty(const Value& v);
std::string to_compact(const Value& v);
void append_compact(std::string& out, const Value& v);

}  // namespace orvik::json
