#pragma once
// The readable name of a value kind, as command arguments and answers are
// described to the front end (the command reference, docs/commands.md):
//
//   kind_name<std::vector<std::optional<std::string>>>() == "list of (text or null)"
//
// text, boolean, u8 … u64 and i8 … i64 (integers of that width), f32 and f64
// (numbers), "JSON value" (any value, null included), a record's own name,
// "list of X", "map of text to X" and "X or null".
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/kind_traits.h"
#include "json/value.h"

namespace orvik::dispatch {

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

// Which kind of type T is, for the argument readers and the answer writers
// as well.
namespace detail {
using kinds::is_optional;
using kinds::is_text_map;
using kinds::is_vector;
using kinds::Record;
}  // namespace detail

// The name of a kind that has an answer form of its own (a specialisation of
// append_result, result.h): specialise this beside it with
//     static std::string name() { return "[BookManifest, text]"; }
template <class T>
struct KindName;

template <class T>
std::string kind_name();

namespace detail {
// The name of an element kind inside "list of" or "map of text to": an
// optional element in parentheses, so that "or null" stays with it.
template <class T>
std::string element_kind_name() {
    if constexpr (is_optional<T>::value) return "(" + kind_name<T>() + ")";
    else return kind_name<T>();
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
    } else if constexpr (detail::is_optional<V>::value) {
        return kind_name<typename V::value_type>() + " or null";
    } else if constexpr (detail::is_vector<V>::value) {
        return "list of " + detail::element_kind_name<typename V::value_type>();
    } else if constexpr (detail::is_text_map<V>::value) {
        return "map of text to " + detail::element_kind_name<typename V::mapped_type>();
    } else if constexpr (detail::Record<V>) {
        return std::string(V::record_name);
    } else if constexpr (requires { KindName<V>::name(); }) {
        return KindName<V>::name();
    } else {
        static_assert(sizeof(V) == 0, "no kind name for this type");
    }
}

}  // namespace orvik::dispatch
