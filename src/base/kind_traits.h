#pragma once
// Which of the generic value kinds a type is: an optional value, a list, a
// map of text to values, or a record (a struct with a field table). The record mechanism and the command arguments and
// answers read values of the same kinds and tell them apart with these.
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace orvik::kinds {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_text_map : std::false_type {};
template <class T, class C, class A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

// A record names itself: `static constexpr std::string_view record_name`.
template <class T>
concept Record = requires { T::record_name; };

}  // namespace orvik::kinds
