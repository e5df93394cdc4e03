#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>
#include <utility>

#include "base/document_arena.h"

// The small steps of the writer are forced inline: left to itself, the
// compiler made some of them calls once they had several callers.
#define ORVIK_FORCE_INLINE __attribute__((always_inline))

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

ORVIK_FORCE_INLINE inline std::uint64_t load8(const char* s) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
}

ORVIK_FORCE_INLINE inline void store8(char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// The n bytes at s (0 < n < 8) as the low bytes of a word; the bytes above
// are zero. Never reads outside the n bytes.
ORVIK_FORCE_INLINE inline std::uint64_t load_short(const char* s, std::size_t n) {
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
ORVIK_FORCE_INLINE inline char* put_escape(char* p, const char* s) {
    const EscapeText& e = kEscapeTexts.v[static_cast<unsigned char>(*s)];
    std::memcpy(p, e.text, 8);
    return p + e.length;
}

ORVIK_FORCE_INLINE inline __m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
ORVIK_FORCE_INLINE inline void store16(char* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// 0xFF in each of the sixteen bytes that needs an escape. Flipping bit 1
// maps the quote (0x22) to 0x20 and keeps the bytes below 0x20 below it, so
// one unsigned comparison finds both.
ORVIK_FORCE_INLINE inline __m128i escape_bytes(__m128i x) {
    const __m128i flipped = _mm_xor_si128(x, _mm_set1_epi8(0x02));
    const __m128i quote_or_control = _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
    return _mm_or_si128(quote_or_control, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
}

// One bit for each of the sixteen bytes that needs an escape.
ORVIK_FORCE_INLINE inline unsigned escape_bits(__m128i x) {
    return static_cast<unsigned>(_mm_movemask_epi8(escape_bytes(x)));
}

// The n bytes at s with the JSON escapes, written at p (which has
// escaped_room(n) bytes of room); returns the end. `readable` (at least n)
// is how many bytes from s may be read: a std::string's whole buffer, which
// lets even short texts be scanned as one sixteen-byte block (SSE2, which
// every x86-64 has). Runs without escapes are copied a block at a time.
char* put_escaped(char* p, const char* s, std::size_t n, std::size_t readable) {
    const char* const end = s + n;
    const char* const readable_end = s + readable;
    // The bytes from here to s went out unchanged, right before p.
    const char* plain_from = s;
    for (;;) {
        const std::size_t left = static_cast<std::size_t>(end - s);
        // The escapes among the next `take` bytes, one bit each. The last
        // sixteen bytes or fewer are taken at once where they can be, so
        // that a text without escapes ends on the test that ends its blocks.
        unsigned bits;
        std::size_t take;
        if (left > 16) {
            const __m128i x = load16(s);
            store16(p, x);
            bits = escape_bits(x);
            take = 16;
        } else if (left == 0) {
            return p;
        } else if (readable_end - s >= 16) {
            const __m128i x = load16(s);
            store16(p, x);
            bits = escape_bits(x) & ((1u << left) - 1);
            take = left;
        } else if (end - plain_from >= 16) {
            // The last bytes, read as the block that ends where they end: the
            // bytes of the block before s are already at p's left, unchanged,
            // so the block is stored over them.
            const std::size_t back = 16 - left;
            const __m128i x = load16(end - 16);
            store16(p - back, x);
            bits = escape_bits(x) >> back;
            take = left;
        } else {
            // Fewer than sixteen bytes, eight or fewer at a time.
            take = left < 8 ? left : 8;
            const std::uint64_t w = left < 8 ? load_short(s, left) : load8(s);
            store8(p, w);
            bits = escape_bits(_mm_cvtsi64_si128(static_cast<long long>(w))) & ((1u << take) - 1);
        }
        if (bits == 0) {
            s += take;
            p += take;
            if (take == left) return p;
            continue;
        }
        const auto k = static_cast<std::size_t>(std::countr_zero(bits));
        p = put_escape(p + k, s + k);
        s += k + 1;
        plain_from = s;
    }
}

// put_escaped with the common cases first and inline: a text of up to 32
// bytes that needs no escape (a key, an id, a kind, a title, a short run of
// text) is one or two loads, as many stores and one test. Anything else, or
// a text found to need an escape, takes the loop, which writes it over from
// its start.
ORVIK_FORCE_INLINE inline char* put_escaped_fast(char* p, const char* s, std::size_t n, std::size_t readable) {
    unsigned bits;
    if (n > 16) {
        if (n > 32) return put_escaped(p, s, n, readable);
        // Seventeen to 32 bytes (an id, a title) as two blocks that overlap.
        const __m128i first = load16(s);
        const __m128i last = load16(s + n - 16);
        store16(p, first);
        store16(p + n - 16, last);
        bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(escape_bytes(first), escape_bytes(last))));
    } else if (readable >= 16) {
        const __m128i x = load16(s);
        store16(p, x);
        bits = escape_bits(x) & ((1u << n) - 1);
    } else if (n >= 8) {
        // Eight to fifteen bytes as two words that overlap, tested as one
        // block.
        const std::uint64_t first = load8(s);
        const std::uint64_t last = load8(s + n - 8);
        store8(p, first);
        store8(p + n - 8, last);
        bits = escape_bits(_mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first)));
    } else {
        if (n == 0) return p;
        const std::uint64_t w = load_short(s, n);
        store8(p, w);
        bits = escape_bits(_mm_cvtsi64_si128(static_cast<long long>(w))) & ((1u << n) - 1);
    }
    if (bits == 0) return p + n;
    return put_escaped(p, s, n, readable);
}

// How many bytes from a std::string's data() may be read: its whole buffer,
// capacity() + 1. With these libraries a std::string's capacity is never
// below that of its inline buffer (15 bytes or more), so a text shorter
// than sixteen bytes may always be read as one block, with no need to ask.
#if (defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI) || defined(_LIBCPP_VERSION)
constexpr bool kStringsHoldABlock = true;
#else
constexpr bool kStringsHoldABlock = false;
#endif

ORVIK_FORCE_INLINE inline std::size_t readable_bytes(const std::string& s) {
    if (kStringsHoldABlock && s.size() < 16) return 16;
    return s.capacity() + 1;
}

// Long strings are escaped in parts of this many bytes, so that the room
// asked for stays small.
constexpr std::size_t kStringPart = 512;

// The room a quoted text asks for at once: a long text asks for its parts
// as it goes.
constexpr std::size_t quoted_room(std::size_t n) { return escaped_room(std::min(n, kStringPart)) + 2; }

// A line break and indentation as one copy: depths up to kFastDepth take
// one fixed 64-byte copy.
constexpr std::size_t kFastDepth = 30;
constexpr std::size_t kRunLength = 64;
constexpr auto kBreakRun = [] {
    std::array<char, kRunLength> a{};
    a[0] = '\n';
    for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
    return a;
}();
static_assert(1 + 2 * kFastDepth <= kRunLength);

// The room put_line needs.
constexpr std::size_t kLineRoom = 1 + kRunLength;

// A comma when `comma`, then the line break and indentation of `depth` (at
// most kFastDepth), at p; returns the end. The comma is stored either way
// and kept only when asked for, and the run is one fixed copy, so that
// nothing here depends on a branch.
ORVIK_FORCE_INLINE inline char* put_line(char* p, bool comma, std::size_t depth) {
    *p = ',';
    p += comma ? 1 : 0;
    std::memcpy(p, kBreakRun.data(), kRunLength);
    return p + 1 + 2 * depth;
}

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

// A text of at most kStringPart bytes, quoted, at p, which has
// quoted_room(n) bytes of room; returns the end.
ORVIK_FORCE_INLINE inline char* put_short_quoted(char* p, const char* data, std::size_t n, std::size_t readable) {
    *p++ = '"';
    p = put_escaped_fast(p, data, n, readable);
    *p++ = '"';
    return p;
}

// After room for quoted_room(n) bytes was made: a long text asks for the
// rest as it goes.
ORVIK_FORCE_INLINE inline void Writer::put_quoted(const char* data, std::size_t n, std::size_t readable) {
    if (n > kStringPart) {
        put_long_quoted(data, n, readable);
        return;
    }
    p_ = put_short_quoted(p_, data, n, readable);
}

void Writer::put_long_quoted(const char* data, std::size_t n, std::size_t readable) {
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
        room(kLineRoom);
        p_ = put_line(p_, false, level);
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

ORVIK_FORCE_INLINE inline void Writer::before_value(std::size_t more) {
    if (after_key_ || depth_ == 0) {
        after_key_ = false;
        room(more);
        return;
    }
    separate(more);
}

ORVIK_FORCE_INLINE inline void Writer::separate(std::size_t more) {
    const bool comma = has_members_;
    has_members_ = true;
    if (!pretty_) {
        room(1 + more);
        *p_ = ',';
        p_ += comma ? 1 : 0;
    } else if (depth_ <= kFastDepth) {
        room(kLineRoom + more);
        p_ = put_line(p_, comma, depth_);
    } else {
        if (comma) {
            room(1);
            *p_++ = ',';
        }
        put_indent(depth_);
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
    put_quoted(s.data(), s.size(), readable_bytes(s));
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
    if (k.size() <= kStringPart) {
        char* p = put_short_quoted(p_, k.data(), k.size(), k.size());
        p[0] = ':';
        p[1] = ' ';
        p_ = p + (pretty_ ? 2 : 1);
    } else {
        put_long_quoted(k.data(), k.size(), k.size());
        room(2);
        *p_++ = ':';
        if (pretty_) *p_++ = ' ';
    }
    after_key_ = true;
    done();
}

void Writer::open(char c) {
    before_value(1);
    *p_++ = c;
    ++depth_;
    has_members_ = false;
    done();
}

void Writer::close(char c) {
    const bool had = has_members_;
    --depth_;
    if (had && pretty_) put_indent(depth_);
    room(1);
    *p_++ = c;
    // The container is a member of the one around it.
    has_members_ = true;
    done();
}

// ---- whole values -------------------------------------------------------------

// Writes a whole value into the writer's block. The position is kept in a
// local pointer (stores through a char pointer could otherwise alias the
// writer's own members and force reloads) and handed back to the writer only
// when the block must grow.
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

namespace {

using Member = Object::value_type;

// An open container and the walk's place in it: its elements (Values) or
// members (Members) from `at` to `end`.
struct Cursor {
    const void* at;
    const void* end;
    bool is_array;
};

// A container's first element and its end, as a Cursor.
inline Cursor cursor_of(const Value& container) {
    if (container.is_array()) {
        const Array& a = container.as_array();
        return Cursor{a.data(), a.data() + a.size(), true};
    }
    const Member* first = &*container.as_object().begin();
    return Cursor{first, first + container.as_object().size(), false};
}

// The containers around the current one: on the stack for the usual
// depths, on the heap past them, so that no depth recurses.
class OuterCursors {
public:
    void push(const Cursor& c) {
        if (size_ == capacity_) grow();
        at_[size_++] = c;
    }
    bool empty() const { return size_ == 0; }
    Cursor pop() { return at_[--size_]; }

private:
    void grow() {
        auto more = std::make_unique<Cursor[]>(2 * capacity_);
        std::copy(at_, at_ + size_, more.get());
        capacity_ *= 2;
        heap_ = std::move(more);
        at_ = heap_.get();
    }
    static constexpr std::size_t kOnStack = 32;
    Cursor local_[kOnStack];
    std::unique_ptr<Cursor[]> heap_;
    Cursor* at_ = local_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kOnStack;
};

// Every element asks for this much room beyond its separator and key at
// once, so that a number, a literal or a container's opening is written
// with no test of its own.
constexpr std::size_t kScalarRoom = std::max<std::size_t>(kFloatRoom, 24);

}  // namespace

template <bool Pretty>
void Writer::Access::value(Writer& w, const Value& root, std::size_t level) {
    char* p = w.p_;
    char* end = w.end_;
    const auto room = [&](std::size_t n) ORVIK_FORCE_INLINE {
        if (static_cast<std::size_t>(end - p) < n) {
            w.p_ = p;
            w.grow(n);
            p = w.p_;
            end = w.end_;
        }
    };
    // The separator before an element at `depth` (a comma unless it is the
    // first, and in the pretty layout a line break and indentation), with
    // room for `more` bytes after it.
    const auto separator = [&](std::size_t depth, bool first, std::size_t more) ORVIK_FORCE_INLINE {
        if constexpr (!Pretty) {
            room(1 + more);
            *p = ',';
            p += first ? 0 : 1;
        } else if (depth <= kFastDepth) {
            room(kLineRoom + more);
            p = put_line(p, !first, depth);
        } else {
            w.p_ = p;
            if (!first) {
                w.room(1);
                *w.p_++ = ',';
            }
            w.put_indent(depth);
            p = w.p_;
            end = w.end_;
            room(more);
        }
    };
    // A text longer than kStringPart, quoted: in parts, by the writer's own
    // steps, each asking for its room. (Inline, as every step here: a call
    // would need p and end in memory for the whole walk.)
    const auto long_text = [&](const std::string& s) ORVIK_FORCE_INLINE {
        w.p_ = p;
        w.put_long_quoted(s.data(), s.size(), s.capacity() + 1);
        p = w.p_;
        end = w.end_;
    };
    // Writes v, which has kScalarRoom bytes of room: a scalar or an empty
    // container whole, or only the opening of another container, which it
    // returns for the walk to enter (and otherwise nullptr). Tested for in
    // the order of how common they are.
    const auto write = [&](const Value& v) ORVIK_FORCE_INLINE -> const Value* {
        const Kind kind = v.kind();
        if (kind == Kind::String) {
            const std::string& s = v.as_string();
            if (s.size() <= kStringPart) {
                room(quoted_room(s.size()));
                p = put_short_quoted(p, s.data(), s.size(), readable_bytes(s));
            } else {
                long_text(s);
            }
            return nullptr;
        }
        if (kind == Kind::Object) {
            *p++ = '{';
            if (v.as_object().empty()) {
                *p++ = '}';
                return nullptr;
            }
            prefetch_first_parts(v.as_object());
            return &v;
        }
        if (kind == Kind::Array) {
            *p++ = '[';
            if (v.as_array().empty()) {
                *p++ = ']';
                return nullptr;
            }
            prefetch_first_parts(v.as_array());
            return &v;
        }
        switch (kind) {
            case Kind::Null:
                std::memcpy(p, "null", 4);
                p += 4;
                break;
            case Kind::Bool:
                if (v.as_bool()) {
                    std::memcpy(p, "true", 4);
                    p += 4;
                } else {
                    std::memcpy(p, "false", 5);
                    p += 5;
                }
                break;
            case Kind::U64: {
                const std::uint64_t u = v.as_u64();
                if (u < 10) {
                    *p++ = static_cast<char>('0' + u);
                } else {
                    p = std::to_chars(p, p + 24, u).ptr;
                }
                break;
            }
            case Kind::I64:
                p = std::to_chars(p, p + 24, v.as_i64()).ptr;
                break;
            case Kind::F64:
                p = format_floating(p, v.as_f64());
                break;
            default:
                break;
        }
        return nullptr;
    };

    room(kScalarRoom);
    const Value* opened = write(root);
    if (opened == nullptr) {
        w.p_ = p;
        return;
    }
    OuterCursors outer;
    Cursor current = cursor_of(*opened);
    std::size_t depth = level + 1;  // of the current container's elements
    bool first = true;
    // Each turn writes elements of the current container until one opens a
    // container of its own, which becomes the current one, or none is left:
    // then the container is closed, and the one around it is current again.
    for (;;) {
        opened = nullptr;
        if (current.is_array) {
            const Value* at = static_cast<const Value*>(current.at);
            const Value* const stop = static_cast<const Value*>(current.end);
            while (at != stop) {
                separator(depth, first, kScalarRoom);
                first = false;
                if (stop - at > kPrefetchAhead) prefetch_parts(at[kPrefetchAhead]);
                opened = write(*at++);
                if (opened != nullptr) break;
            }
            current.at = at;
        } else {
            const Member* at = static_cast<const Member*>(current.at);
            const Member* const stop = static_cast<const Member*>(current.end);
            while (at != stop) {
                const Member& m = *at++;
                if (m.first.size() <= kStringPart) {
                    // One test of the room for the separator, the key and a scalar.
                    separator(depth, first, quoted_room(m.first.size()) + 2 + kScalarRoom);
                    p = put_short_quoted(p, m.first.data(), m.first.size(), readable_bytes(m.first));
                } else {
                    separator(depth, first, 0);
                    long_text(m.first);
                    room(2 + kScalarRoom);
                }
                first = false;
                if (stop - at >= kPrefetchAhead) prefetch_parts(at[kPrefetchAhead - 1].second);
                *p++ = ':';
                if constexpr (Pretty) *p++ = ' ';
                opened = write(m.second);
                if (opened != nullptr) break;
            }
            current.at = at;
        }
        if (opened != nullptr) {
            outer.push(current);
            current = cursor_of(*opened);
            ++depth;
            first = true;
            continue;
        }
        --depth;
        if constexpr (Pretty) {
            separator(depth, true, 1);
        } else {
            room(1);
        }
        *p++ = current.is_array ? ']' : '}';
        if (outer.empty()) break;
        current = outer.pop();
        first = false;
    }
    w.p_ = p;
}

#undef ORVIK_FORCE_INLINE

void Writer::value(const Value& root) {
    before_value(0);
    if (pretty_) {
        Access::value<true>(*this, root, depth_);
    } else {
        Access::value<false>(*this, root, depth_);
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
