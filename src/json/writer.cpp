#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orvik::json {

namespace {
template <class F>
void append_floating(std::string& out, F d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (std::signbit(d)) {
        out += '-';
        d = -d;
    }
    if (d == 0.0) {
        out += "0.0";
        return;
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
                out.append(digits, n);
                out.append(int_len - n, '0');
                out += ".0";
            } else {
                out.append(digits, int_len);
                out += '.';
                out.append(digits + int_len, n - int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    char ebuf[8];
    auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
    out.append(ebuf, eres.ptr);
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

void Writer::value(const Value& root) {
    // Walks the value with an explicit stack of open containers.
    struct Frame {
        const Value* container;
        std::size_t index;               // arrays
        Object::const_iterator it;       // objects
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        if (v != nullptr) {
            switch (v->kind()) {
                case Kind::Null: null(); break;
                case Kind::Bool: boolean(v->as_bool()); break;
                case Kind::U64: u64(v->as_u64()); break;
                case Kind::I64: i64(v->as_i64()); break;
                case Kind::F64: f64(v->as_f64()); break;
                case Kind::String: string(v->as_string()); break;
                case Kind::Array:
                    begin_array();
                    stack.push_back(Frame{v, 0, {}});
                    break;
                case Kind::Object:
                    begin_object();
                    stack.push_back(Frame{v, 0, v->as_object().begin()});
                    break;
            }
            v = nullptr;
        }
        if (stack.empty()) return;
        Frame& f = stack.back();
        if (f.container->is_array()) {
            const Array& a = f.container->as_array();
            if (f.index < a.size()) {
                v = &a[f.index++];
            } else {
                end_array();
                stack.pop_back();
            }
        } else {
            const Object& o = f.container->as_object();
            if (f.it != o.end()) {
                key(f.it->first);
                v = &f.it->second;
                ++f.it;
            } else {
                end_object();
                stack.pop_back();
            }
        }
    }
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
