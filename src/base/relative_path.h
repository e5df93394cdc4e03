#pragma once
// Paths that a book's files give relative to the book folder (a cover, an
// image) and that the program follows only while they stay inside it.
#include <string_view>

namespace orvik {

//! True unless the path is empty, rooted ("/" or "\"), names a drive (an ASCII letter and ":", as in "C:"),
//! holds a NUL or has a ".." component between "/" or "\" separators.
//! relative_path_stays_inside("images/a.png") is true; "../b.png" is false.
bool relative_path_stays_inside(std::string_view path);

//! True when no "/"-separated component of the path is empty or ".": the
//! path names a file, and no other spelling of it ("a/./b", "a//b", "a/").
//! every_component_named("scenes/s1.json") is true; "scenes/" is false.
bool every_component_named(std::string_view path);

}  // namespace orvik
