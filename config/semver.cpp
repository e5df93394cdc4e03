/*
 * Parses, prints and orders semantic versions. parse_semver cuts the text from the back, first the
 * build part, then the pre-release, and finally requires three numbers; any malformed piece yields
 * nothing. compare_semver relies on the form the parser enforces, above all on numeric pre-release
 * identifiers having no leading zeros.
 */
#include "config/semver.h"

#include <charconv>
#include <vector>

namespace orvik::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty string, so callers must rule that out themselves.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Accepts "0" but not "01", and returns nothing for a value that does not fit in 64 bits.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept, so "1..2" gives three parts and "" gives one empty part; that is how
// callers notice stray dots. The parts are views into the argument, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of the
// pre-release part without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (auto part : split_dots(s)) {
        if (part.empty()) return false;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
        }
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part goes first because it may contain "-": in "1.0.0+a-b" the dash must not start
    // a pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = build;
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        const auto pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre = pre;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto major = numeric_part(core[0]);
    const auto minor = numeric_part(core[1]);
    const auto patch = numeric_part(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// The build part is ignored, so versions that differ only there compare as equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // With equal numbers, a version without a pre-release is the larger: true orders above false,
    // so 1.0.0 follows 1.0.0-rc.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    const auto pa = split_dots(a.pre);
    const auto pb = split_dots(b.pre);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const bool na = all_digits(pa[i]);
        const bool nb = all_digits(pb[i]);
        // Nothing is converted, so digit runs of any length work: "9" is below "10" because it is
        // shorter.
        if (na && nb) {
            // Equal-length digit runs compare as numbers; a longer one is larger.
            if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
            if (auto c = pa[i] <=> pb[i]; c != 0) return c;
        } else if (na != nb) {
            // A numeric identifier ranks below one with letters or dashes.
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pa[i] <=> pb[i]; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list wins: "alpha" comes before "alpha.1".
    return pa.size() <=> pb.size();
}

}  // namespace orvik::config
