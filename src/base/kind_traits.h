#pragma once
// Which of the generic value kinds a type is: an optional value, a list, or a
// map of text to values. The record mechanism and the command arguments and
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

}  // namespace orvik::kinds
