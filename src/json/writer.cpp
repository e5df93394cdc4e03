#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace orvik::json {

namespace {
// The float text into `out`, which has room for 32 bytes; returns the end.
template <class F>
char* format_floating(char* out, F d) {
    if (!std::isfinite(d)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (std::signbit(d)) {
        *out++ = '-';
        d = -d;
    }
    if (d == 0.0) {
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    // Shortest round-trip digits in scientific form, e.g. "1.5e-07".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t epos = sci.find('e');
    char digits[32];
    std::size_t n = 0;
    for (std::size_t i = 0; i < epos; ++i) {
        if (sci[i] != '.') digits[n++] = sci[i];
    }
    int exp = 0;
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            if (n <= int_len) {
                std::memcpy(out, digits, n);
                out += n;
                std::memset(out, '0', int_len - n);
                out += int_len - n;
                std::memcpy(out, ".0", 2);
                out += 2;
            } else {
                std::memcpy(out, digits, int_len);
                out += int_len;
                *out++ = '.';
                std::memcpy(out, digits + int_len, n - int_len);
                out += n - int_len;
            }
        } else {
            std::memcpy(out, "0.", 2);
            out += 2;
            std::memset(out, '0', static_cast<std::size_t>(-exp - 1));
            out += -exp - 1;
            std::memcpy(out, digits, n);
            out += n;
        }
        return out;
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, n - 1);
        out += n - 1;
    }
    *out++ = 'e';
    *out++ = exp < 0 ? '-' : '+';
    auto eres = std::to_chars(out, out + 8, exp < 0 ? -exp : exp);
    return eres.ptr;
}

constexpr std::size_t kFloatRoom = 32;

template <class F>
void append_floating(std::string& out, F d) {
    char buf[kFloatRoom];
    out.append(buf, format_floating(buf, d));
}

}  // namespace

void append_double(std::string& out, double d) { append_floating(out, d); }
void append_float(std::string& out, float f) { append_floating(out, f); }

std::string format_double(double d) {
    std::string s;
    append_double(s, d);
    return s;
}

namespace {
// 0: written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscapes = [] {
    struct Table {
        char v[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
    t.v[static_cast<unsigned char>('\b')] = 'b';
    t.v[static_cast<unsigned char>('\f')] = 'f';
    t.v[static_cast<unsigned char>('\n')] = 'n';
    t.v[static_cast<unsigned char>('\r')] = 'r';
    t.v[static_cast<unsigned char>('\t')] = 't';
    t.v[static_cast<unsigned char>('"')] = '"';
    t.v[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();
}  // namespace

namespace {
// The first byte from `p` that needs an escape, or `end`. Eight bytes at a
// time while none of them does.
const char* next_escape(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t backslash = w ^ (ones * '\\');
        // A byte of zero in `quote` or `backslash`, or below 0x20 in `w`.
        std::uint64_t stop = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
        if (stop & high_bits) break;
        p += 8;
    }
    while (p != end && kEscapes.v[static_cast<unsigned char>(*p)] == 0) ++p;
    return p;
}
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        const char* q = next_escape(p, end);
        out.append(p, q);
        if (q == end) break;
        unsigned char c = static_cast<unsigned char>(*q);
        char esc = kEscapes.v[c];
        if (esc == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const char text[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(text, 6);
        } else {
            const char text[2] = {'\\', esc};
            out.append(text, 2);
        }
        p = q + 1;
    }
    out += '"';
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
}

void Writer::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (l.has_members) out_ += ',';
    l.has_members = true;
    if (pretty_) newline_indent(levels_.size());
}

void Writer::key(std::string_view k) {
    Level& l = levels_.back();
    if (l.has_members) out_ += ',';
    l.has_members = true;
    if (pretty_) newline_indent(levels_.size());
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::open(char c) {
    before_value();
    out_ += c;
    levels_.push_back(Level{c == '[', false});
}

void Writer::close(char c) {
    bool had = levels_.back().has_members;
    levels_.pop_back();
    if (had && pretty_) newline_indent(levels_.size());
    out_ += c;
}

namespace {

// Writes whole values through a small buffer on the stack that is appended
// to the string whenever it fills: a token costs a few stores rather than an
// append each, and the string's storage is never filled twice.
class Emitter {
public:
    explicit Emitter(std::string& out) : out_(out) {}
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
    ~Emitter() { flush(); }

    // The value at the current place: the caller has written what goes
    // before it. `level` is the depth of the place (0 at the top).
    void value(const Value& root, bool pretty, std::size_t level);

private:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    void flush() {
        out_.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
        p_ = buffer_;
    }
    // Room for n more bytes (n at most a quarter of the buffer).
    void room(std::size_t n) {
        if (static_cast<std::size_t>(buffer_ + kBufferSize - p_) < n) flush();
    }
    void put(char c) { *p_++ = c; }
    void put(const char* s, std::size_t n) {
        std::memcpy(p_, s, n);
        p_ += n;
    }
    // Any number of bytes: through the buffer while they fit, else straight.
    void put_run(const char* s, std::size_t n) {
        if (n <= kBufferSize / 4) {
            room(n);
            put(s, n);
        } else {
            flush();
            out_.append(s, n);
        }
    }
    void newline_indent(std::size_t level) {
        // Deeper than the buffer allows is written in parts.
        room(1);
        put('\n');
        std::size_t spaces = 2 * level;
        while (spaces > 0) {
            const std::size_t part = std::min<std::size_t>(spaces, kBufferSize / 4);
            room(part);
            std::memset(p_, ' ', part);
            p_ += part;
            spaces -= part;
        }
    }
    void quoted(std::string_view s);
    void scalar(const Value& v);

    std::string& out_;
    char buffer_[kBufferSize];
    char* p_ = buffer_;
};

void Emitter::quoted(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    room(1);
    put('"');
    for (;;) {
        const char* q = next_escape(p, end);
        put_run(p, static_cast<std::size_t>(q - p));
        // Room for one escape and the closing quote.
        room(7);
        if (q == end) break;
        unsigned char c = static_cast<unsigned char>(*q);
        char esc = kEscapes.v[c];
        if (esc == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const char text[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            put(text, 6);
        } else {
            put('\\');
            put(esc);
        }
        p = q + 1;
    }
    put('"');
}

void Emitter::scalar(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            room(4);
            put("null", 4);
            break;
        case Kind::Bool:
            room(5);
            if (v.as_bool()) {
                put("true", 4);
            } else {
                put("false", 5);
            }
            break;
        case Kind::U64:
            room(24);
            p_ = std::to_chars(p_, p_ + 24, v.as_u64()).ptr;
            break;
        case Kind::I64:
            room(24);
            p_ = std::to_chars(p_, p_ + 24, v.as_i64()).ptr;
            break;
        case Kind::F64:
            room(kFloatRoom);
            p_ = format_floating(p_, v.as_f64());
            break;
        case Kind::String: quoted(v.as_string()); break;
        default: break;
    }
}

void Emitter::value(const Value& root, bool pretty, std::size_t level) {
    // An explicit stack of open containers, so that no depth recurses.
    struct Frame {
        const Value* container;
        std::size_t index;
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        if (v != nullptr) {
            if (v->is_array() || v->is_object()) {
                const bool is_array = v->is_array();
                const bool empty = is_array ? v->as_array().empty() : v->as_object().empty();
                room(2);
                put(is_array ? '[' : '{');
                if (empty) {
                    put(is_array ? ']' : '}');
                } else {
                    stack.push_back(Frame{v, 0});
                }
            } else {
                scalar(*v);
            }
            v = nullptr;
        }
        if (stack.empty()) return;
        Frame& f = stack.back();
        const std::size_t depth = level + stack.size();
        if (f.container->is_array()) {
            const Array& a = f.container->as_array();
            if (f.index < a.size()) {
                if (f.index != 0) {
                    room(1);
                    put(',');
                }
                if (pretty) newline_indent(depth);
                v = &a[f.index++];
                continue;
            }
        } else {
            const Object& o = f.container->as_object();
            if (f.index < o.size()) {
                if (f.index != 0) {
                    room(1);
                    put(',');
                }
                if (pretty) newline_indent(depth);
                const auto& member = *(o.begin() + static_cast<std::ptrdiff_t>(f.index++));
                quoted(member.first);
                room(2);
                if (pretty) {
                    put(": ", 2);
                } else {
                    put(':');
                }
                v = &member.second;
                continue;
            }
        }
        // The container is complete.
        const bool is_array = f.container->is_array();
        stack.pop_back();
        if (pretty) newline_indent(depth - 1);
        room(1);
        put(is_array ? ']' : '}');
    }
}

}  // namespace

void Writer::value(const Value& root) {
    before_value();
    Emitter(out_).value(root, pretty_, levels_.size());
}

std::string to_pretty(const Value& v) {
    std::string out;
    Writer w(out, true);
    w.value(v);
    return out;
}

std::string to_compact(const Value& v) {
    std::string out;
    append_compact(out, v);
    return out;
}

void append_compact(std::string& out, const Value& v) {
    Writer w(out, false);
    w.value(v);
}

}  // namespace orvik::json
