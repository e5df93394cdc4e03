#pragma once
// The generic record reader and writer. Include this only in a record's own
// .cpp file, where its field table is declared:
//
//     template <>
//     struct orvik::rec::RecordDef<CoverImage> {
//         static const auto& fields() {
//             static const auto table = std::make_tuple(
//                 required("kind", &CoverImage::kind),
//                 optional("path", &CoverImage::path),
//                 optional("generatedSeed", &CoverImage::generated_seed));
//             return table;
//         }
//     };
//     ORVIK_RECORD_DEFINE(CoverImage)
//
// Keys are listed in declaration order: the order they are written, the
// order of the array form and the order in which absent keys are settled.
// Optional members of the table:
//     static constexpr auto extra = &BookManifest::extra;  // keeps unknown keys
//                                                          // (a json::Object);
//                                                          // no array form
//     static constexpr bool array_form = false;            // object form only
//     static constexpr bool written_as_array = true;       // written as the
//                                                          // array form
//
// record_info<R>() describes the record from the same table, for the
// command reference (records/record_info.h).
//
// Value kinds follow from the member's type: std::string, bool, the integer
// widths (u8…u64, i32, i64), float (f32), double (f64), std::optional<X>,
// std::vector<X>, std::map<std::string, X> (a map of text to X),
// json::Value (any JSON value), another record, or an enum with a
// FixedTexts specialisation (one of fixed texts).
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/document_arena.h"
#include "base/kind_traits.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/kind_name.h"
#include "records/record.h"
#include "records/record_info.h"
#include "records/take_values.h"

namespace orvik::rec {

// ---- the declaration side -------------------------------------------------

// Presence (records/record_info.h) says how an absent member is settled.
// Null is accepted exactly by members of std::optional type (and json::Value),
// whatever their presence rule.

enum class Omit : std::uint8_t { Never, WhenNone, WhenEmpty, WhenFalse, When };

template <class R, class T>
struct Field {
    using record_type = R;
    using value_type = T;
    std::string_view key;
    T R::*member;
    Presence presence;
    T default_value{};
    Omit omit = Omit::Never;
    bool (*omit_if)(const T&) = nullptr;

    // Write rules: the key is left out of the written record when…
    Field omit_when_none() const { Field f = *this; f.omit = Omit::WhenNone; return f; }
    Field omit_when_empty() const { Field f = *this; f.omit = Omit::WhenEmpty; return f; }
    Field omit_when_false() const { Field f = *this; f.omit = Omit::WhenFalse; return f; }
    Field omit_when(bool (*pred)(const T&)) const {
        Field f = *this;
        f.omit = Omit::When;
        f.omit_if = pred;
        return f;
    }
};

template <class R, class T>
Field<R, T> required(std::string_view key, T R::*member) {
    return Field<R, T>{key, member, Presence::Required};
}
template <class R, class T>
Field<R, T> optional(std::string_view key, T R::*member) {
    return Field<R, T>{key, member, Presence::Optional};
}
template <class R, class T>
Field<R, T> defaulted(std::string_view key, T R::*member, T default_value = T{}) {
    return Field<R, T>{key, member, Presence::Defaulted, std::move(default_value)};
}
template <class R, class T>
Field<R, T> optional_defaulted(std::string_view key, T R::*member, T default_value = T{}) {
    return Field<R, T>{key, member, Presence::OptionalDefaulted, std::move(default_value)};
}

// Any JSON value, checked as a json::Value member would be read and then
// dropped: a read-only twin of a record with this kind in place of its
// opaque members tells whether bytes read as the record without building
// them. Such a twin has only from_bytes/from_text, never ORVIK_RECORD_DEFINE.
struct CheckedValue {};

// The field table of a record; specialised in the record's .cpp file.
template <class R>
struct RecordDef;

// FixedTexts (one of fixed texts, for an enum) is declared in
// records/kind_name.h.

// ---- kinds ----------------------------------------------------------------

namespace detail {

using kinds::is_optional;
using kinds::is_vector;
template <class T>
using is_map = kinds::is_text_map<T>;
template <class T>
concept IsRecord = kinds::Record<T>;

template <class T>
constexpr bool is_integer_kind =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

inline std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

[[noreturn]] inline void value_error(std::string message) { throw json::ParseError(std::move(message)); }

[[noreturn]] inline void value_invalid_type(const json::Value& v, std::string_view expectation) {
    value_error(fmt::format("invalid type: {}, expected {}", json::describe_found(v), expectation));
}

template <class E>
std::string fixed_texts_expectation() {
    const auto& texts = FixedTexts<E>::texts;
    if (texts.size() == 1) return fmt::format("`{}`", texts[0].second);
    if (texts.size() == 2) return fmt::format("`{}` or `{}`", texts[0].second, texts[1].second);
    std::string list = "one of ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) list += ", ";
        list += fmt::format("`{}`", texts[i].second);
    }
    return list;
}

template <class E>
E fixed_text_lookup(std::string_view text, bool* ok) {
    for (const auto& [value, t] : FixedTexts<E>::texts) {
        if (t == text) {
            *ok = true;
            return value;
        }
    }
    *ok = false;
    return E{};
}

template <class E>
std::string_view fixed_text_of(E value) {
    for (const auto& [v, t] : FixedTexts<E>::texts) {
        if (v == value) return t;
    }
    return {};
}

// The expectation a value kind names when the JSON found is of the wrong type.
template <class T>
std::string expectation() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (is_integer_kind<T>) return std::string(integer_kind_name<T>());
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (is_optional<T>::value) return expectation<typename T::value_type>();
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (is_map<T>::value) return "a map";
    else if constexpr (IsRecord<T>) return struct_expectation(T::record_name);
    else if constexpr (std::is_enum_v<T>) return "a string";
    else return "a value";
}

template <class T>
bool integer_fits(const json::Number& n, T& out) {
    if (n.kind == json::Kind::U64) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(n.u);
        return true;
    }
    if (n.kind == json::Kind::I64) {
        if constexpr (std::is_unsigned_v<T>) {
            return false;
        } else {
            if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
            out = static_cast<T>(n.i);
            return true;
        }
    }
    return false;
}

// A number as f64 or f32. Integers convert straight to the target width, so
// an f32 is rounded once, not through a double first.
// A double beyond the f32 range rounds to the largest f32 or, from half a
// step above it, to infinity (the cast alone would be undefined there).
inline float narrow_to_f32(double d) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::fabs(d) <= kMax || std::isnan(d)) return static_cast<float>(d);
    constexpr double kHalfStepAbove = 0x1.ffffffp127;
    float big = std::fabs(d) >= kHalfStepAbove ? std::numeric_limits<float>::infinity()
                                               : std::numeric_limits<float>::max();
    return std::signbit(d) ? -big : big;
}

template <class T>
T float_from(const json::Number& n) {
    switch (n.kind) {
        case json::Kind::U64: return static_cast<T>(n.u);
        case json::Kind::I64: return static_cast<T>(n.i);
        default:
            if constexpr (std::is_same_v<T, float>) {
                return narrow_to_f32(n.d);
            } else {
                return n.d;
            }
    }
}

template <class T>
T float_from(const json::Value& v) {
    json::Number n;
    n.kind = v.kind();
    switch (v.kind()) {
        case json::Kind::U64: n.u = v.as_u64(); break;
        case json::Kind::I64: n.i = v.as_i64(); break;
        default: n.d = v.as_f64(); break;
    }
    return float_from<T>(n);
}

// ---- reading from bytes or text -------------------------------------------

// The elements of the sequences being read on this thread, of one type.
template <class E>
using Gathered = document_arena::KeptRoom<E>;

template <class E>
Gathered<E>& gathered_elements() {
    static thread_local Gathered<E> elements;
    return elements;
}

// Drops what a sequence gathered when its reading ends, read or failed; the
// room is kept for the next sequence unless it grew beyond a few megabytes.
template <class E>
struct GatheredSince {
    GatheredSince(Gathered<E>& gathered, std::size_t since) : elements(gathered), base(since) {}
    GatheredSince(const GatheredSince&) = delete;
    GatheredSince& operator=(const GatheredSince&) = delete;
    ~GatheredSince() {
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(base), elements.end());
        if (base == 0) document_arena::free_if_grown(elements);
    }
    Gathered<E>& elements;
    const std::size_t base;
};

template <class T>
void read_kind(json::Reader& r, T& out) {
    int c = r.peek();
    if constexpr (std::is_same_v<T, std::string>) {
        if (c != '"') r.fail_invalid_type("a string");
        r.string_into(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (c != 't' && c != 'f') r.fail_invalid_type("a boolean");
        out = r.boolean();
    } else if constexpr (is_integer_kind<T>) {
        if (c != '-' && (c < '0' || c > '9')) r.fail_invalid_type(integer_kind_name<T>());
        json::Number n = r.number();
        if (!integer_fits(n, out)) r.fail_number_kind(n, integer_kind_name<T>());
    } else if constexpr (std::is_floating_point_v<T>) {
        if (c != '-' && (c < '0' || c > '9')) r.fail_invalid_type(expectation<T>());
        out = float_from<T>(r.number());
    } else if constexpr (is_optional<T>::value) {
        if (c == 'n') {
            r.null();
            out.reset();
        } else {
            read_kind(r, out.emplace());
        }
    } else if constexpr (is_vector<T>::value) {
        if (c != '[') r.fail_invalid_type("a sequence");
        r.enter();
        out.clear();
        // Gathered on the thread's stack for the element type, then moved
        // into one allocation of the right size (instead of growing `out`
        // one doubling at a time). Each element is read on its own first: an
        // element may hold a sequence of its own type, which grows the same
        // stack.
        using E = typename T::value_type;
        Gathered<E>& gathered = gathered_elements<E>();
        const GatheredSince<E> since{gathered, gathered.size()};
        for (bool first = true; r.next_element(first); first = false) {
            E element{};
            read_kind(r, element);
            gathered.push_back(std::move(element));
        }
        r.leave();
        out.assign(std::make_move_iterator(gathered.begin() + static_cast<std::ptrdiff_t>(since.base)),
                   std::make_move_iterator(gathered.end()));
    } else if constexpr (is_map<T>::value) {
        if (c != '{') r.fail_invalid_type("a map");
        r.enter();
        out.clear();
        std::string_view k;
        for (bool first = true; r.next_key(first, k); first = false) {
            std::string key(k);
            r.colon();
            read_kind(r, out[std::move(key)]);
        }
        r.leave();
    } else if constexpr (std::is_same_v<T, json::Value>) {
        out = r.value();
    } else if constexpr (std::is_same_v<T, CheckedValue>) {
        r.check_value();
    } else if constexpr (IsRecord<T>) {
        detail::read<T>(r, out);
    } else if constexpr (std::is_enum_v<T>) {
        if (c != '"') r.fail_invalid_type("a string");
        std::string_view text = r.string();
        bool ok;
        out = fixed_text_lookup<T>(text, &ok);
        if (!ok) r.fail_at_last(fmt::format("unknown variant `{}`, expected {}", text, fixed_texts_expectation<T>()));
    } else {
        static_assert(sizeof(T) == 0, "no JSON kind for this member type");
    }
}

// ---- reading from a parsed value ------------------------------------------

template <class T>
void kind_from_value(const json::Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) value_invalid_type(v, "a string");
        out = v.as_string();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_bool()) value_invalid_type(v, "a boolean");
        out = v.as_bool();
    } else if constexpr (is_integer_kind<T>) {
        json::Number n;
        if (v.kind() == json::Kind::U64) {
            n.kind = json::Kind::U64;
            n.u = v.as_u64();
        } else if (v.kind() == json::Kind::I64) {
            n.kind = json::Kind::I64;
            n.i = v.as_i64();
        } else {
            value_invalid_type(v, integer_kind_name<T>());
        }
        if (!integer_fits(n, out)) {
            value_error(fmt::format("invalid value: {}, expected {}", json::describe_found(v), integer_kind_name<T>()));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) value_invalid_type(v, expectation<T>());
        out = float_from<T>(v);
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) {
            out.reset();
        } else {
            kind_from_value(v, out.emplace());
        }
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array()) value_invalid_type(v, "a sequence");
        out.clear();
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) kind_from_value(e, out.emplace_back());
    } else if constexpr (is_map<T>::value) {
        if (!v.is_object()) value_invalid_type(v, "a map");
        out.clear();
        for (const auto& [k, e] : v.as_object()) kind_from_value(e, out[k]);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        // The value is not const where TakeValues is open (record.h).
        if (t_take_values) {
            out = std::move(const_cast<json::Value&>(v));
        } else {
            out = v;
        }
    } else if constexpr (IsRecord<T>) {
        detail::read_value<T>(v, out);
    } else if constexpr (std::is_enum_v<T>) {
        if (!v.is_string()) value_invalid_type(v, "a string");
        bool ok;
        out = fixed_text_lookup<T>(v.as_string(), &ok);
        if (!ok) value_error(fmt::format("unknown variant `{}`, expected {}", v.as_string(), fixed_texts_expectation<T>()));
    } else {
        static_assert(sizeof(T) == 0, "no JSON kind for this member type");
    }
}

// ---- writing --------------------------------------------------------------

template <class T>
void write_kind(json::Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (is_integer_kind<T>) {
        if constexpr (std::is_unsigned_v<T>) {
            w.u64(v);
        } else {
            w.i64(v);
        }
    } else if constexpr (std::is_same_v<T, float>) {
        w.f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
        w.f64(v);
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            write_kind(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (const auto& e : v) write_kind(w, e);
        w.end_array();
    } else if constexpr (is_map<T>::value) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_kind(w, e);
        }
        w.end_object();
    } else if constexpr (std::is_same_v<T, json::Value>) {
        w.value(v);
    } else if constexpr (IsRecord<T>) {
        detail::write<T>(w, v);
    } else if constexpr (std::is_enum_v<T>) {
        w.string(fixed_text_of(v));
    } else {
        static_assert(sizeof(T) == 0, "no JSON kind for this member type");
    }
}

template <class T>
json::Value kind_to_value(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return json::Value(v);
    } else if constexpr (is_integer_kind<T>) {
        if constexpr (std::is_unsigned_v<T>) {
            return json::Value(static_cast<unsigned long long>(v));
        } else {
            return json::Value(static_cast<long long>(v));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        // As the writers write it: not finite is null.
        return std::isfinite(v) ? json::Value(v) : json::Value();
    } else if constexpr (std::is_same_v<T, float>) {
        // The double that the f32's shortest text reads back as, so that the
        // value writes the same digits as the record's own writer.
        if (!std::isfinite(v)) return json::Value();
        std::string text;
        json::append_float(text, v);
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        return json::Value(d);
    } else if constexpr (is_optional<T>::value) {
        return v ? kind_to_value(*v) : json::Value();
    } else if constexpr (is_vector<T>::value) {
        json::Array a;
        a.reserve(v.size());
        for (const auto& e : v) a.push_back(kind_to_value(e));
        return json::Value(std::move(a));
    } else if constexpr (is_map<T>::value) {
        json::Object o;
        for (const auto& [k, e] : v) o.emplace(k, kind_to_value(e));
        return json::Value(std::move(o));
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return v;
    } else if constexpr (IsRecord<T>) {
        return detail::make_value<T>(v);
    } else if constexpr (std::is_enum_v<T>) {
        return json::Value(std::string(fixed_text_of(v)));
    } else {
        static_assert(sizeof(T) == 0, "no JSON kind for this member type");
    }
}

// ---- one record -----------------------------------------------------------

template <class R>
constexpr bool keeps_unknown() {
    return requires { RecordDef<R>::extra; };
}

template <class R>
constexpr bool has_array_form() {
    if constexpr (keeps_unknown<R>()) {
        return false;
    } else if constexpr (requires { RecordDef<R>::array_form; }) {
        return RecordDef<R>::array_form;
    } else {
        return true;
    }
}

// A record written as an array of its members, in their order, instead of
// an object (an answer that pairs a few values).
template <class R>
constexpr bool written_as_array() {
    if constexpr (requires { RecordDef<R>::written_as_array; }) {
        static_assert(!keeps_unknown<R>(), "a record written as an array has no keys to keep");
        return RecordDef<R>::written_as_array;
    } else {
        return false;
    }
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(RecordDef<R>::fields())>>;
}

template <class R, class F>
void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordDef<R>::fields());
}

// Calls f(field) for the field with the given index; returns false if none.
template <class R, class F>
bool with_field(std::size_t index, F&& f) {
    return std::apply(
        [&](const auto&... field) {
            std::size_t i = 0;
            bool found = false;
            ((found = found || (i++ == index && (f(field), true))), ...);
            return found;
        },
        RecordDef<R>::fields());
}

// The index of the declared key, or field_count when the key is unknown.
// `likely` is tried first: keys mostly come in their declared order, as they
// are written, so the key after the last one read is usually the next one.
template <class R>
std::size_t field_index(std::string_view key, std::size_t likely = 0) {
    static const auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
        const auto& fields = RecordDef<R>::fields();
        return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).key...};
    }(std::make_index_sequence<field_count<R>()>{});
    if (likely < keys.size() && keys[likely] == key) return likely;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return keys.size();
}

template <class Fld>
bool may_be_left_off(const Fld& field) {
    return field.presence == Presence::Defaulted || field.presence == Presence::OptionalDefaulted;
}

// Settles a key that the object did not hold: its default or none; returns
// false for a required key.
template <class R, class Fld>
bool settle_absent(R& record, const Fld& field) {
    using T = typename Fld::value_type;
    switch (field.presence) {
        case Presence::Required: return false;
        case Presence::Optional:
            if constexpr (is_optional<T>::value) {
                (record.*field.member).reset();
            } else {
                record.*field.member = T{};
            }
            return true;
        default: record.*field.member = field.default_value; return true;
    }
}

template <class R>
std::string short_array_message(std::size_t position) {
    constexpr std::size_t m = field_count<R>();
    return fmt::format("invalid length {}, expected struct {} with {} element{}", position, R::record_name, m,
                       m == 1 ? "" : "s");
}

template <class Fld>
bool omitted(const Fld& field, const typename Fld::value_type& v) {
    using T = typename Fld::value_type;
    switch (field.omit) {
        case Omit::Never: return false;
        case Omit::WhenNone:
            if constexpr (is_optional<T>::value) {
                return !v.has_value();
            } else if constexpr (std::is_same_v<T, json::Value>) {
                return v.is_null();
            } else {
                return false;
            }
        case Omit::WhenEmpty:
            if constexpr (requires { v.empty(); }) {
                return v.empty();
            } else if constexpr (is_optional<T>::value) {
                if constexpr (requires { v->empty(); }) {
                    return !v.has_value() || v->empty();
                } else {
                    return !v.has_value();
                }
            } else {
                return false;
            }
        case Omit::WhenFalse:
            if constexpr (std::is_same_v<T, bool>) {
                return !v;
            } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
                return !v.value_or(false);
            } else {
                return false;
            }
        case Omit::When: return field.omit_if(v);
    }
    return false;
}

template <class Fld>
void read_field(json::Reader& r, typename Fld::record_type& record, const Fld& field) {
    read_kind(r, record.*field.member);
}

template <class Fld>
void field_from_value(const json::Value& v, typename Fld::record_type& record, const Fld& field) {
    kind_from_value(v, record.*field.member);
}

template <class R>
void read_object(json::Reader& r, R& record) {
    constexpr std::size_t n = field_count<R>();
    static_assert(n <= 64, "a record has at most 64 keys");
    std::uint64_t seen = 0;
    if constexpr (keeps_unknown<R>()) (record.*RecordDef<R>::extra).clear();
    r.enter();
    std::string_view key;
    std::size_t next_index = 0;
    for (bool first = true; r.next_key(first, key); first = false) {
        std::size_t index = field_index<R>(key, next_index);
        next_index = index + 1;
        if (index < n) {
            if (seen & (std::uint64_t{1} << index)) r.fail_at_last(fmt::format("duplicate field `{}`", key));
            seen |= std::uint64_t{1} << index;
            r.colon();
            with_field<R>(index, [&](const auto& field) { read_field(r, record, field); });
        } else if constexpr (keeps_unknown<R>()) {
            std::string unknown(key);
            r.colon();
            (record.*RecordDef<R>::extra).insert_or_assign(std::move(unknown), r.value());
        } else {
            r.colon();
            r.skip_value();
        }
    }
    std::size_t index = 0;
    for_each_field<R>([&](const auto& field) {
        if (!(seen & (std::uint64_t{1} << index)) && !settle_absent(record, field)) {
            r.fail_at_last(fmt::format("missing field `{}`", field.key));
        }
        ++index;
    });
    r.leave();
}

template <class R>
void read_array(json::Reader& r, R& record) {
    r.enter();
    bool ended = false;
    std::size_t index = 0;
    for_each_field<R>([&](const auto& field) {
        if (!ended && r.next_element(index == 0)) {
            read_field(r, record, field);
        } else {
            ended = true;
            if (!may_be_left_off(field)) r.fail_at_last(short_array_message<R>(index));
            settle_absent(record, field);
        }
        ++index;
    });
    if (ended) {
        r.leave();
    } else {
        r.end_record_array();
    }
}

template <class R>
void read(json::Reader& r, R& record) {
    int c = r.peek();
    if (c == '{') {
        read_object(r, record);
    } else if (c == '[' && has_array_form<R>()) {
        if constexpr (has_array_form<R>()) read_array(r, record);
    } else {
        r.fail_invalid_type(struct_expectation(R::record_name));
    }
}

template <class R>
void read_value(const json::Value& v, R& record) {
    constexpr std::size_t n = field_count<R>();
    if (v.is_object()) {
        std::uint64_t seen = 0;
        if constexpr (keeps_unknown<R>()) (record.*RecordDef<R>::extra).clear();
        for (const auto& entry : v.as_object()) {
            // Named apart: lambdas may not capture structured bindings in clang 14.
            const std::string& key = entry.first;
            const json::Value& member = entry.second;
            std::size_t index = field_index<R>(key);
            if (index < n) {
                seen |= std::uint64_t{1} << index;
                with_field<R>(index, [&](const auto& field) { field_from_value(member, record, field); });
            } else if constexpr (keeps_unknown<R>()) {
                (record.*RecordDef<R>::extra).insert_or_assign(key, member);
            }
        }
        std::size_t index = 0;
        for_each_field<R>([&](const auto& field) {
            if (!(seen & (std::uint64_t{1} << index)) && !settle_absent(record, field)) {
                value_error(fmt::format("missing field `{}`", field.key));
            }
            ++index;
        });
        return;
    }
    if constexpr (has_array_form<R>()) {
        if (v.is_array()) {
            const auto& items = v.as_array();
            std::size_t index = 0;
            for_each_field<R>([&](const auto& field) {
                if (index < items.size()) {
                    field_from_value(items[index], record, field);
                } else {
                    if (!may_be_left_off(field)) value_error(short_array_message<R>(index));
                    settle_absent(record, field);
                }
                ++index;
            });
            if (items.size() > n) {
                value_error(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
            }
            return;
        }
    }
    value_invalid_type(v, struct_expectation(R::record_name));
}

template <class R>
void write(json::Writer& w, const R& record) {
    if constexpr (written_as_array<R>()) {
        // Every member has its place: none is left out.
        w.begin_array();
        for_each_field<R>([&](const auto& field) { write_kind(w, record.*field.member); });
        w.end_array();
        return;
    }
    w.begin_object();
    for_each_field<R>([&](const auto& field) {
        const auto& v = record.*field.member;
        if (omitted(field, v)) return;
        w.key(field.key);
        write_kind(w, v);
    });
    if constexpr (keeps_unknown<R>()) {
        for (const auto& [k, v] : record.*RecordDef<R>::extra) {
            w.key(k);
            w.value(v);
        }
    }
    w.end_object();
}

template <class R>
json::Value make_value(const R& record) {
    if constexpr (written_as_array<R>()) {
        json::Array a;
        for_each_field<R>([&](const auto& field) { a.push_back(kind_to_value(record.*field.member)); });
        return json::Value(std::move(a));
    }
    json::Object o;
    for_each_field<R>([&](const auto& field) {
        const auto& v = record.*field.member;
        if (omitted(field, v)) return;
        o.insert_or_assign(std::string(field.key), kind_to_value(v));
    });
    if constexpr (keeps_unknown<R>()) {
        for (const auto& [k, v] : record.*RecordDef<R>::extra) o.emplace(k, v);
    }
    return json::Value(std::move(o));
}

// ---- the description ------------------------------------------------------

// A value of the kind in compact JSON, as the writer writes it.
template <class T>
std::string compact_kind_text(const T& value) {
    std::string out;
    json::Writer w(out, false, json::Writer::buffered);
    write_kind(w, value);
    w.finish();
    return out;
}

// The value an absent member reads as (settle_absent), in compact JSON.
template <class Fld>
std::string absent_value_text(const Fld& field) {
    using T = typename Fld::value_type;
    switch (field.presence) {
        case Presence::Required: return {};
        case Presence::Optional: return compact_kind_text(T{});
        default: return compact_kind_text(field.default_value);
    }
}

inline std::string_view omit_rule_text(Omit omit) {
    switch (omit) {
        case Omit::Never: return {};
        case Omit::WhenNone: return "none";
        case Omit::WhenEmpty: return "empty";
        case Omit::WhenFalse: return "false";
        case Omit::When: return "a rule of its own";
    }
    return {};
}

}  // namespace detail

template <class R>
const RecordInfo& record_info() {
    static const RecordInfo info = [] {
        RecordInfo out;
        out.name = R::record_name;
        out.keeps_unknown_keys = detail::keeps_unknown<R>();
        out.reads_array_form = detail::has_array_form<R>();
        out.written_as_array = detail::written_as_array<R>();
        detail::for_each_field<R>([&](const auto& field) {
            using T = typename std::decay_t<decltype(field)>::value_type;
            MemberInfo member;
            member.key = field.key;
            member.kind = kind_name<T>();
            member.presence = field.presence;
            member.if_absent = detail::absent_value_text(field);
            member.left_out_when = out.written_as_array ? std::string_view() : detail::omit_rule_text(field.omit);
            add_named_records<T>(member.records);
            out.members.push_back(std::move(member));
            // An array may end before the members that may be left off, and
            // only there.
            if (!detail::may_be_left_off(field)) out.shortest_array = out.members.size();
        });
        return out;
    }();
    return info;
}

// ---- the public operations ------------------------------------------------
// Reading from bytes or text cuts the record's blocks from the thread's
// document arena (base/document_arena.h).

template <class R>
R from_bytes(std::string_view bytes) {
    const document_arena::Scope arena;
    R record{};
    json::Reader r(bytes, true);
    detail::read<R>(r, record);
    r.finish();
    return record;
}

template <class R>
R from_text(std::string_view text) {
    const document_arena::Scope arena;
    R record{};
    json::Reader r(text, false);
    detail::read<R>(r, record);
    r.finish();
    return record;
}

template <class R>
R from_value(const json::Value& value) {
    R record{};
    detail::read_value<R>(value, record);
    return record;
}

template <class R>
std::string to_pretty(const R& record) {
    std::string out;
    json::Writer w(out, true, json::Writer::buffered);
    detail::write<R>(w, record);
    w.finish();
    return out;
}

template <class R>
void append_compact(std::string& out, const R& record) {
    json::Writer w(out, false, json::Writer::buffered);
    detail::write<R>(w, record);
    w.finish();
}

template <class R>
std::string to_compact(const R& record) {
    std::string out;
    append_compact(out, record);
    return out;
}

template <class R>
json::Value to_value(const R& record) {
    return detail::make_value<R>(record);
}

// ---- documents that are not one record ------------------------------------
// A file or argument that is a bare list of records (or any other kind, such
// as std::vector<std::string>), read and written by the same rules as a
// record's members. Records wrap these in named functions of their own .cpp
// file. A list of records is written compactly with rec::append_compact_list
// (record.h); append_document_compact is for documents of other kinds.

template <class T>
T document_from_bytes(std::string_view bytes) {
    const document_arena::Scope arena;
    T out{};
    json::Reader r(bytes, true);
    detail::read_kind(r, out);
    r.finish();
    return out;
}

template <class T>
T document_from_value(const json::Value& value) {
    T out{};
    detail::kind_from_value(value, out);
    return out;
}

template <class T>
std::string document_to_pretty(const T& doc) {
    std::string out;
    json::Writer w(out, true, json::Writer::buffered);
    detail::write_kind(w, doc);
    w.finish();
    return out;
}

template <class T>
void append_document_compact(std::string& out, const T& doc) {
    json::Writer w(out, false, json::Writer::buffered);
    detail::write_kind(w, doc);
    w.finish();
}

}  // namespace orvik::rec

// In the record's .cpp file, after its RecordDef: compiles its operations.
#define ORVIK_RECORD_DEFINE(R)                                                   \
    template R orvik::rec::from_bytes<R>(std::string_view);                      \
    template R orvik::rec::from_text<R>(std::string_view);                       \
    template R orvik::rec::from_value<R>(const orvik::json::Value&);             \
    template std::string orvik::rec::to_pretty<R>(const R&);                     \
    template std::string orvik::rec::to_compact<R>(const R&);                    \
    template void orvik::rec::append_compact<R>(std::string&, const R&);         \
    template orvik::json::Value orvik::rec::to_value<R>(const R&);               \
    template void orvik::rec::detail::read<R>(orvik::json::Reader&, R&);         \
    template void orvik::rec::detail::read_value<R>(const orvik::json::Value&, R&); \
    template void orvik::rec::detail::write<R>(orvik::json::Writer&, const R&);  \
    template orvik::json::Value orvik::rec::detail::make_value<R>(const R&);     \
    template const orvik::rec::RecordInfo& orvik::rec::record_info<R>();
