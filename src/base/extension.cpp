/*
 * Cuts the extension, or the stem, out of a file name and can lower-case it. Everything rests on
 * the file_extension overload for string views: the other overloads turn their argument into a
 * view and pass it on, paths first being cut to their last component. The lower-casing overloads
 * send its result through lowered. Views returned here point into the caller's text, so that text
 * must outlive them.
 */
#include "base/extension.h"

#include "base/text.h"

namespace orvik {

namespace {

std::string_view last_component(const std::filesystem::path& path) {
    // On this platform a path's native text is its bytes; trailing
    // separators do not end the last component.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    // "/a/b.txt/" has become "/a/b.txt" here and gives "b.txt". A lone "/" keeps its separator and
    // gives an empty name, which has no extension.
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Bytes that are not valid UTF-8 give none here, although file_extension still returns them as
// they are.
std::optional<std::string> lowered(std::optional<std::string_view> extension) {
    if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
    return to_lower(*extension);
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view file_name) {
    // Without this test the second dot, at index 1, would count as the start of an empty
    // extension.
    if (file_name == "..") return std::nullopt;
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

std::optional<std::string_view> file_extension(const std::string& file_name) {
    return file_extension(std::string_view(file_name));
}

std::optional<std::string_view> file_extension(const char* file_name) {
    return file_extension(std::string_view(file_name));
}

std::optional<std::string_view> file_extension(const std::filesystem::path& path) {
    return file_extension(last_component(path));
}

std::optional<std::string> file_extension_lower(std::string_view file_name) {
    return lowered(file_extension(file_name));
}

std::optional<std::string> file_extension_lower(const std::string& file_name) {
    return file_extension_lower(std::string_view(file_name));
}

std::optional<std::string> file_extension_lower(const char* file_name) {
    return file_extension_lower(std::string_view(file_name));
}

std::optional<std::string> file_extension_lower(const std::filesystem::path& path) {
    return lowered(file_extension(path));
}

std::string_view file_stem(std::string_view file_name) {
    const auto extension = file_extension(file_name);
    if (!extension) return file_name;
    // The extra 1 is the dot: "a.b.json" has 8 - 4 - 1 = 3 characters left, "a.b".
    return file_name.substr(0, file_name.size() - extension->size() - 1);
}

bool has_extension(std::string_view file_name, std::string_view extension) {
    const auto actual = file_extension(file_name);
    // An empty `extension` matches "a." but not "a", which has none at all.
    return actual && *actual == extension;
}

std::string normalize_image_extension(std::string_view extension) {
    const std::size_t first = extension.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    return to_lower(extension.substr(first));
}

}  // namespace orvik
