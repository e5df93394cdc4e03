#pragma once
// Semantic versions ("1.0.4", "2.1.0-beta.2+build.7"): the package's own
// version and the versions that the update service offers.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers joined with ".", empty when none
    std::string build;  // build metadata, empty when none; ignored in comparisons

    std::string to_string() const;
};

// Nothing when the text is not a semantic version (no leading "v", no
// leading zeros, no empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a version without pre-release above one
// with it, then pre-release identifiers one by one (numeric below
// alphanumeric, numeric compared as numbers). Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace orvik::config
