#include "base/names.h"

#include <algorithm>
#include <iterator>

#include "base/error.h"
#include "base/text.h"

namespace orvik {

namespace {

struct NameRuleTable {
    NameRule rule;
    std::string_view refusal;
    bool refuse_empty;
    bool refuse_dot_names;  // the names "." and ".."
    bool refuse_dot_dot_anywhere;
    bool refuse_leading_dot;
    std::string_view refused_characters;  // any of them refuses the name
    // When set, only ASCII letters, digits and `allowed_punctuation` pass.
    bool ascii_alphanumeric_only;
    std::string_view allowed_punctuation;
};

constexpr std::string_view kInvalidProjectPath = "Invalid project path";

// One row per rule, in the order of the enumeration.
constexpr NameRuleTable kTables[] = {
    // rule, refusal, empty, "."/"..", ".." inside, leading ".", refused, alphanumeric only, punctuation
    {NameRule::BookFolder, kInvalidProjectPath, true, true, false, false, "/\\:", false, ""},
    {NameRule::BookFolderColonAllowed, kInvalidProjectPath, true, true, false, false, "/\\", false, ""},
    {NameRule::CopiedBookFolder, "Invalid book folder", true, true, false, false, "/\\:", false, ""},
    {NameRule::RecordId, kInvalidProjectPath, true, true, false, false, "/\\:", false, ""},
    {NameRule::SceneId, "Invalid scene id", true, false, false, false, "", true, "-_"},
    {NameRule::SeriesId, kInvalidProjectPath, true, false, false, false, "", true, "-_"},
    {NameRule::ExchangeId, kInvalidProjectPath, true, false, false, false, "", true, "-"},
    {NameRule::FontFile, "That font file name isn't allowed.", true, false, false, true, "", true,
     "-._"},
    {NameRule::TrashEntry, "Invalid trash entry", true, true, false, false, "/\\", false, ""},
    {NameRule::ImageExtension, kInvalidProjectPath, false, false, false, false, "/\\:", false, ""},
};

constexpr bool tables_in_order() {
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
        if (static_cast<std::size_t>(kTables[i].rule) != i) return false;
    }
    return true;
}
static_assert(tables_in_order() &&
                  std::size(kTables) == static_cast<std::size_t>(NameRule::ImageExtension) + 1,
              "one row per NameRule, in declaration order");

const NameRuleTable& table_of(NameRule rule) { return kTables[static_cast<std::size_t>(rule)]; }

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool name_allowed(NameRule rule, std::string_view name) {
    const NameRuleTable& table = table_of(rule);
    if (name.find('\0') != std::string_view::npos) return false;
    if (table.refuse_empty && name.empty()) return false;
    if (table.refuse_dot_names && (name == "." || name == "..")) return false;
    if (table.refuse_dot_dot_anywhere && name.find("..") != std::string_view::npos) return false;
    if (table.refuse_leading_dot && name.starts_with('.')) return false;
    if (name.find_first_of(table.refused_characters) != std::string_view::npos) return false;
    if (table.ascii_alphanumeric_only) {
        for (const char c : name) {
            if (!is_ascii_alphanumeric(c) &&
                table.allowed_punctuation.find(c) == std::string_view::npos) {
                return false;
            }
        }
    }
    return true;
}

std::string_view refusal_text(NameRule rule) { return table_of(rule).refusal; }

void check_name(NameRule rule, std::string_view name) {
    if (!name_allowed(rule, name)) throw Error(std::string(refusal_text(rule)));
}

namespace {

// The names Windows keeps for devices: a file or folder is refused when the
// part of its name before the first dot, without the spaces at its end, is
// one of them in any case ("con", "Com1.txt", "NUL .x").
constexpr std::string_view kDeviceNames[] = {"CON", "PRN", "AUX", "NUL"};
constexpr std::string_view kNumberedDevices[] = {"COM", "LPT"};
constexpr std::string_view kSuperscriptDigits[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};  // ¹ ² ³

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool is_device_name(std::string_view base) {
    for (const std::string_view device : kDeviceNames) {
        if (equals_ascii_ignoring_case(base, device)) return true;
    }
    for (const std::string_view device : kNumberedDevices) {
        if (base.size() < device.size() || !equals_ascii_ignoring_case(base.substr(0, device.size()), device)) {
            continue;
        }
        const std::string_view number = base.substr(device.size());
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        for (const std::string_view digit : kSuperscriptDigits) {
            if (number == digit) return true;
        }
    }
    return false;
}

// Makes a trimmed stem one that every file system takes as a name, also with
// an ending after it: the dots of a run of dots and spaces at its end become
// "_" (Windows drops them, and its drivers refuse such names), and a device
// name gets a "_" after it.
std::string windows_safe_stem(std::string stem) {
    std::size_t end = stem.size();
    while (end > 0 && (stem[end - 1] == '.' || stem[end - 1] == ' ')) {
        --end;
        if (stem[end] == '.') stem[end] = '_';
    }
    std::size_t base = std::min(stem.find('.'), stem.size());
    while (base > 0 && stem[base - 1] == ' ') --base;
    if (is_device_name(std::string_view(stem).substr(0, base))) stem.insert(base, "_");
    return stem;
}

}  // namespace

void sanitize_folder_name(std::string_view title, std::string& out) {
    static constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    out.reserve(out.size() + title.size());
    for (const char c : title) {
        // Control characters (tab, line break) are refused by Windows file
        // systems as the nine are; NUL would cut the path short.
        const bool forbidden = static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
        out += forbidden ? '_' : c;
    }
}

std::string project_folder_stem(std::string_view title) {
    // Blanks at the ends go before the replacement, so that a title's
    // leading or trailing tab or line break vanishes rather than becoming "_".
    std::string sanitized;
    sanitize_folder_name(trim_white_space(title), sanitized);
    const std::string_view trimmed = trim_white_space(sanitized);
    if (trimmed.empty()) return "Untitled Book";
    return windows_safe_stem(std::string(trimmed));
}

std::string fitted_folder_stem(std::string_view title, std::size_t ending_bytes) {
    std::string stem = project_folder_stem(title);
    const std::size_t room = ending_bytes < kMaxFileNameBytes ? kMaxFileNameBytes - ending_bytes : 0;
    if (stem.size() <= room) return stem;
    std::size_t cut = room;
    // Never inside a character: back over its continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    const std::string_view trimmed = trim_white_space(std::string_view(stem).substr(0, cut));
    // The cut may leave a dot at the end again.
    return windows_safe_stem(std::string(trimmed));
}

std::string standalone_name(std::string stem) {
    if (stem == "." || stem == "..") stem.replace(0, stem.size(), stem.size(), '_');
    return stem;
}

}  // namespace orvik
