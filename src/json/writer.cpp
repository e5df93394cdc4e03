#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <utility>

#include "base/document_arena.h"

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

static_assert(std::endian::native == std::endian::little, "the escape scan reads bytes as little-endian words");

// Each byte's text inside a quoted string, padded to eight bytes so that it
// is stored with one move: the byte itself (length 1), a two-byte escape
// such as \n, or \u00XX for the other control bytes.
struct EscapeText {
    char text[8];
    std::uint8_t length;
};

constexpr auto kEscapeTexts = [] {
    struct Table {
        EscapeText v[256];
    } t{};
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        EscapeText& e = t.v[c];
        e.text[0] = static_cast<char>(c);
        e.length = 1;
        char short_form = 0;
        switch (c) {
            case '\b': short_form = 'b'; break;
            case '\f': short_form = 'f'; break;
            case '\n': short_form = 'n'; break;
            case '\r': short_form = 'r'; break;
            case '\t': short_form = 't'; break;
            case '"': short_form = '"'; break;
            case '\\': short_form = '\\'; break;
            default: break;
        }
        if (short_form != 0) {
            e.text[0] = '\\';
            e.text[1] = short_form;
            e.length = 2;
        } else if (c < 0x20) {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            for (int i = 0; i < 6; ++i) e.text[i] = u[i];
            e.length = 6;
        }
    }
    return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of every byte of `w` that needs an escape (a quote, a
// backslash, a byte below 0x20). The lowest one marked is exact; bytes above
// it may be marked falsely, which is why only the lowest is ever used.
inline std::uint64_t escape_mask(std::uint64_t w) {
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) &
           kHighBits;
}

inline std::uint64_t load8(const char* s) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
}

inline void store8(char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// The n bytes at s (0 < n < 8) as the low bytes of a word; the bytes above
// are zero. Never reads outside the n bytes.
inline std::uint64_t load_short(const char* s, std::size_t n) {
    if (n >= 4) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, s, 4);
        std::memcpy(&hi, s + n - 4, 4);
        return lo | (static_cast<std::uint64_t>(hi) << ((n - 4) * 8));
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])); };
    return byte(0) | (byte(n / 2) << (n / 2 * 8)) | (byte(n - 1) << ((n - 1) * 8));
}

// The room put_escaped needs for n bytes: six per byte at worst, and the
// sixteen-byte stores may reach past the last byte written.
constexpr std::size_t escaped_room(std::size_t n) { return 6 * n + 16; }

// Writes the escape of the byte at s, at p; returns the end.
inline char* put_escape(char* p, const char* s) {
    const EscapeText& e = kEscapeTexts.v[static_cast<unsigned char>(*s)];
    std::memcpy(p, e.text, 8);
    return p + e.length;
}

inline __m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
inline void store16(char* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// One bit for each of the sixteen bytes that needs an escape.
inline unsigned escape_bits(__m128i x) {
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}

// The n bytes at s with the JSON escapes, written at p (which has
// escaped_room(n) bytes of room); returns the end. `readable` (at least n)
// is how many bytes from s may be read: a std::string's whole buffer, which
// lets even short texts be scanned as one sixteen-byte block (SSE2, which
// every x86-64 has). Runs without escapes are copied a block at a time.
char* put_escaped(char* p, const char* s, std::size_t n, std::size_t readable) {
    // How many bytes just before s went out unchanged, right before p.
    std::size_t unchanged = 0;
    while (n > 0) {
        std::size_t take;
        std::size_t k;
        if (readable >= 16) {
            const __m128i x = load16(s);
            store16(p, x);
            unsigned bits = escape_bits(x);
            take = 16;
            if (n < 16) {
                take = n;
                bits &= (1u << n) - 1;
            }
            if (bits == 0) goto unchanged_run;
            k = static_cast<std::size_t>(std::countr_zero(bits));
        } else if (unchanged + n >= 16) {
            // The last bytes, read as the block that ends where they end: the
            // bytes of the block before s are already at p's left, unchanged,
            // so the block is stored over them.
            const std::size_t back = 16 - n;
            const __m128i x = load16(s - back);
            store16(p - back, x);
            const unsigned bits = escape_bits(x) >> back;
            take = n;
            if (bits == 0) goto unchanged_run;
            k = static_cast<std::size_t>(std::countr_zero(bits));
        } else {
            // Fewer than sixteen bytes, eight or fewer at a time.
            take = n < 8 ? n : 8;
            const std::uint64_t w = n < 8 ? load_short(s, n) : load8(s);
            store8(p, w);
            std::uint64_t stop = escape_mask(w);
            if (take < 8) stop &= (std::uint64_t{1} << (take * 8)) - 1;
            if (stop == 0) goto unchanged_run;
            k = static_cast<std::size_t>(std::countr_zero(stop)) / 8;
        }
        p = put_escape(p + k, s + k);
        s += k + 1;
        n -= k + 1;
        readable -= k + 1;
        unchanged = 0;
        continue;
    unchanged_run:
        p += take;
        s += take;
        n -= take;
        readable -= take;
        unchanged += take;
    }
    return p;
}

// put_escaped with the common case first and inline: a text of up to
// sixteen bytes that needs no escape (a key, an id, a kind, a short run of
// text) is one load, one store and one test. Anything else, or a text found
// to need an escape, takes the loop, which writes it over from its start.
__attribute__((always_inline)) inline char* put_escaped_fast(char* p, const char* s, std::size_t n,
                                                             std::size_t readable) {
    if (readable >= 16) {
        if (n <= 16) {
            const __m128i x = load16(s);
            store16(p, x);
            if ((escape_bits(x) & ((1u << n) - 1)) == 0) return p + n;
        }
    } else if (n >= 8) {
        // Eight to fifteen bytes as two words that overlap; a word marks a
        // byte only when some byte of it needs an escape.
        const std::uint64_t first = load8(s);
        const std::uint64_t last = load8(s + n - 8);
        store8(p, first);
        store8(p + n - 8, last);
        if ((escape_mask(first) | escape_mask(last)) == 0) return p + n;
    } else if (n > 0) {
        const std::uint64_t w = load_short(s, n);
        store8(p, w);
        if ((escape_mask(w) & ((std::uint64_t{1} << (n * 8)) - 1)) == 0) return p + n;
    } else {
        return p;
    }
    return put_escaped(p, s, n, readable);
}

// Long strings are escaped in parts of this many bytes, so that the room
// asked for stays small.
constexpr std::size_t kStringPart = 512;

// The room put_quoted asks for at once: a long text asks for its parts as
// it goes.
constexpr std::size_t quoted_room(std::size_t n) { return escaped_room(std::min(n, kStringPart)) + 2; }

// A line break and indentation, and the same after a comma, as one copy.
// Depths up to kFastDepth take one fixed 64-byte copy.
constexpr std::size_t kFastDepth = 30;
constexpr std::size_t kRunLength = 64;
constexpr auto kBreakRun = [] {
    std::array<char, kRunLength> a{};
    a[0] = '\n';
    for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
    return a;
}();
constexpr auto kCommaBreakRun = [] {
    std::array<char, kRunLength> a{};
    a[0] = ',';
    a[1] = '\n';
    for (std::size_t i = 2; i < a.size(); ++i) a[i] = ' ';
    return a;
}();
constexpr std::size_t kFastIndentRoom = kRunLength;
static_assert(2 + 2 * kFastDepth <= kRunLength);

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    char buffer[escaped_room(kStringPart) + 2];
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    while (!s.empty()) {
        const std::size_t part = std::min(s.size(), kStringPart);
        out.append(buffer, put_escaped(buffer, s.data(), part, part));
        s.remove_prefix(part);
    }
    out += '"';
}

// ---- the borrowed block -------------------------------------------------------

namespace detail {

// A block of heap memory that grows by doubling. Its large sizes are placed
// on huge pages: the first save of a large scene in a process spent more in
// faulting in its text's block a small page at a time than in writing it.
class Scratch {
    static constexpr std::size_t kSmallSteps = std::size_t{64} << 10;
    static constexpr std::size_t kFirstLarge = std::size_t{2} << 20;

public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { document_arena::heap_free(data_); }

    char* data() const { return data_; }
    char* end() const { return data_ + capacity_; }
    std::size_t capacity() const { return capacity_; }
    // At least `needed` bytes of capacity, keeping the first `used` bytes.
    void grow(std::size_t needed, std::size_t used) {
        std::size_t capacity = std::max<std::size_t>({needed, 2 * capacity_, 16 * 1024});
        // Past the first few steps, on to a block of huge pages at once: the
        // steps in between are faulted in a small page at a time.
        if (capacity > kSmallSteps) capacity = std::max(capacity, kFirstLarge);
        char* p = static_cast<char*>(document_arena::heap_allocate(capacity));
        if (used > 0) std::memcpy(p, data_, used);
        document_arena::heap_free(data_);
        data_ = p;
        capacity_ = capacity;
    }
    void clear() {
        document_arena::heap_free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace detail

namespace {

// Each thread keeps one block for its writers, so a document is written into
// memory that is already mapped; a second writer alive at the same time on
// the thread gets a block of its own. Blocks larger than this are given back
// once the writer is done.
constexpr std::size_t kKeptScratch = 16u << 20;

struct ThreadScratch {
    detail::Scratch block;
    bool busy = false;
};
thread_local ThreadScratch t_scratch;

detail::Scratch* borrow_scratch() {
    if (!t_scratch.busy) {
        t_scratch.busy = true;
        return &t_scratch.block;
    }
    return new detail::Scratch();
}

void return_scratch(detail::Scratch* s) noexcept {
    if (s == &t_scratch.block) {
        if (s->capacity() > kKeptScratch) s->clear();
        t_scratch.busy = false;
    } else {
        delete s;
    }
}

}  // namespace

// ---- the writer -------------------------------------------------------------

Writer::Writer(std::string& out, bool pretty) : Writer(out, pretty, buffered) { buffered_ = false; }

Writer::Writer(std::string& out, bool pretty, Buffered)
    : out_(out), scratch_(borrow_scratch()), p_(scratch_->data()), end_(scratch_->end()), pretty_(pretty),
      buffered_(true) {}

Writer::~Writer() { return_scratch(scratch_); }

void Writer::grow(std::size_t n) {
    // The default writer hands what it holds to `out` instead of growing
    // past a few megabytes, so a large document (a scene of 50 MB) is held
    // once, in `out`, not twice.
    constexpr std::size_t kHandOverAt = std::size_t{1} << 20;
    if (!buffered_ && static_cast<std::size_t>(p_ - scratch_->data()) >= kHandOverAt) {
        commit();
        if (static_cast<std::size_t>(end_ - p_) >= n) return;
    }
    const std::size_t used = static_cast<std::size_t>(p_ - scratch_->data());
    scratch_->grow(used + n, used);
    p_ = scratch_->data() + used;
    end_ = scratch_->end();
}

void Writer::commit() {
    char* begin = scratch_->data();
    out_.append(begin, static_cast<std::size_t>(p_ - begin));
    p_ = begin;
}

void Writer::finish() {
    if (buffered_) commit();
}

void Writer::put_quoted(const char* data, std::size_t n, std::size_t readable) {
    if (n <= kStringPart) {
        room(escaped_room(n) + 2);
        *p_++ = '"';
        p_ = put_escaped_fast(p_, data, n, readable);
        *p_++ = '"';
        return;
    }
    room(1);
    *p_++ = '"';
    while (n > kStringPart) {
        room(escaped_room(kStringPart));
        p_ = put_escaped(p_, data, kStringPart, readable);
        data += kStringPart;
        n -= kStringPart;
        readable -= kStringPart;
    }
    room(escaped_room(n) + 1);
    p_ = put_escaped(p_, data, n, readable);
    *p_++ = '"';
}

void Writer::put_indent(std::size_t level) {
    if (level <= kFastDepth) {
        room(kFastIndentRoom);
        std::memcpy(p_, kBreakRun.data(), kRunLength);
        p_ += 1 + 2 * level;
        return;
    }
    room(1);
    *p_++ = '\n';
    for (std::size_t spaces = 2 * level; spaces > 0;) {
        const std::size_t part = std::min(spaces, kRunLength - 1);
        room(part);
        std::memcpy(p_, kBreakRun.data() + 1, part);
        p_ += part;
        spaces -= part;
    }
}

void Writer::before_value(std::size_t more) {
    if (after_key_) {
        after_key_ = false;
        room(more);
        return;
    }
    if (levels_.empty()) {
        room(more);
        return;
    }
    separate(more);
}

void Writer::separate(std::size_t more) {
    Level& l = levels_.back();
    const bool comma = l.has_members;
    l.has_members = true;
    const std::size_t depth = levels_.size();
    if (!pretty_) {
        room(1 + more);
        if (comma) *p_++ = ',';
    } else if (depth <= kFastDepth) {
        // The comma, line break and indentation as one copy, and one test of
        // the room for them and what follows.
        room(kRunLength + more);
        std::memcpy(p_, comma ? kCommaBreakRun.data() : kBreakRun.data(), kRunLength);
        p_ += (comma ? 2 : 1) + 2 * depth;
    } else {
        if (comma) {
            room(1);
            *p_++ = ',';
        }
        put_indent(depth);
        room(more);
    }
}

void Writer::null() {
    before_value(4);
    std::memcpy(p_, "null", 4);
    p_ += 4;
    done();
}

void Writer::boolean(bool b) {
    before_value(5);
    if (b) {
        std::memcpy(p_, "true", 4);
        p_ += 4;
    } else {
        std::memcpy(p_, "false", 5);
        p_ += 5;
    }
    done();
}

void Writer::u64(std::uint64_t v) {
    before_value(24);
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
    done();
}

void Writer::i64(std::int64_t v) {
    before_value(24);
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
    done();
}

void Writer::f64(double d) {
    before_value(kFloatRoom);
    p_ = format_floating(p_, d);
    done();
}

void Writer::f32(float f) {
    before_value(kFloatRoom);
    p_ = format_floating(p_, f);
    done();
}

void Writer::string(std::string_view s) {
    before_value(quoted_room(s.size()));
    put_quoted(s.data(), s.size(), s.size());
    done();
}

void Writer::string(const std::string& s) {
    before_value(quoted_room(s.size()));
    put_quoted(s.data(), s.size(), s.capacity() + 1);
    done();
}

void Writer::raw(std::string_view json) {
    before_value(json.size());
    std::memcpy(p_, json.data(), json.size());
    p_ += json.size();
    done();
}

void Writer::key(std::string_view k) {
    separate(quoted_room(k.size()) + 2);
    put_quoted(k.data(), k.size(), k.size());
    room(2);
    *p_++ = ':';
    if (pretty_) *p_++ = ' ';
    after_key_ = true;
    done();
}

void Writer::open(char c) {
    before_value(1);
    *p_++ = c;
    levels_.push_back(Level{c == '[', false});
    done();
}

void Writer::close(char c) {
    bool had = levels_.back().has_members;
    levels_.pop_back();
    if (had && pretty_) put_indent(levels_.size());
    room(1);
    *p_++ = c;
    done();
}

// ---- whole values -------------------------------------------------------------

// Writes a whole value into the writer's block. The position is kept in a
// local pointer (stores through a char pointer could otherwise alias the
// writer's own members and force reloads) and handed back to the writer only
// when the block must grow.
#define ORVIK_INLINE __attribute__((always_inline))

// The walk follows pointers from value to value. A value holds its string,
// array or object in place; what lives elsewhere (the text, the elements,
// the members) is asked for early: for the first members of a container on
// entering it, and then for the element a few places ahead of the one
// written.
inline void prefetch_parts(const Value& v) {
    switch (v.kind()) {
        case Kind::String:
            __builtin_prefetch(v.as_string().data());
            break;
        case Kind::Array:
            if (!v.as_array().empty()) __builtin_prefetch(v.as_array().data());
            break;
        case Kind::Object:
            if (!v.as_object().empty()) {
                const char* members = reinterpret_cast<const char*>(&*v.as_object().begin());
                __builtin_prefetch(members);
                __builtin_prefetch(members + 64);
            }
            break;
        default:
            break;
    }
}

constexpr std::ptrdiff_t kPrefetchAhead = 4;

template <class Container>
inline void prefetch_first_parts(const Container& c) {
    const std::ptrdiff_t n = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(c.size()), kPrefetchAhead);
    for (auto it = c.begin(); it != c.begin() + n; ++it) {
        if constexpr (std::is_same_v<Container, Array>) {
            prefetch_parts(*it);
        } else {
            prefetch_parts(it->second);
        }
    }
}

struct Writer::Access {
    template <bool Pretty>
    static void value(Writer& w, const Value& root, std::size_t level);
};

template <bool Pretty>
void Writer::Access::value(Writer& w, const Value& root, std::size_t level) {
    using ArrayIt = decltype(std::declval<const Array&>().begin());
    using ObjectIt = decltype(std::declval<const Object&>().begin());
    // An explicit stack of open containers, so that no depth recurses.
    struct Frame {
        ArrayIt array_at{};
        ArrayIt array_end{};
        ObjectIt object_at{};
        ObjectIt object_end{};
        bool is_array;
        bool started;
    };
    // Indexed by depth; grows only past the first levels.
    std::vector<Frame> stack(32);
    std::size_t open = 0;

    char* p = w.p_;
    char* end = w.end_;
    const auto room = [&](std::size_t n) ORVIK_INLINE {
        if (static_cast<std::size_t>(end - p) < n) {
            w.p_ = p;
            w.grow(n);
            p = w.p_;
            end = w.end_;
        }
    };
    const auto quoted = [&](const std::string& s, bool then_colon) ORVIK_INLINE {
        // A std::string's buffer holds capacity() + 1 bytes.
        const std::size_t readable = s.capacity() + 1;
        if (s.size() > kStringPart) {
            // Long texts in parts, by the writer's own steps.
            w.p_ = p;
            w.put_quoted(s.data(), s.size(), readable);
            p = w.p_;
            end = w.end_;
            room(2);
        } else {
            room(escaped_room(s.size()) + 4);
            *p++ = '"';
            p = put_escaped_fast(p, s.data(), s.size(), readable);
            *p++ = '"';
        }
        if (then_colon) {
            *p++ = ':';
            if constexpr (Pretty) *p++ = ' ';
        }
    };
    // The line break before a member or a closing bracket at `depth`, after
    // a comma when `comma`.
    const auto line = [&](std::size_t depth, bool comma) ORVIK_INLINE {
        if (depth <= kFastDepth) {
            room(kFastIndentRoom);
            std::memcpy(p, comma ? kCommaBreakRun.data() : kBreakRun.data(), kRunLength);
            p += (comma ? 2 : 1) + 2 * depth;
            return;
        }
        w.p_ = p;
        if (comma) {
            w.room(1);
            *w.p_++ = ',';
        }
        w.put_indent(depth);
        p = w.p_;
        end = w.end_;
    };
    const auto scalar = [&](const Value& v) ORVIK_INLINE {
        switch (v.kind()) {
            case Kind::Null:
                room(4);
                std::memcpy(p, "null", 4);
                p += 4;
                break;
            case Kind::Bool:
                room(5);
                if (v.as_bool()) {
                    std::memcpy(p, "true", 4);
                    p += 4;
                } else {
                    std::memcpy(p, "false", 5);
                    p += 5;
                }
                break;
            case Kind::U64: {
                room(24);
                const std::uint64_t u = v.as_u64();
                if (u < 10) {
                    *p++ = static_cast<char>('0' + u);
                } else {
                    p = std::to_chars(p, p + 24, u).ptr;
                }
                break;
            }
            case Kind::I64:
                room(24);
                p = std::to_chars(p, p + 24, v.as_i64()).ptr;
                break;
            case Kind::F64:
                room(kFloatRoom);
                p = format_floating(p, v.as_f64());
                break;
            case Kind::String: quoted(v.as_string(), false); break;
            default: break;
        }
    };

    const Value* v = &root;
    for (;;) {
        // Write v: a scalar whole, a container's opening (or all of it when empty).
        if (v->is_array()) {
            const Array& a = v->as_array();
            room(2);
            *p++ = '[';
            if (a.empty()) {
                *p++ = ']';
            } else {
                if (open == stack.size()) stack.resize(2 * open);
                stack[open++] = Frame{a.begin(), a.end(), {}, {}, true, false};
                prefetch_first_parts(a);
            }
        } else if (v->is_object()) {
            const Object& o = v->as_object();
            room(2);
            *p++ = '{';
            if (o.empty()) {
                *p++ = '}';
            } else {
                if (open == stack.size()) stack.resize(2 * open);
                stack[open++] = Frame{{}, {}, o.begin(), o.end(), false, false};
                prefetch_first_parts(o);
            }
        } else {
            scalar(*v);
        }
        // The next value to write, closing the containers that are complete.
        for (;;) {
            if (open == 0) {
                w.p_ = p;
                return;
            }
            Frame& f = stack[open - 1];
            const std::size_t depth = level + open;
            if (f.is_array) {
                if (f.array_at != f.array_end) {
                    if constexpr (Pretty) {
                        line(depth, f.started);
                    } else if (f.started) {
                        room(1);
                        *p++ = ',';
                    }
                    f.started = true;
                    if (f.array_end - f.array_at > kPrefetchAhead) prefetch_parts(f.array_at[kPrefetchAhead]);
                    v = &*f.array_at++;
                    break;
                }
            } else if (f.object_at != f.object_end) {
                if constexpr (Pretty) {
                    line(depth, f.started);
                } else if (f.started) {
                    room(1);
                    *p++ = ',';
                }
                f.started = true;
                if (f.object_end - f.object_at > kPrefetchAhead) prefetch_parts(f.object_at[kPrefetchAhead].second);
                const auto& member = *f.object_at++;
                quoted(member.first, true);
                v = &member.second;
                break;
            }
            const bool is_array = f.is_array;
            --open;
            if constexpr (Pretty) line(depth - 1, false);
            room(1);
            *p++ = is_array ? ']' : '}';
        }
    }
}

#undef ORVIK_INLINE

void Writer::value(const Value& root) {
    before_value(0);
    if (pretty_) {
        Access::value<true>(*this, root, levels_.size());
    } else {
        Access::value<false>(*this, root, levels_.size());
    }
    done();
}

std::string to_pretty(const Value& v) {
    std::string out;
    Writer w(out, true, Writer::buffered);
    w.value(v);
    w.finish();
    return out;
}

std::string to_compact(const Value& v) {
    std::string out;
    append_compact(out, v);
    return out;
}

void append_compact(std::string& out, const Value& v) {
    Writer w(out, false, Writer::buffered);
    w.value(v);
    w.finish();
}

}  // namespace orvik::json
