#include "dispatch/args.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <exception>
#include <latch>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <nmmintrin.h>
#include <tmmintrin.h>
#endif

#include <fmt/format.h>

#include "json/digit_run.h"
#include "json/error.h"
#include "json/reader.h"

namespace orvik::dispatch {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

void throw_state_not_managed(std::string_view command) {
    throw ArgError(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command));
}

const Headers& RawRequest::declared(std::string_view name) const {
    const auto is_named = [name](const RequestHeader& header) { return header.name == name; };
    if (std::none_of(declared_.begin(), declared_.end(), is_named)) {
        throw std::logic_error(fmt::format("the request header {} is read but not declared in the command's row", name));
    }
    return headers_;
}

std::optional<std::string_view> RawRequest::header_bytes(std::string_view name) const {
    return declared(name).bytes(name);
}

std::optional<std::string_view> RawRequest::header_text(std::string_view name) const {
    return declared(name).text(name);
}

void throw_missing(const CallContext& c, std::string_view key) {
    throw ArgError(invalid_args_text(c.request.command, key, missing_key_reason(c.request.command, key)));
}

void throw_bytes_payload(const CallContext& c, std::string_view key) {
    throw ArgError(invalid_args_text(c.request.command, key, bytes_payload_reason(c.request.command, key)));
}

void throw_invalid(const CallContext& c, std::string_view key, std::string_view reason) {
    throw ArgError(invalid_args_text(c.request.command, key, reason));
}

namespace detail {

namespace {
[[noreturn]] void invalid_type(const json::Value& v, std::string_view expectation) {
    throw json::ParseError(fmt::format("invalid type: {}, expected {}", json::describe_found(v), expectation));
}
}  // namespace

std::string read_string(const json::Value& v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return v.as_string();
}

bool read_bool(const json::Value& v) {
    if (!v.is_bool()) invalid_type(v, "a boolean");
    return v.as_bool();
}

std::uint64_t read_unsigned(const json::Value& v, std::uint64_t max, std::string_view kind_name) {
    if (v.kind() == json::Kind::U64 && v.as_u64() <= max) return v.as_u64();
    if (v.is_integer()) {
        throw json::ParseError(fmt::format("invalid value: {}, expected {}", json::describe_found(v), kind_name));
    }
    invalid_type(v, kind_name);
}

std::int64_t read_signed(const json::Value& v, std::int64_t min, std::int64_t max, std::string_view kind_name) {
    if (v.kind() == json::Kind::U64 && v.as_u64() <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(v.as_u64());
    }
    if (v.kind() == json::Kind::I64 && v.as_i64() >= min) return v.as_i64();
    if (v.is_integer()) {
        throw json::ParseError(fmt::format("invalid value: {}, expected {}", json::describe_found(v), kind_name));
    }
    invalid_type(v, kind_name);
}

double read_number(const json::Value& v, std::string_view kind_name) {
    if (!v.is_number()) invalid_type(v, kind_name);
    return v.to_double();
}

void expect_array(const json::Value& v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
}

void expect_map(const json::Value& v) {
    if (!v.is_object()) invalid_type(v, "a map");
}

namespace {

// The element as the route through the JSON value would take it (the same
// number, held as the same kind); false where that route would refuse it.
template <class T>
bool take_number(const json::Number& n, T& out) {
    if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<T>(n.to_double());
        return true;
    } else if constexpr (std::is_unsigned_v<T>) {
        if (n.kind != json::Kind::U64 || n.u > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(n.u);
        return true;
    } else {
        if (n.kind == json::Kind::U64) {
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(n.u);
            return true;
        }
        if (n.kind != json::Kind::I64 || n.i < std::numeric_limits<T>::min()) return false;
        out = static_cast<T>(n.i);
        return true;
    }
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The number at `p` in checked JSON, as Reader::number() reads it, up to the
// byte after it; false for a number too long for the plain cases here (the
// caller then takes the route through the JSON value).
bool scan_number(const char*& p, const char* end, json::Number& n) {
    const char* start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t v = 0;
    const char* digits = p;
    while (p != end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
        while (p != end && !is_space(*p) && *p != ',' && *p != ']') ++p;
        n.kind = json::Kind::F64;
        const auto res = std::from_chars(start, p, n.d);
        // Out of range (a fraction too small, which the reader makes zero).
        return res.ec == std::errc() && res.ptr == p;
    }
    if (p - digits > 18) return false;
    if (!negative) {
        n.kind = json::Kind::U64;
        n.u = v;
    } else if (v != 0) {
        n.kind = json::Kind::I64;
        n.i = -static_cast<std::int64_t>(v);
    } else {
        n.kind = json::Kind::F64;
        n.d = -0.0;
    }
    return true;
}

// The commas in the text, sixteen bytes at a time.
std::size_t count_commas(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
#if defined(__SSE2__)
    // Each byte lane counts the commas at its place in up to 255 blocks; the
    // lanes are then added up at once.
    const __m128i comma = _mm_set1_epi8(',');
    while (end - p >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; p != end; ++p) count += *p == ',';
    return count;
}

#if defined(__x86_64__)
// For each pattern of eight bits, the places of its set bits in order (the
// rest pick nothing): the shuffle that packs the bytes at those places to
// the front.
struct PackTable {
    std::uint8_t places[256][8];
};
constexpr PackTable make_pack_table() {
    PackTable table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (bits & (1u << i)) table.places[bits][n++] = static_cast<std::uint8_t>(i);
        for (; n < 8; ++n) table.places[bits][n] = 0x80;
    }
    return table;
}
constexpr PackTable kPackTable = make_pack_table();

// The byte list from `p`, which begins an element, sixteen bytes of text at
// a time at fixed steps, with no branch per element: at each comma, the
// value of the one to three digits before it (in this block or the one
// before) at once; the values packed to `stored`, which moves past them.
// Stops before the first block that is not only digits and commas, with an
// element of no digits or of four or more (above 255: no element starts
// with 0 in checked JSON) or above 255, or when fewer than sixteen bytes of
// text or of room at `stored` are left. Returns the place after the last
// comma read (`p` when none), where the element-wise reading goes on: it
// takes what stopped this and refuses what it must.
__attribute__((target("ssse3,popcnt"))) const char* read_byte_blocks(const char* p, const char* end,
                                                                     std::uint8_t*& stored,
                                                                     const std::uint8_t* stored_end) {
    const char* resume = p;
    std::uint8_t* out = stored;
    // The block before, as non-digits before the first: `p` begins an element.
    __m128i previous_ones = _mm_setzero_si128(), previous_is_digit = _mm_setzero_si128();
    std::uint32_t previous_digits = 0;
    const __m128i hundred_table = _mm_setr_epi8(0, 100, static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    while (end - p >= 16 && stored_end - out >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i from_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
        const auto digits = static_cast<std::uint32_t>(_mm_movemask_epi8(is_digit));
        const auto commas = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
        if ((digits | commas) != 0xFFFFu || commas == 0) break;
        // The digits of both blocks, this one in the high half: a comma with
        // no digit before it, or four digits in a row.
        const std::uint32_t run = digits << 16 | previous_digits;
        if ((commas << 16 & ~(run << 1)) != 0 || (run & run << 1 & run << 2 & run << 3) >> 16 != 0) break;
        // Before each comma: the ones (always a digit), the tens (0 after a
        // comma) and the hundreds (when the tens are a digit too).
        const __m128i ones = _mm_and_si128(from_zero, is_digit);
        const __m128i units = _mm_alignr_epi8(ones, previous_ones, 15);
        const __m128i tens = _mm_alignr_epi8(ones, previous_ones, 14);
        const __m128i hundreds =
            _mm_and_si128(_mm_alignr_epi8(ones, previous_ones, 13), _mm_alignr_epi8(is_digit, previous_is_digit, 14));
        // Ten times a digit stays within its byte (at most 90), so the 16-bit
        // shifts do not spill into the next one; a hundred times one is
        // looked up, and from 300 on the number is too large at once. Where
        // the saturated sum differs from the wrapped one, it passed 255 (the
        // wrapped sum is then at most 98, never 255).
        const __m128i below_hundred =
            _mm_add_epi8(units, _mm_add_epi8(_mm_slli_epi16(tens, 3), _mm_slli_epi16(tens, 1)));
        const __m128i hundred_times = _mm_shuffle_epi8(hundred_table, hundreds);
        const __m128i value = _mm_adds_epu8(below_hundred, hundred_times);
        const __m128i fits = _mm_andnot_si128(_mm_cmpgt_epi8(hundreds, _mm_set1_epi8(2)),
                                              _mm_cmpeq_epi8(value, _mm_add_epi8(below_hundred, hundred_times)));
        if ((commas & ~static_cast<std::uint32_t>(_mm_movemask_epi8(fits))) != 0) break;
        const std::uint32_t low = commas & 0xFFu, high = commas >> 8;
        const __m128i low_places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackTable.places[low]));
        const __m128i high_places =
            _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackTable.places[high])), _mm_set1_epi8(8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, low_places));
        out += _mm_popcnt_u32(low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, high_places));
        out += _mm_popcnt_u32(high);
        resume = p + 32 - std::countl_zero(commas);
        previous_ones = ones;
        previous_is_digit = is_digit;
        previous_digits = digits;
        p += 16;
    }
    stored = out;
    return resume;
}

// The values of `values` at the eight places from `first` (0 or 8) that
// `commas` marks, stored at `out` in order; the place after them.
__attribute__((target("avx2,popcnt"))) inline std::uint8_t* pack_at_commas(std::uint8_t* out, __m128i values,
                                                                           std::uint32_t commas, int first) {
    const __m128i places = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackTable.places[commas])),
                                        _mm_set1_epi8(static_cast<char>(first)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(values, places));
    return out + _mm_popcnt_u32(commas);
}

// Thirty-two bytes of text: which are digits, their values (0 where not a
// digit), which are commas.
struct ByteBlock {
    __m256i ones;
    __m256i is_digit;
    std::uint32_t digits;
    std::uint32_t commas;
};

__attribute__((target("avx2"))) inline ByteBlock classify_bytes(const char* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i from_zero = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
    return {_mm256_and_si256(from_zero, is_digit), is_digit, static_cast<std::uint32_t>(_mm256_movemask_epi8(is_digit)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(','))))};
}

// At each place of `block`, the value of the up to three digits before it
// (the first places take theirs from `before`, the block before it), as
// read_byte_blocks finds them; `fits` marks the places where that value is a
// byte.
__attribute__((target("avx2"))) inline __m256i byte_values(const ByteBlock& block, const ByteBlock& before,
                                                           std::uint32_t& fits) {
    const __m256i hundred_table =
        _mm256_setr_epi8(0, 100, static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100,
                         static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The byte shifts work within each half: the low half's bytes before
    // it are the block before's high half, the high half's the low half.
    const __m256i ones_before = _mm256_permute2x128_si256(block.ones, before.ones, 0x03);
    const __m256i digit_before = _mm256_permute2x128_si256(block.is_digit, before.is_digit, 0x03);
    const __m256i units = _mm256_alignr_epi8(block.ones, ones_before, 15);
    const __m256i tens = _mm256_alignr_epi8(block.ones, ones_before, 14);
    const __m256i hundreds = _mm256_and_si256(_mm256_alignr_epi8(block.ones, ones_before, 13),
                                              _mm256_alignr_epi8(block.is_digit, digit_before, 14));
    const __m256i below_hundred =
        _mm256_add_epi8(units, _mm256_add_epi8(_mm256_slli_epi16(tens, 3), _mm256_slli_epi16(tens, 1)));
    const __m256i hundred_times = _mm256_shuffle_epi8(hundred_table, hundreds);
    const __m256i value = _mm256_adds_epu8(below_hundred, hundred_times);
    fits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_andnot_si256(_mm256_cmpgt_epi8(hundreds, _mm256_set1_epi8(2)),
                            _mm256_cmpeq_epi8(value, _mm256_add_epi8(below_hundred, hundred_times)))));
    return value;
}

// The same as read_byte_blocks, sixty-four bytes of text at a time as two
// blocks of thirty-two: a quarter of the steps, the checks of both blocks
// made at once on their 64 places. Room for 64 values at `stored` is asked
// before each step.
__attribute__((target("avx2,popcnt"))) const char* read_byte_blocks64(const char* p, const char* end,
                                                                      std::uint8_t*& stored,
                                                                      const std::uint8_t* stored_end) {
    const char* resume = p;
    std::uint8_t* out = stored;
    // The block before, as non-digits before the first: `p` begins an element.
    ByteBlock before{_mm256_setzero_si256(), _mm256_setzero_si256(), 0, 0};
    std::uint64_t digits_before = 0;
    while (end - p >= 64 && stored_end - out >= 64) {
        const ByteBlock low = classify_bytes(p), high = classify_bytes(p + 32);
        const std::uint64_t digits = std::uint64_t{high.digits} << 32 | low.digits;
        const std::uint64_t commas = std::uint64_t{high.commas} << 32 | low.commas;
        if ((digits | commas) != ~std::uint64_t{0} || commas == 0) break;
        // A comma with no digit before it, or four digits in a row (the
        // step before's last digits lead into this one's first).
        const std::uint64_t one_before = digits << 1 | digits_before >> 63;
        const std::uint64_t two_before = digits << 2 | digits_before >> 62;
        const std::uint64_t three_before = digits << 3 | digits_before >> 61;
        if ((commas & ~one_before) != 0 || (digits & one_before & two_before & three_before) != 0) break;
        std::uint32_t low_fits = 0, high_fits = 0;
        const __m256i low_values = byte_values(low, before, low_fits);
        const __m256i high_values = byte_values(high, low, high_fits);
        if ((commas & ~(std::uint64_t{high_fits} << 32 | low_fits)) != 0) break;
        for (const auto& [values, marks] : {std::pair{low_values, low.commas}, std::pair{high_values, high.commas}}) {
            const __m128i first = _mm256_castsi256_si128(values), second = _mm256_extracti128_si256(values, 1);
            out = pack_at_commas(out, first, marks & 0xFFu, 0);
            out = pack_at_commas(out, first, marks >> 8 & 0xFFu, 8);
            out = pack_at_commas(out, second, marks >> 16 & 0xFFu, 0);
            out = pack_at_commas(out, second, marks >> 24, 8);
        }
        resume = p + 64 - std::countl_zero(commas);
        before = high;
        digits_before = digits;
        p += 64;
    }
    stored = out;
    return resume;
}

bool byte_blocks_supported() {
    static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return has;
}

bool byte_blocks64_supported() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has && json::wide_list_steps();
}
#endif

// Reads the elements of a list of numbers from `p` (the first element's
// place, or white space before it) into [stored, room). The last part of a
// list ends at its ']' (`ends_list`); a part cut out of a list ends right
// before a comma, at `end`. Gives where the part's elements end (`stored`
// moved past them), or null when the part holds anything else than elements
// of T's kind that fit, or more elements than the room.
template <class T>
T* read_elements(const char* p, const char* end, T* stored, T* const room, bool ends_list) {
    for (;;) {
        while (p != end && is_space(*p)) ++p;
        if (p == end) return ends_list ? nullptr : stored;
        if (*p == ']') return ends_list ? stored : nullptr;
        if (*p != '-' && (*p < '0' || *p > '9')) return nullptr;
        if (stored == room) return nullptr;
#if defined(__x86_64__)
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            // The common case of a byte list, a block at a time while the
            // blocks are plain (the list's end, or its last sixteen slots,
            // go element by element).
            const char* const before = p;
            if (byte_blocks64_supported()) p = read_byte_blocks64(p, end, stored, room);
            if (p == before && byte_blocks_supported()) p = read_byte_blocks(p, end, stored, room);
            if (p != before) continue;
        }
#endif
        if constexpr (std::is_integral_v<T>) {
            // The common case of a byte or sample list. Sixteen bytes of
            // digits and commas at once: each element that ends at one of
            // the commas, of no more digits than the type's largest value
            // (at most eight), is read on its own (the elements do not wait
            // for each other).
            constexpr unsigned kMostDigits = std::min(std::numeric_limits<T>::digits10 + 1, 8);
            if (end - p >= 24) {
                const json::DigitBlock block = json::classify16(p);
                if (block.plain_list()) {
                    const char* element = p;
                    for (unsigned commas = block.commas; commas != 0; commas &= commas - 1) {
                        const char* comma = p + std::countr_zero(commas);
                        const auto digits = static_cast<unsigned>(comma - element);
                        if (digits - 1 >= kMostDigits) break;  // none, or too many
                        const std::uint32_t v = kMostDigits <= 4 ? json::digits_value4(element, digits)
                                                                 : json::digits_value8(element, digits);
                        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return nullptr;
                        *stored++ = static_cast<T>(v);
                        element = comma + 1;
                    }
                    if (element != p) {
                        p = element;
                        continue;
                    }
                }
            }
            // Up to seven digits and a comma, eight bytes at once.
            if (end - p >= 8) {
                const unsigned digits = json::leading_digits8(p);
                if (digits >= 1 && digits < 8 && p[digits] == ',') {
                    const std::uint32_t v = json::digits_value8(p, digits);
                    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return nullptr;
                    *stored++ = static_cast<T>(v);
                    p += digits + 1;
                    continue;
                }
            }
        }
        T element;
        if constexpr (std::is_unsigned_v<T>) {
            // The common case of a byte or sample list, in a loop of its own:
            // a few digits and a comma or the end.
            const char* q = p;
            std::uint64_t v = 0;
            while (q != end && *q >= '0' && *q <= '9' && q - p < 18) v = v * 10 + static_cast<std::uint64_t>(*q++ - '0');
            if (q != p && (q == end || *q == ',' || *q == ']' || is_space(*q))) {
                if (v > std::numeric_limits<T>::max()) return nullptr;
                *stored++ = static_cast<T>(v);
                p = q;
                if (p != end && *p == ',') ++p;
                continue;
            }
        }
        json::Number n;
        if (!scan_number(p, end, n) || !take_number(n, element)) return nullptr;
        *stored++ = element;
        while (p != end && is_space(*p)) ++p;
        if (p != end && *p == ',') ++p;
    }
}

// Lists of at least this much text are read in two halves at once, each
// with its own thread: every byte of a long byte list's text is read twice
// (its commas counted, then its elements), and a save that carries a file
// as such a list waits for both before it writes.
constexpr std::size_t kTwoThreadText = std::size_t{1} << 20;

// Where the text of the list [begin, end) is cut in two: a comma near its
// middle, or null where none is found close to it.
const char* middle_comma(const char* begin, const char* end) {
    const char* middle = begin + (end - begin) / 2;
    const std::size_t look = std::min<std::size_t>(64, static_cast<std::size_t>(end - middle));
    return static_cast<const char*>(std::memchr(middle, ',', look));
}

template <class T>
bool read_numbers(std::string_view text, std::vector<T>& out) {
    // The text is checked JSON: only the kinds of the elements are in doubt.
    if (text.empty() || text.front() != '[') return false;
    // A list of numbers has one comma fewer than elements: room for all of
    // them. The elements are stored through a pointer of their own (a store
    // through the vector's would make the compiler read its end again after
    // every byte).
    const char* const begin = text.data() + 1;
    const char* const end = text.data() + text.size();
    out.clear();
    const char* cut = text.size() >= kTwoThreadText ? middle_comma(begin, end) : nullptr;
    if (cut != nullptr) {
        // The half after the cut on a second thread, the first here: the
        // commas of each half, then (once the list has its room) the
        // elements of each at its own place. Each half reads as the whole
        // list would, so the elements are the same; where a half refuses,
        // so does the whole, and the route through the JSON value decides.
        std::size_t second_commas = 0;
        T* second_read = nullptr;
        std::latch counted(1), placed(1);
        T* second_place = nullptr;
        T* second_room = nullptr;
        std::thread second;
        try {
            second = std::thread([&] {
                second_commas = count_commas(std::string_view(cut + 1, static_cast<std::size_t>(end - cut - 1)));
                counted.count_down();
                placed.wait();
                if (second_place != nullptr) second_read = read_elements(cut + 1, end, second_place, second_room, true);
            });
        } catch (const std::system_error&) {
            cut = nullptr;
        }
        if (cut != nullptr) {
            const std::size_t first_count =
                count_commas(std::string_view(begin, static_cast<std::size_t>(cut - begin))) + 1;
            counted.wait();
            std::exception_ptr failure;
            try {
                out.resize(first_count + second_commas + 1);
                second_place = out.data() + first_count;
                second_room = out.data() + out.size();
            } catch (...) {
                failure = std::current_exception();
            }
            placed.count_down();
            T* const first_read =
                failure ? nullptr : read_elements(begin, cut, out.data(), out.data() + first_count, false);
            second.join();
            if (failure) std::rethrow_exception(failure);
            // Each half filled its room exactly: no place is left unread.
            return first_read == out.data() + first_count && second_read == second_room;
        }
    }
    out.resize(count_commas(text) + 1);
    T* const stored = read_elements(begin, end, out.data(), out.data() + out.size(), true);
    if (stored == nullptr) return false;
    out.resize(static_cast<std::size_t>(stored - out.data()));
    return true;
}

}  // namespace

bool read_straight(std::string_view text, std::vector<std::uint8_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::uint16_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::uint32_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<unsigned long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<unsigned long long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int8_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int16_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int32_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<long long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<float>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<double>& out) { return read_numbers(text, out); }

bool read_straight(std::string_view text, std::string& out) {
    if (text.empty() || text.front() != '"') return false;
    json::Reader reader(text, true);
    reader.string_into(out);
    return true;
}

json::Value parse_member(std::string_view text) { return json::parse(text); }

}  // namespace detail

}  // namespace orvik::dispatch
