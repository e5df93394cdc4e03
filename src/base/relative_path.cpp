/*
 * Judges paths by their text alone, without asking the file system. One check splits at both kinds
 * of slash and looks for a way out of the folder; the other splits at "/" only and refuses empty
 * and "." components, but lets ".." pass.
 */
#include "base/relative_path.h"

namespace orvik {

bool relative_path_stays_inside(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    if (path.front() == '/' || path.front() == '\\') return false;
    const auto drive_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (path.size() >= 2 && path[1] == ':' && drive_letter(path[0])) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        // Only a whole component counts: "a/..b" passes, "a/.." does not.
        if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool every_component_named(std::string_view path) {
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component.empty() || component == ".") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace orvik
