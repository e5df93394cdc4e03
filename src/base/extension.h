#pragma once
// The extension of a file name, as every folder walk and file-type choice
// takes it: the text after the last "." of the name, provided that this "."
// is not the name's first character. So "a.json" has "json", "a.b.json" has
// "json", "a." has the empty extension, and "a", ".json", ".." and "" have
// none. Comparisons of the result are exact (case-sensitive) unless a caller
// lower-cases it with file_extension_lower.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

std::optional<std::string_view> file_extension(std::string_view file_name);
// A name given as text is a name, not a path (these two only pick the overload).
std::optional<std::string_view> file_extension(const std::string& file_name);
std::optional<std::string_view> file_extension(const char* file_name);

// The extension of the path's last component ("" or ".." as last component:
// none). The result views the path's own text.
std::optional<std::string_view> file_extension(const std::filesystem::path& path);

// The result would view a temporary that is gone after the call.
std::optional<std::string_view> file_extension(std::string&&) = delete;
std::optional<std::string_view> file_extension(std::filesystem::path&&) = delete;

// The extension fully lower-cased (to_lower). None when there is no
// extension or when it is not valid UTF-8.
std::optional<std::string> file_extension_lower(std::string_view file_name);
std::optional<std::string> file_extension_lower(const std::string& file_name);
std::optional<std::string> file_extension_lower(const char* file_name);
std::optional<std::string> file_extension_lower(const std::filesystem::path& path);

// The name without its extension and the "." before it; the whole name when
// it has none.
std::string_view file_stem(std::string_view file_name);

// True when the extension of the name is exactly `extension` (no dot).
bool has_extension(std::string_view file_name, std::string_view extension);

// The extension given with an uploaded picture made into the ending of a
// stored file name: every leading "." removed, the rest fully lower-cased.
// "PNG" and ".png" give "png"; "" and "..." give "".
std::string normalize_image_extension(std::string_view extension);

}  // namespace orvik
