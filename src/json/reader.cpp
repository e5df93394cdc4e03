#include "json/reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/document_arena.h"
#include "base/utf8_block.h"
#include "json/digit_run.h"
#include "json/key_order.h"
#include "json/writer.h"

namespace orvik::json {

ParseError::ParseError(std::string message) : orvik::Error(message), message_(std::move(message)) {}

ParseError::ParseError(std::string message, std::size_t line, std::size_t column)
    : orvik::Error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column),
      has_position_(true) {}

namespace {

std::atomic<bool>& wide_steps_allowed() {
#if defined(__x86_64__)
    static std::atomic<bool> allowed{__builtin_cpu_supports("avx2") != 0};
#else
    static std::atomic<bool> allowed{false};
#endif
    return allowed;
}

}  // namespace

bool wide_list_steps() { return wide_steps_allowed().load(std::memory_order_relaxed); }

void allow_wide_list_steps(bool allowed) {
#if defined(__x86_64__)
    allowed = allowed && __builtin_cpu_supports("avx2");
#else
    allowed = false;
#endif
    wide_steps_allowed().store(allowed, std::memory_order_relaxed);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For each lead byte beyond ASCII: the length of its sequence (0: never a
// lead byte) and the range of the byte after it.
struct Utf8Lead {
    std::uint8_t length;
    std::uint8_t low;
    std::uint8_t high;
};
constexpr auto kUtf8Leads = [] {
    struct Table {
        Utf8Lead v[256];
    } t{};
    for (int c = 0xC2; c <= 0xDF; ++c) t.v[c] = {2, 0x80, 0xBF};
    for (int c = 0xE0; c <= 0xEF; ++c) t.v[c] = {3, 0x80, 0xBF};
    t.v[0xE0].low = 0xA0;
    t.v[0xED].high = 0x9F;
    for (int c = 0xF0; c <= 0xF4; ++c) t.v[c] = {4, 0x80, 0xBF};
    t.v[0xF0].low = 0x90;
    t.v[0xF4].high = 0x8F;
    return t;
}();

// The length of the well-formed UTF-8 sequence whose lead byte (beyond
// ASCII) is at `p`, or 0 when the sequence is ill-formed or cut off by `end`.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const Utf8Lead lead = kUtf8Leads.v[*p];
    if (lead.length == 0 || end - p < lead.length) return 0;
    if (p[1] < lead.low || p[1] > lead.high) return 0;
    if (lead.length >= 3 && (p[2] & 0xC0) != 0x80) return 0;
    if (lead.length == 4 && (p[3] & 0xC0) != 0x80) return 0;
    return lead.length;
}

// Writes the UTF-8 form of a code point at `out`; returns its length.
int put_utf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Bytes that end the fast scan of a string: the quote, the backslash and the
// control characters.
constexpr auto kStringStop = [] {
    struct Table {
        bool v[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = true;
    t.v[static_cast<unsigned char>('"')] = true;
    t.v[static_cast<unsigned char>('\\')] = true;
    return t;
}();

// Moves past the bytes of a string that need no attention: all but the quote,
// the backslash and the control characters, sixteen at a time. With
// `kCheckUtf8` each sequence beyond ASCII on the way is checked too (every
// byte is looked at once), and `ill_formed` is set when one is not UTF-8; the
// caller fails for that only at the end of the string, so that a fault found
// further on by the scan (a control character, an escape, the end of input)
// is the one named, as when the text was checked after the scan. A sequence
// cut short by a quote, backslash or control byte is ill-formed, as it is in
// the decoded text, where an escape always gives a whole sequence.
template <bool kCheckUtf8>
inline const char* scan_plain(const char* p, const char* end, bool& ill_formed) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* const e = reinterpret_cast<const unsigned char*>(end);
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (e - u >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                           _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
        const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if constexpr (kCheckUtf8) {
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            // Bytes beyond ASCII before the first stop (anywhere when none
            // stops here): all those of the block are checked together.
            if ((high & (stop - 1) & ~stop) != 0) {
                const unsigned advance = utf8_block_check(v, high, stop, ill_formed);
                if (stop != 0) return reinterpret_cast<const char*>(u + std::countr_zero(stop));
                u += advance;
                continue;
            }
        }
        if (stop != 0) return reinterpret_cast<const char*>(u + std::countr_zero(stop));
        u += 16;
    }
#endif
    // The last bytes of the input, one at a time.
    while (u != e) {
        const unsigned char c = *u;
        if (c < 0x80) {
            if (kStringStop.v[c]) break;
            ++u;
        } else if constexpr (kCheckUtf8) {
            int length = utf8_sequence(u, e);
            if (length == 0) {
                ill_formed = true;
                length = 1;
            }
            u += length;
        } else {
            ++u;
        }
    }
    return reinterpret_cast<const char*>(u);
}

constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Whether a decimal number whose conversion left the double range is too
// large (true) or too small (false, it becomes zero).
bool magnitude_overflows(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    long long int_digits = 0;
    bool seen_nonzero = false;
    long long leading_frac_zeros = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        if (token[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_digits;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        for (; i < token.size() && is_digit(token[i]); ++i) {
            if (!seen_nonzero) {
                if (token[i] == '0') {
                    ++leading_frac_zeros;
                } else {
                    seen_nonzero = true;
                }
            }
        }
    }
    long long exp = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) neg = token[i++] == '-';
        for (; i < token.size(); ++i) {
            if (exp < 1000000000LL) exp = exp * 10 + (token[i] - '0');
        }
        if (neg) exp = -exp;
    }
    long long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
    return magnitude > 0;
}

void append_debug_escaped(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::string describe_found_string(std::string_view s) {
    std::string out = "string ";
    append_debug_escaped(out, s);
    return out;
}

std::string describe_found(const Number& n) {
    switch (n.kind) {
        case Kind::U64: return fmt::format("integer `{}`", n.u);
        case Kind::I64: return fmt::format("integer `{}`", n.i);
        default: return fmt::format("floating point `{}`", format_double(n.d));
    }
}

std::string describe_found(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
        case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
        case Kind::F64: return fmt::format("floating point `{}`", format_double(v.as_f64()));
        case Kind::String: return describe_found_string(v.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "null";
}

void Reader::position_of(const char* p, std::size_t& line, std::size_t& column) const {
    line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q != p; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    column = static_cast<std::size_t>(p - line_start);
}

void Reader::fail_at_peek(std::string_view message) const {
    std::size_t line, column;
    position_of(cur_ == end_ ? end_ : cur_ + 1, line, column);
    throw ParseError(std::string(message), line, column);
}

void Reader::fail_at_last(std::string_view message) const {
    std::size_t line, column;
    position_of(cur_, line, column);
    throw ParseError(std::string(message), line, column);
}

// Takes a string from its opening quote. Without an escape it takes the
// closing quote too and gives the checked text; at a backslash it stops
// there, with `start` and `ill_formed` set for the decoding of the escapes.
[[gnu::always_inline]] inline bool Reader::plain_string(const char*& start, bool& ill_formed, std::string_view& text) {
    ++cur_;  // the opening quote
    start = cur_;
    ill_formed = false;
    cur_ = check_utf8_ ? scan_plain<true>(cur_, end_, ill_formed) : scan_plain<false>(cur_, end_, ill_formed);
    if (cur_ == end_) fail_at_last("EOF while parsing a string");
    const char c = *cur_;
    if (c == '"') {
        text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
        ++cur_;
        if (ill_formed) fail_at_last("invalid unicode code point");
        return true;
    }
    if (c == '\\') return false;
    ++cur_;
    fail_at_last(kControlInString);
}

std::string_view Reader::string() {
    const char* start;
    bool ill_formed;
    std::string_view text;
    if (plain_string(start, ill_formed, text)) return text;
    return string_slow(start, ill_formed);
}

void Reader::string_into(std::string& out) {
    const char* start;
    bool ill_formed;
    std::string_view text;
    if (!plain_string(start, ill_formed, text)) {
        // Decoded in the reader's own room, then copied once at its size.
        text = string_slow(start, ill_formed);
    }
    // Built again in place at its size (assign() would take the general
    // route of replacing a part of a string, a move from a temporary a
    // stalled reload of what was just stored).
    std::destroy_at(&out);
    try {
        std::construct_at(&out, text);
    } catch (...) {
        std::construct_at(&out);
        throw;
    }
}

void Reader::hex_escape(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
        if (cur_ == end_) fail_at_last("EOF while parsing a string");
        int h = hex_value(*cur_);
        ++cur_;
        if (h < 0) fail_at_last("invalid escape");
        cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
}

std::string_view Reader::string_slow(const char* start, bool ill_formed) {
    // scratch_ is a plain buffer here (its size is its room, kept from one
    // string to the next); the decoded text is never longer than its source.
    // Room for the plain bytes of a stretch and the escape after it: the
    // longest escape decodes to four bytes.
    const auto room = [this](std::size_t needed) {
        if (scratch_.size() < needed) scratch_.resize(std::max(needed, 2 * scratch_.size()));
        return scratch_.data();
    };
    std::size_t length = static_cast<std::size_t>(cur_ - start);
    char* out = room(length + 4);
    std::memcpy(out, start, length);
    for (;;) {
        const char* run = cur_;
        cur_ = check_utf8_ ? scan_plain<true>(cur_, end_, ill_formed) : scan_plain<false>(cur_, end_, ill_formed);
        const auto plain = static_cast<std::size_t>(cur_ - run);
        out = room(length + plain + 4);
        std::memcpy(out + length, run, plain);
        length += plain;
        if (cur_ == end_) fail_at_last("EOF while parsing a string");
        char c = *cur_;
        if (c == '"') {
            ++cur_;
            if (ill_formed) fail_at_last("invalid unicode code point");
            return std::string_view(out, length);
        }
        if (c != '\\') {
            ++cur_;
            fail_at_last(kControlInString);
        }
        ++cur_;
        if (cur_ == end_) fail_at_last("EOF while parsing a string");
        char e = *cur_++;
        switch (e) {
            case '"': out[length++] = '"'; break;
            case '\\': out[length++] = '\\'; break;
            case '/': out[length++] = '/'; break;
            case 'b': out[length++] = '\b'; break;
            case 'f': out[length++] = '\f'; break;
            case 'n': out[length++] = '\n'; break;
            case 'r': out[length++] = '\r'; break;
            case 't': out[length++] = '\t'; break;
            case 'u': {
                std::uint32_t cp;
                hex_escape(cp);
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at_last("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (cur_ == end_) fail_at_last("EOF while parsing a string");
                    if (*cur_++ != '\\') fail_at_last("unexpected end of hex escape");
                    if (cur_ == end_) fail_at_last("EOF while parsing a string");
                    if (*cur_++ != 'u') fail_at_last("unexpected end of hex escape");
                    std::uint32_t low;
                    hex_escape(low);
                    if (low < 0xDC00 || low > 0xDFFF) fail_at_last("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                length += static_cast<std::size_t>(put_utf8(out + length, cp));
                break;
            }
            default: fail_at_last("invalid escape");
        }
    }
}

void Reader::skip_string() {
    ++cur_;
    bool ill_formed = false;  // not checked here
    for (;;) {
        cur_ = scan_plain<false>(cur_, end_, ill_formed);
        if (cur_ == end_) fail_at_last("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(*cur_);
        ++cur_;
        if (c == '"') return;
        if (c != '\\') fail_at_last(kControlInString);
        if (cur_ == end_) fail_at_last("EOF while parsing a string");
        char e = *cur_++;
        switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                std::uint32_t cp;
                hex_escape(cp);
                break;
            }
            default: fail_at_last("invalid escape");
        }
    }
}

Number Reader::number() {
    const char* start = cur_;
    const bool negative = *cur_ == '-';
    const bool is_float = scan_number();
    Number n;
    if (!is_float) {
        // Up to 18 digits always fit either kind: summed here.
        const char* digits = start + (negative ? 1 : 0);
        if (cur_ - digits <= 18) {
            std::uint64_t v = 0;
            for (const char* p = digits; p != cur_; ++p) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
            if (!negative) {
                n.kind = Kind::U64;
                n.u = v;
                return n;
            }
            if (v != 0) {
                n.kind = Kind::I64;
                n.i = -static_cast<std::int64_t>(v);
                return n;
            }
        }
        if (!negative) {
            auto res = std::from_chars(start, cur_, n.u);
            if (res.ec == std::errc()) {
                n.kind = Kind::U64;
                return n;
            }
        } else {
            auto res = std::from_chars(start, cur_, n.i);
            if (res.ec == std::errc() && n.i != 0) {
                n.kind = Kind::I64;
                return n;
            }
        }
    }
    n.kind = Kind::F64;
    auto res = std::from_chars(start, cur_, n.d);
    if (res.ec == std::errc::result_out_of_range) {
        std::string_view token(start, static_cast<std::size_t>(cur_ - start));
        if (magnitude_overflows(token)) fail_at_last("number out of range");
        n.d = negative ? -0.0 : 0.0;
    } else if (std::isinf(n.d)) {
        fail_at_last("number out of range");
    }
    return n;
}

void Reader::skip_number() { (void)scan_number(); }

bool Reader::scan_number() {
    if (*cur_ == '-') ++cur_;
    if (cur_ == end_) fail_at_peek("EOF while parsing a value");
    char c = *cur_;
    if (c == '0') {
        ++cur_;
        if (cur_ != end_ && is_digit(*cur_)) fail_at_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    } else {
        ++cur_;
        fail_at_last("invalid number");
    }
    bool is_float = false;
    if (cur_ != end_ && *cur_ == '.') {
        ++cur_;
        if (cur_ == end_) fail_at_peek("EOF while parsing a value");
        if (!is_digit(*cur_)) fail_at_peek("invalid number");
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
        is_float = true;
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
        ++cur_;
        if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
        if (cur_ == end_) fail_at_peek("EOF while parsing a value");
        if (!is_digit(*cur_)) fail_at_peek("invalid number");
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
        is_float = true;
    }
    return is_float;
}

void Reader::literal(std::string_view rest) {
    for (char expected : rest) {
        if (cur_ == end_) fail_at_last("EOF while parsing a value");
        char c = *cur_++;
        if (c != expected) fail_at_last("expected ident");
    }
}

bool Reader::boolean() {
    if (*cur_ == 't') {
        ++cur_;
        literal("rue");
        return true;
    }
    ++cur_;
    literal("alse");
    return false;
}

void Reader::null() {
    ++cur_;
    literal("ull");
}

void Reader::enter() {
    if (depth_ >= kMaxDepth) fail_at_peek("recursion limit exceeded");
    ++depth_;
    ++cur_;
}

bool Reader::next_element(bool first) {
    int c = peek();
    if (c == -1) fail_at_peek("EOF while parsing a list");
    if (c == ']') return false;
    if (first) return true;
    if (c == ',') {
        ++cur_;
        int d = peek();
        if (d == ']') fail_at_peek("trailing comma");
        if (d == -1) fail_at_peek("EOF while parsing a value");
        return true;
    }
    fail_at_peek("expected `,` or `]`");
}

void Reader::end_record_array() {
    int c = peek();
    if (c == ']') {
        leave();
        return;
    }
    if (c == -1) fail_at_peek("EOF while parsing a list");
    if (c == ',') {
        ++cur_;
        int d = peek();
        if (d == ']') fail_at_peek("trailing comma");
        if (d == -1) fail_at_peek("EOF while parsing a value");
    }
    fail_at_peek("trailing characters");
}

std::string_view Reader::key_or_end(bool first) {
    int c = peek();
    if (c == -1) fail_at_peek("EOF while parsing an object");
    if (c == '}') return {};
    if (!first) {
        if (c != ',') fail_at_peek("expected `,` or `}`");
        ++cur_;
        c = peek();
        if (c == '}') fail_at_peek("trailing comma");
        if (c == -1) fail_at_peek("EOF while parsing a value");
    }
    if (c != '"') fail_at_peek("key must be a string");
    const char* start;
    bool ill_formed;
    std::string_view key;
    if (!plain_string(start, ill_formed, key)) key = string_slow(start, ill_formed);
    return key;
}

void Reader::colon() {
    int c = peek();
    if (c == ':') {
        ++cur_;
        return;
    }
    if (c == -1) fail_at_peek("EOF while parsing an object");
    fail_at_peek("expected `:`");
}

void Reader::finish() {
    if (peek() != -1) fail_at_peek("trailing characters");
}

struct Reader::Stacks {
    explicit Stacks(bool is_spare) : spare(is_spare) {}
    // Kept from one document to the next, so never from a document's arena.
    document_arena::KeptRoom<Value> values;
    // The members of the open objects, each key as read with its value: a
    // key is made a std::string only once, in its place in the object that
    // closes. The key is kept as its two words, each stored from its
    // register (a view stored in two halves and loaded whole at once stalls).
    // A short string value without escapes waits the same way, as a view of
    // the input (text_data set, `value` null), saving the copy of a move.
    // Longer strings are made at once, so that their blocks come before the
    // object's in memory as the document has them (dropping the document
    // frees them in that order, which the allocator does faster).
    struct Member {
        const char* key_data = nullptr;
        std::size_t key_size = 0;
        const char* text_data = nullptr;
        std::size_t text_size = 0;
        Value value;
        std::string_view key() const noexcept { return {key_data, key_size}; }
    };
    document_arena::KeptRoom<Member> members;
    // Keys with escapes, decoded: the reader's room holds one string at a
    // time, and a deque does not move its strings as it grows, so the keys
    // of the open members stay valid here until the outermost value ends.
    std::deque<std::string, document_arena::HeapAllocator<std::string>> decoded_keys;
    // The members of a closed object whose keys are out of order, moved
    // aside (room kept from one object to the next) while the object is
    // sorted into a block of its own.
    document_arena::KeptRoom<Object::value_type> unsorted;
    bool spare;
    bool in_use = false;
};

namespace {
// The longest text that std::string holds within itself.
const std::size_t kShortText = std::string().capacity();
}  // namespace

Reader::Stacks& Reader::stacks() {
    if (stacks_ != nullptr) return *stacks_;
    static thread_local Stacks spare(true);
    stacks_ = spare.in_use ? new Stacks(false) : &spare;
    stacks_->in_use = true;
    return *stacks_;
}

Reader::~Reader() {
    if (stacks_ == nullptr) return;
    if (!stacks_->spare) {
        delete stacks_;
        return;
    }
    // A failed read may leave values behind.
    stacks_->values.clear();
    stacks_->members.clear();
    stacks_->decoded_keys.clear();
    stacks_->unsorted.clear();
    document_arena::free_if_grown(stacks_->values);
    document_arena::free_if_grown(stacks_->members);
    document_arena::free_if_grown(stacks_->unsorted);
    stacks_->in_use = false;
}

Value Reader::value() {
    Stacks& s = stacks();
    push_value(s);
    Value v(std::move(s.values.back()));
    s.values.pop_back();
    if (s.members.empty()) s.decoded_keys.clear();
    return v;
}

void Reader::push_value(Stacks& s) {
    const int c = peek();
    if (c == '[' || c == '{') {
        push_container(s, c);
        return;
    }
    scalar_into(c, s.values.emplace_back());
}

void Reader::scalar_into(int c, Value& out) {
    // `out` is null; it takes its kind only once its contents are whole.
    switch (c) {
        case -1: fail_at_peek("EOF while parsing a value");
        case 'n': null(); return;
        case 't':
        case 'f':
            out.b_ = boolean();
            out.kind_ = Kind::Bool;
            return;
        case '"':
            // Decoded straight into the value's own string.
            new (&out.s_) std::string();
            out.kind_ = Kind::String;
            string_into(out.s_);
            return;
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) {
                const Number n = number();
                switch (n.kind) {
                    case Kind::U64: out.u_ = n.u; break;
                    case Kind::I64: out.i_ = n.i; break;
                    default: out.d_ = n.d; break;
                }
                out.kind_ = n.kind;
                return;
            }
            fail_at_peek("expected value");
    }
}

void Reader::push_container(Stacks& s, int c) {
    enter();
    if (c == '[') {
        const std::size_t base = s.values.size();
        for (bool first = true; next_element(first); first = false) push_value(s);
        leave();
        const auto from = s.values.begin() + static_cast<std::ptrdiff_t>(base);
        Array elements(std::make_move_iterator(from), std::make_move_iterator(s.values.end()));
        s.values.erase(from, s.values.end());
        s.values.emplace_back(std::move(elements));
        return;
    }
    const std::size_t base = s.members.size();
    for (bool first = true;; first = false) {
        std::string_view k = key_or_end(first);
        if (k.data() == nullptr) break;
        // A key decoded in the reader's room is kept apart (the room is
        // overwritten by the next string); a plain one is a view of the input.
        const char* key_data = k.data();
        const std::size_t key_size = k.size();
        if (key_data == scratch_.data()) key_data = s.decoded_keys.emplace_back(k).data();
        Stacks::Member& member = s.members.emplace_back();
        member.key_data = key_data;
        member.key_size = key_size;
        Value& value = member.value;
        colon();
        const int v = peek();
        if (v == '[' || v == '{') {
            // Its own members go above this one on the stack, which may move
            // it: the member is found again by its place.
            const std::size_t at = s.members.size() - 1;
            push_container(s, v);
            Value& slot = s.members[at].value;
            Value& built = s.values.back();
            slot.kind_ = built.kind_;
            slot.take(built);
            s.values.pop_back();
        } else if (v == '"') {
            const char* start;
            bool ill_formed;
            std::string_view text;
            const bool plain = plain_string(start, ill_formed, text);
            if (plain && text.size() <= kShortText) {
                member.text_data = text.data();
                member.text_size = text.size();
            } else {
                new (&value.s_) std::string(plain ? text : string_slow(start, ill_formed));
                value.kind_ = Kind::String;
            }
        } else {
            scalar_into(v, value);
        }
    }
    leave();
    // Each key made a string in its place in the object; each value moved
    // once. A reader's object usually comes with its keys in order (as every
    // object is written); otherwise it is sorted, and of repeated keys the
    // last kept.
    const auto from = s.members.begin() + static_cast<std::ptrdiff_t>(base);
    Object object;
    object.members_.reserve(static_cast<std::size_t>(s.members.end() - from));
    bool ascending = true;
    for (auto m = from; m != s.members.end(); ++m) {
        if (m != from && ascending && !key_less(m[-1].key(), m->key())) ascending = false;
        if (m->text_data != nullptr) {
            object.members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(m->key_data, m->key_size),
                                         std::forward_as_tuple(std::string_view(m->text_data, m->text_size)));
        } else {
            object.members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(m->key_data, m->key_size),
                                         std::forward_as_tuple(std::move(m->value)));
        }
    }
    s.members.erase(from, s.members.end());
    // Null until it is whole.
    Value& built = s.values.emplace_back();
    if (ascending) {
        new (&built.o_) Object(std::move(object));
    } else {
        // The members moved aside and their block freed first, so that the
        // sorted object's block (of the same size) takes its place: a block
        // left empty among the document's blocks makes it slower to go
        // through (to write, say) afterwards.
        s.unsorted.assign(std::make_move_iterator(object.members_.begin()),
                          std::make_move_iterator(object.members_.end()));
        std::vector<Object::value_type>().swap(object.members_);
        new (&built.o_) Object(s.unsorted.data(), s.unsorted.data() + s.unsorted.size());
        s.unsorted.clear();
    }
    built.kind_ = Kind::Object;
}

namespace {

// A list of bytes or samples is millions of small integers: from an
// element's first byte, the integers "12,-3,4" that the general check would
// take as they are (no fraction, no exponent, no leading zero; at most 18
// digits, or 63 within a block of only digits and commas) are passed over
// in a few bytes at a time, for as long as each one is followed by a comma
// and another such one. The cursor is left after the last one taken;
// anything else, every separator not between two of them and every error
// are left to the general check, at the same place. False when not even the
// first element is one.
// kWide: sixty-four bytes at a time first, each thirty-two classified in one
// AVX2 step (the caller is built for it) instead of two of sixteen.
template <bool kWide>
__attribute__((always_inline)) inline bool skip_plain_integers_in(const char*& cur, const char* end);

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline DigitBlock classify32_wide(const char* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i from_zero = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(digit)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(',')))),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('0')))),
            0xFFFFFFFFu};
}

// The place of the last comma among the sixty-four bytes at `p` when every
// element before it is plain (as for thirty-two bytes below); -1 otherwise.
__attribute__((target("avx2"))) inline int plain_list64(const char* p) {
    const DigitBlock low = classify32_wide(p), high = classify32_wide(p + 32);
    const std::uint64_t digits = std::uint64_t{high.digits} << 32 | low.digits;
    const std::uint64_t commas = std::uint64_t{high.commas} << 32 | low.commas;
    const std::uint64_t zeros = std::uint64_t{high.zeros} << 32 | low.zeros;
    if ((digits | commas) != ~std::uint64_t{0} || commas == 0) return -1;
    const int last = 63 - std::countl_zero(commas);
    const std::uint64_t before_last = (std::uint64_t{1} << last) - 1;
    const std::uint64_t starts = digits & ((commas << 1) | 1u);
    const bool empty_element = (commas & 1u) != 0 || (commas & (commas >> 1)) != 0;
    const bool leading_zero = (starts & zeros & (digits >> 1) & before_last) != 0;
    return empty_element || leading_zero ? -1 : last;
}

__attribute__((target("avx2"))) bool skip_plain_integers_wide(const char*& cur, const char* end) {
    return skip_plain_integers_in<true>(cur, end);
}
#endif

bool skip_plain_integers(const char*& cur, const char* end) {
#if defined(__x86_64__)
    if (wide_list_steps()) return skip_plain_integers_wide(cur, end);
#endif
    return skip_plain_integers_in<false>(cur, end);
}

template <bool kWide>
inline bool skip_plain_integers_in(const char*& cur, const char* end) {
    const char* p = cur;
    const char* taken = nullptr;
    for (;;) {
        const char* q = p;
#if defined(__x86_64__)
        if constexpr (kWide) {
            if (end - q >= 64) {
                const int last = plain_list64(q);
                if (last >= 0) {
                    taken = q + last;
                    p = taken + 1;
                    continue;
                }
            }
        }
#endif
        if (end - q >= 16) {
            // Thirty-two or sixteen bytes of digits and commas at once, up to
            // the last comma among them: each element before it must be
            // digits without a leading zero (the block holds nothing else,
            // so no sign, fraction or exponent, and no run of over 31
            // digits, which the general check takes as it is too).
            DigitBlock block;
            if (end - q < 32) {
                block = classify16(q);
            } else {
#if defined(__x86_64__)
                if constexpr (kWide) {
                    block = classify32_wide(q);
                } else {
                    block = classify32(q);
                }
#else
                block = classify32(q);
#endif
            }
            if (block.plain_list()) {
                const unsigned last = 31u - static_cast<unsigned>(std::countl_zero(block.commas));
                const unsigned before_last = (1u << last) - 1;
                const unsigned starts = block.digits & ((block.commas << 1) | 1u);
                const bool empty_element = (block.commas & 1u) != 0 || (block.commas & (block.commas >> 1)) != 0;
                const bool leading_zero = (starts & block.zeros & (block.digits >> 1) & before_last) != 0;
                if (!empty_element && !leading_zero) {
                    taken = q + last;
                    p = taken + 1;
                    continue;
                }
            }
        }
        // A short positive integer without a leading zero, eight bytes at
        // once; anything else a digit at a time.
        const unsigned short_run = end - q >= 8 ? leading_digits8(q) : 0;
        if (short_run >= 1 && short_run < 8 && (short_run == 1 || *q != '0')) {
            q += short_run;
        } else {
            if (q != end && *q == '-') ++q;
            if (q == end || !is_digit(*q)) break;
            if (*q == '0') {
                ++q;
            } else {
                const char* digits = q;
                while (q != end && is_digit(*q)) ++q;
                if (q - digits > 18) break;
            }
        }
        if (q != end && (is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E')) break;
        taken = q;
        if (q == end || *q != ',') break;
        p = q + 1;
    }
    if (taken == nullptr) return false;
    cur = taken;
    return true;
}

}  // namespace

void Reader::check_value() {
    int c = peek();
    switch (c) {
        case -1: fail_at_peek("EOF while parsing a value");
        case 'n': null(); return;
        case 't':
        case 'f': (void)boolean(); return;
        case '"': (void)string(); return;
        case '[':
            enter();
            for (bool first = true; next_element(first); first = false) {
                if (!skip_plain_integers(cur_, end_)) check_value();
            }
            leave();
            return;
        case '{': {
            enter();
            std::string_view k;
            for (bool first = true; next_key(first, k); first = false) {
                colon();
                check_value();
            }
            leave();
            return;
        }
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) {
                const char* start = cur_;
                const bool is_float = scan_number();
                // Without an exponent, a number of this few digits is within
                // the double range (a fraction too small only rounds to
                // zero); longer ones and exponents are converted to find out.
                const std::string_view token(start, static_cast<std::size_t>(cur_ - start));
                if (token.size() > 300 || (is_float && token.find_first_of("eE") != std::string_view::npos)) {
                    cur_ = start;
                    (void)number();
                }
                return;
            }
            fail_at_peek("expected value");
    }
}

void Reader::skip_value() {
    // Open containers as their closing byte; a heap stack, so no depth limit.
    std::string open;
    for (;;) {
        int c = peek();
        switch (c) {
            case -1: fail_at_peek("EOF while parsing a value");
            case 'n': null(); break;
            case 't':
            case 'f': boolean(); break;
            case '"': skip_string(); break;
            case '[':
                ++cur_;
                c = peek();
                if (c == ']') {
                    ++cur_;
                    break;
                }
                if (c == -1) fail_at_peek("EOF while parsing a list");
                open += ']';
                continue;
            case '{':
                ++cur_;
                c = peek();
                if (c == '}') {
                    ++cur_;
                    break;
                }
                if (c == -1) fail_at_peek("EOF while parsing an object");
                if (c != '"') fail_at_peek("key must be a string");
                skip_string();
                colon();
                open += '}';
                continue;
            default:
                if (c == '-' || is_digit(static_cast<char>(c))) {
                    skip_number();
                    break;
                }
                fail_at_peek("expected value");
        }
        // After a value: close what ends here, or move to the next value.
        for (;;) {
            if (open.empty()) return;
            c = peek();
            if (open.back() == ']') {
                if (c == ']') {
                    ++cur_;
                    open.pop_back();
                    continue;
                }
                if (c == ',') {
                    ++cur_;
                    int d = peek();
                    if (d == ']') fail_at_peek("trailing comma");
                    if (d == -1) fail_at_peek("EOF while parsing a value");
                    break;
                }
                if (c == -1) fail_at_peek("EOF while parsing a list");
                fail_at_peek("expected `,` or `]`");
            }
            if (c == '}') {
                ++cur_;
                open.pop_back();
                continue;
            }
            if (c == ',') {
                ++cur_;
                int d = peek();
                if (d == '}') fail_at_peek("trailing comma");
                if (d == -1) fail_at_peek("EOF while parsing a value");
                if (d != '"') fail_at_peek("key must be a string");
                skip_string();
                colon();
                break;
            }
            if (c == -1) fail_at_peek("EOF while parsing an object");
            fail_at_peek("expected `,` or `}`");
        }
    }
}

void Reader::fail_invalid_type(std::string_view expectation) {
    int c = peek();
    std::string found;
    switch (c) {
        case -1: fail_at_peek("EOF while parsing a value");
        case 'n':
            null();
            found = "null";
            break;
        case 't':
        case 'f': found = boolean() ? "boolean `true`" : "boolean `false`"; break;
        case '"': found = describe_found_string(string()); break;
        case '[':
            skip_value();
            found = "sequence";
            break;
        case '{':
            skip_value();
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) {
                found = describe_found(number());
                break;
            }
            fail_at_peek("expected value");
    }
    fail_at_last(fmt::format("invalid type: {}, expected {}", found, expectation));
}

void Reader::fail_number_kind(const Number& n, std::string_view expectation) const {
    if (n.kind == Kind::F64) fail_at_last(fmt::format("invalid type: {}, expected {}", describe_found(n), expectation));
    fail_at_last(fmt::format("invalid value: {}, expected {}", describe_found(n), expectation));
}

namespace {
Value parse_document(std::string_view input, bool check_utf8) {
    // The document's blocks are cut from the thread's arena.
    const document_arena::Scope arena;
    Reader r(input, check_utf8);
    Value v = r.value();
    r.finish();
    return v;
}
}  // namespace

Value parse(std::string_view bytes) { return parse_document(bytes, true); }
Value parse_text(std::string_view text) { return parse_document(text, false); }

bool value_equals(Reader& reader, const Value& expected) {
    const int c = reader.peek();
    switch (c) {
        case '{': {
            if (expected.kind() != Kind::Object) return false;
            const Object& object = expected.as_object();
            reader.enter();
            auto member = object.begin();
            std::string_view key;
            for (bool first = true; reader.next_key(first, key); first = false) {
                if (member == object.end() || key != member->first) return false;
                reader.colon();
                if (!value_equals(reader, member->second)) return false;
                ++member;
            }
            if (member != object.end()) return false;
            reader.leave();
            return true;
        }
        case '[': {
            if (expected.kind() != Kind::Array) return false;
            const Array& array = expected.as_array();
            reader.enter();
            std::size_t i = 0;
            for (bool first = true; reader.next_element(first); first = false) {
                if (i == array.size() || !value_equals(reader, array[i])) return false;
                ++i;
            }
            if (i != array.size()) return false;
            reader.leave();
            return true;
        }
        case '"':
            return expected.kind() == Kind::String && reader.string() == expected.as_string();
        case 't':
        case 'f':
            return expected.kind() == Kind::Bool && reader.boolean() == expected.as_bool();
        case 'n':
            reader.null();
            return expected.kind() == Kind::Null;
        default: {
            if (c == -1) reader.fail_at_peek("EOF while parsing a value");
            if (c != '-' && (c < '0' || c > '9')) reader.fail_at_peek("expected value");
            const Number n = reader.number();
            if (n.kind != expected.kind()) return false;
            if (n.kind == Kind::U64) return n.u == expected.as_u64();
            if (n.kind == Kind::I64) return n.i == expected.as_i64();
            return n.d == expected.as_f64();
        }
    }
}

}  // namespace orvik::json
