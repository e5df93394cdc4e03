#pragma once
// Turning a command body's value into its answer: compact JSON for values
// (records by their writers, JSON values with sorted keys, texts, numbers,
// booleans, optional values as null or the value, lists as arrays, no value
// as null), or the bytes themselves for RawBytes.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dispatch/invoke.h"
#include "dispatch/kind_name.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/record.h"

namespace orvik::dispatch {

// A result that the front end receives as a byte buffer, not as JSON.
struct RawBytes {
    std::string bytes;
};

// A value of kind T already written as its compact JSON, by a command that
// writes a large answer piece by piece instead of holding every piece as a
// value first. It is answered as it stands, and described as T is.
template <class T>
struct CompactJson {
    std::string text;
};

}  // namespace orvik::dispatch

namespace orvik::rec {
// Described as the kind it holds.
template <class T>
struct DescribedAs<dispatch::CompactJson<T>> {
    using type = T;
};
}  // namespace orvik::rec

namespace orvik::dispatch {

namespace detail {
template <class T>
struct is_compact_json : std::false_type {};
template <class T>
struct is_compact_json<CompactJson<T>> : std::true_type {};
}  // namespace detail

template <class T>
void append_result(std::string& out, const T& value);

template <class T>
void append_result(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, json::Value>) {
        json::append_compact(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        json::append_quoted(out, std::string_view(value));
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_same_v<T, double>) {
        json::append_double(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        json::append_float(out, value);
    } else if constexpr (detail::is_optional<T>::value) {
        if (value) {
            append_result(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : value) {
            if (!first) out += ',';
            first = false;
            append_result(out, e);
        }
        out += ']';
    } else if constexpr (detail::Record<T>) {
        rec::append_compact(out, value);
    } else {
        static_assert(sizeof(T) == 0, "no answer form for this result type");
    }
}

// The answer for a body's value.
template <class T>
Answer make_answer(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, RawBytes>) {
        return Answer::raw(std::move(value.bytes));
    } else if constexpr (detail::is_compact_json<V>::value) {
        return Answer::json(std::move(value.text));
    } else {
        std::string out;
        append_result(out, value);
        return Answer::json(std::move(out));
    }
}

inline Answer null_answer() { return Answer::json("null"); }

// What a body's value answers, as the command reference names it: "null" for
// no value, "raw bytes" for RawBytes, else the value's kind (kind_name.h).
template <class T>
std::string answer_kind_name() {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_void_v<V>) return "null";
    else if constexpr (std::is_same_v<V, RawBytes>) return "raw bytes";
    else return kind_name<V>();
}

// The records that a body's value names, for the reference to describe.
template <class T>
std::vector<rec::RecordInfoOf> answer_records() {
    std::vector<rec::RecordInfoOf> records;
    if constexpr (!std::is_void_v<T>) rec::add_named_records<T>(records);
    return records;
}

}  // namespace orvik::dispatch
