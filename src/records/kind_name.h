#pragma once
// The readable name of a value kind, as command arguments, answers and the
// members of records are described to the front end (the command reference,
// docs/commands.md):
//
//   kind_name<std::vector<std::optional<std::string>>>() == "list of (text or null)"
//
// text, boolean, u8 … u64 and i8 … i64 (integers of that width), f32 and f64
// (numbers), "JSON value" (any value, null included), a record's own name,
// "list of X", "map of text to X", "X or null" and, for an enum of fixed
// texts, "text, `a` or `b`".
//
// add_named_records<T>(out) adds the records that the kind names, so that
// the reference describes each of them once.
#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/kind_traits.h"
#include "base/text_choices.h"
#include "records/record_info.h"

namespace orvik::json {
class Value;
}  // namespace orvik::json

namespace orvik::rec {

// "u8", "u16", "u32", "u64" or "i8" … "i64": the integer's sign and width.
template <std::integral T>
constexpr std::string_view integer_kind_name() {
    if constexpr (std::is_unsigned_v<T>) {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    } else {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    }
}

// One of fixed texts: specialise for an enum with
//     static constexpr std::array<std::pair<E, std::string_view>, N> texts{…};
template <class E>
struct FixedTexts;

// A kind written in the form of another (a value already written as that
// kind's JSON, for instance): specialise with `using type = …;`.
template <class T>
struct DescribedAs;

template <class T>
std::string kind_name();

namespace detail {
// The name of an element kind inside "list of" or "map of text to": an
// optional element in parentheses, so that "or null" stays with it.
template <class T>
std::string element_kind_name() {
    if constexpr (kinds::is_optional<T>::value) return "(" + kind_name<T>() + ")";
    else return kind_name<T>();
}

template <class E>
std::string fixed_texts_choices() {
    std::array<std::string_view, FixedTexts<E>::texts.size()> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = FixedTexts<E>::texts[i].second;
    return quoted_choices(texts);
}
}  // namespace detail

template <class T>
std::string kind_name() {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, json::Value>) {
        return "JSON value";
    } else if constexpr (std::is_same_v<V, bool>) {
        return "boolean";
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return "text";
    } else if constexpr (std::is_integral_v<V>) {
        return std::string(integer_kind_name<V>());
    } else if constexpr (std::is_same_v<V, float>) {
        return "f32";
    } else if constexpr (std::is_same_v<V, double>) {
        return "f64";
    } else if constexpr (kinds::is_optional<V>::value) {
        return kind_name<typename V::value_type>() + " or null";
    } else if constexpr (kinds::is_vector<V>::value) {
        return "list of " + detail::element_kind_name<typename V::value_type>();
    } else if constexpr (kinds::is_text_map<V>::value) {
        return "map of text to " + detail::element_kind_name<typename V::mapped_type>();
    } else if constexpr (kinds::Record<V>) {
        return std::string(V::record_name);
    } else if constexpr (std::is_enum_v<V>) {
        return "text, " + detail::fixed_texts_choices<V>();
    } else if constexpr (requires { typename DescribedAs<V>::type; }) {
        return kind_name<typename DescribedAs<V>::type>();
    } else {
        static_assert(sizeof(V) == 0, "no kind name for this type");
    }
}

template <class T>
void add_named_records(std::vector<RecordInfoOf>& out) {
    using V = std::remove_cvref_t<T>;
    if constexpr (kinds::is_optional<V>::value || kinds::is_vector<V>::value) {
        add_named_records<typename V::value_type>(out);
    } else if constexpr (kinds::is_text_map<V>::value) {
        add_named_records<typename V::mapped_type>(out);
    } else if constexpr (kinds::Record<V>) {
        out.push_back(&record_info<V>);
    } else if constexpr (requires { typename DescribedAs<V>::type; }) {
        add_named_records<typename DescribedAs<V>::type>(out);
    }
}

}  // namespace orvik::rec
