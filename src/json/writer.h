#pragma once
// The JSON writer: appends to one growing buffer in the pretty layout (files:
// two-space indent, "[]"/"{}" when empty, no final line break) or the compact
// layout (results and event payloads: no whitespace at all).
#include <cstdint>
#include <string>
#include <string_view>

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

namespace detail {
class Scratch;
}

//! Writes one document token by token. The bytes go into a block of memory
//! the writer borrows from its thread (kept warm between documents) and are
//! appended to `out`:
//!   - by default after every call, so `out` always holds everything
//!     written so far: `Writer w(out, true); w.begin_array(); w.u64(1);`
//!     leaves "[\n  1" in `out`;
//!   - with `Writer::buffered`, once, at finish(): for a whole document that
//!     nobody reads before it is done (records, whole values). A buffered
//!     writer destroyed without finish() leaves `out` untouched.
//! A writer belongs to one thread; it is neither copied nor moved.
class Writer {
public:
    struct Buffered {};
    static constexpr Buffered buffered{};

    Writer(std::string& out, bool pretty);
    Writer(std::string& out, bool pretty, Buffered);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double d);
    void f32(float f);
    void string(std::string_view s);
    // The same; a std::string's whole buffer may be scanned at once.
    void string(const std::string& s);
    void string(const char* s) { string(std::string_view(s)); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);
    // Writes a whole JSON value without recursion.
    void value(const Value& v);
    // Bytes that are already valid JSON for one value.
    void raw(std::string_view json);
    //! Appends what a buffered writer holds to `out` (nothing to do for the
    //! default writer). Call once, after the last token.
    void finish();

    // For the emitter of whole values (writer.cpp).
    struct Access;

private:
    // The separator a value's place needs, with room for `more` bytes after it.
    void before_value(std::size_t more);
    // The comma and line break before a member, with room for `more` bytes.
    void separate(std::size_t more);
    void open(char c);
    void close(char c);
    void put_indent(std::size_t level);
    void put_quoted(const char* data, std::size_t n, std::size_t readable);
    void put_long_quoted(const char* data, std::size_t n, std::size_t readable);
    // Room for n more bytes at p_: a test on every token, kept inline.
    __attribute__((always_inline)) void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    }
    void grow(std::size_t n);
    // The default writer hands its bytes to `out` at the end of every call.
    void done() {
        if (!buffered_) commit();
    }
    void commit();

    std::string& out_;
    detail::Scratch* scratch_;
    char* p_;
    char* end_;
    bool pretty_;
    bool buffered_;
    bool after_key_ = false;
    // Whether the innermost open container has a member yet (the next one
    // follows a comma); the ones around it always have.
    bool has_members_ = false;
    std::size_t depth_ = 0;  // containers open
};

std::string to_pretty(const Value& v);
std::string to_compact(const Value& v);
void append_compact(std::string& out, const Value& v);

}  // namespace orvik::json
