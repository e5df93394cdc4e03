#pragma once
// The JSON reader over bytes or text: a cursor that record readers drive token
// by token (one pass, straight into the record) and that also builds whole
// values. Every failure throws ParseError with the position of the byte it
// names: the byte not yet taken for a wrong byte or the end of input, the last
// byte taken for everything else.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace orvik::json {

// A number as the reader found it: u64 when it has no sign, fraction or
// exponent and fits, i64 when it is negative without fraction or exponent and
// fits, f64 otherwise (so -0 is a float).
struct Number {
    Kind kind = Kind::U64;
    union {
        std::uint64_t u;
        std::int64_t i;
        double d;
    };
    Number() : u(0) {}
    double to_double() const noexcept {
        return kind == Kind::U64 ? static_cast<double>(u) : kind == Kind::I64 ? static_cast<double>(i) : d;
    }
};

// Objects and arrays nest at most this deep (the outermost counts as one).
inline constexpr int kMaxDepth = 127;

class Reader {
public:
    // check_utf8: the bytes route, where every decoded string must be UTF-8.
    Reader(std::string_view input, bool check_utf8) noexcept
        : begin_(input.data()), cur_(input.data()), end_(input.data() + input.size()), check_utf8_(check_utf8) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Skips whitespace and returns the next byte, or -1 at the end of input.
    // Called for every token: always inlined, since in a large translation
    // unit the compiler may otherwise leave it a call (a fifth of the time
    // of reading a scene went to calling it).
    [[gnu::always_inline]] int peek() noexcept {
        while (cur_ != end_) {
            unsigned char c = static_cast<unsigned char>(*cur_);
            if (c > ' ') return c;
            if (c == ' ') {
                ++cur_;
                // Indentation: eight spaces at a time, then straight to the
                // first byte of the block that is not a space.
                while (end_ - cur_ >= 8) {
                    std::uint64_t w;
                    std::memcpy(&w, cur_, 8);
                    const std::uint64_t other = w ^ 0x2020202020202020ULL;
                    if (other != 0) {
                        cur_ += std::countr_zero(other) / 8;
                        break;
                    }
                    cur_ += 8;
                }
            } else if (c == '\n' || c == '\t' || c == '\r') {
                ++cur_;
            } else {
                return c;
            }
        }
        return -1;
    }
    void take() noexcept { ++cur_; }
    // How far the cursor is from the beginning of the input, in bytes.
    std::size_t offset() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }

    [[noreturn]] void fail_at_peek(std::string_view message) const;
    [[noreturn]] void fail_at_last(std::string_view message) const;

    // Values at the cursor (after peek() saw their first byte).
    // string(): the decoded text, valid until the next call of string().
    std::string_view string();
    // The string at the cursor decoded into `out` in place of its text,
    // built once at its size.
    void string_into(std::string& out);
    Number number();
    bool boolean();
    void null();
    // Reads any value into a JSON value, spending the nesting budget.
    Value value();
    // Checks one value as value() would read it (the same errors at the same
    // places, the nesting budget and the UTF-8 check included) without
    // building it.
    void check_value();
    // Checks one value for syntax only and drops it, however deep it nests
    // (no budget, no UTF-8 check, no recursion).
    void skip_value();

    // Containers. enter() takes the '[' or '{' at the cursor and spends one
    // level of the budget; leave() takes the closing bracket or brace at the
    // cursor and gives the level back. Errors found at the end of a container
    // (a missing key, a short array) are raised before leave(), so that they
    // name the byte before the closer.
    void enter();
    void leave() noexcept {
        ++cur_;
        --depth_;
    }
    // Array: true when an element follows (the cursor is at it), false when
    // the cursor is at the closing bracket. `first` is true right after the
    // opening bracket.
    bool next_element(bool first);
    // The array form of a record has read all its elements: only the closing
    // bracket may follow (a surplus element is "trailing characters").
    void end_record_array();
    // Object: true with the decoded key when a member follows (the cursor
    // right after the key's closing quote; call colon() next), false when the
    // cursor is at the closing brace. The key is valid until the next string.
    bool next_key(bool first, std::string_view& key) {
        key = key_or_end(first);
        return key.data() != nullptr;
    }
    void colon();
    // After the top-level value: only whitespace may follow.
    void finish();

    // A value of the wrong kind is at the cursor: reads it to name it and
    // fails with "invalid type: {found}, expected {expectation}".
    [[noreturn]] void fail_invalid_type(std::string_view expectation);
    // The last value read was the number `n` and does not fit `expectation`.
    [[noreturn]] void fail_number_kind(const Number& n, std::string_view expectation) const;

private:
    // As next_key(), the key returned (in registers, not through memory that
    // is read back at once); no data at the closing brace.
    std::string_view key_or_end(bool first);
    // The rest of a string that holds an escape, with the plain bytes from
    // `start`, decoded into scratch_ (valid until the next string).
    std::string_view string_slow(const char* start, bool ill_formed);
    bool plain_string(const char*& start, bool& ill_formed, std::string_view& text);
    void hex_escape(std::uint32_t& cp);
    void literal(std::string_view rest);
    void skip_string();
    void skip_number();
    // Moves past a number by the JSON grammar; true when it has a fraction
    // or an exponent.
    bool scan_number();
    void position_of(const char* p, std::size_t& line, std::size_t& column) const;

    const char* begin_;
    const char* cur_;
    const char* end_;
    bool check_utf8_;
    int depth_ = 0;
    std::string scratch_;
    // The elements and the members (key with value) of the open containers
    // of value(): each container takes its own from the top when it closes, in
    // one allocation of the right size. Borrowed from the thread's spare
    // stacks when no other reader of the thread holds them, so their room is
    // reused from one document to the next.
    struct Stacks;
    Stacks& stacks();
    void push_value(Stacks& s);
    void push_container(Stacks& s, int open);
    void scalar_into(int c, Value& out);
    Stacks* stacks_ = nullptr;
};

// Parses a whole document into a value (bytes route: strings must be UTF-8).
Value parse(std::string_view bytes);
// The text route: the input is already text, so no UTF-8 check arises.
Value parse_text(std::string_view text);

// Reads the value at the cursor and tells whether it equals `expected` (as
// operator== tells of the value that value() would build), without building
// it: a document of any size is compared in the room of its longest string.
// Stops at the first difference, the cursor anywhere inside the value then.
// An object whose keys do not come in the order the built value keeps them
// (sorted, each once) counts as different. Throws ParseError as value().
bool value_equals(Reader& reader, const Value& expected);

// "invalid type: {found}, expected {expectation}" for a parsed value, as the
// parsed-value route of record reading names it.
std::string describe_found(const Value& v);
std::string describe_found(const Number& n);
std::string describe_found_string(std::string_view s);

}  // namespace orvik::json
