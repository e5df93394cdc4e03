#include "base/names.h"

#include "base/error.h"
#include "base/text.h"

namespace orvik {

namespace {

struct NameRuleTable {
    std::string_view refusal;
    bool refuse_empty = false;
    bool refuse_dot_names = false;  // the names "." and ".."
    bool refuse_dot_dot_anywhere = false;
    bool refuse_leading_dot = false;
    std::string_view refused_characters;  // any of them refuses the name
    // When set, only ASCII letters, digits and `allowed_punctuation` pass.
    bool ascii_alphanumeric_only = false;
    std::string_view allowed_punctuation;
};

constexpr std::string_view kInvalidProjectPath = "Invalid project path";

const NameRuleTable& table_of(NameRule rule) {
    static const NameRuleTable kBookFolder{
        .refusal = kInvalidProjectPath,
        .refuse_empty = true,
        .refuse_dot_names = true,
        .refused_characters = "/\\:",
    };
    static const NameRuleTable kBookFolderNoDotDot{
        .refusal = kInvalidProjectPath,
        .refuse_empty = true,
        .refuse_dot_names = true,
        .refuse_dot_dot_anywhere = true,
        .refused_characters = "/\\:",
    };
    static const NameRuleTable kBookFolderNoDotDotColonAllowed{
        .refusal = kInvalidProjectPath,
        .refuse_empty = true,
        .refuse_dot_names = true,
        .refuse_dot_dot_anywhere = true,
        .refused_characters = "/\\",
    };
    static const NameRuleTable kRecordId = kBookFolder;
    static const NameRuleTable kSceneId{
        .refusal = "Invalid scene id",
        .refuse_empty = true,
        .ascii_alphanumeric_only = true,
        .allowed_punctuation = "-_",
    };
    static const NameRuleTable kSeriesId{
        .refusal = kInvalidProjectPath,
        .refuse_empty = true,
        .ascii_alphanumeric_only = true,
        .allowed_punctuation = "-_",
    };
    static const NameRuleTable kExchangeId{
        .refusal = kInvalidProjectPath,
        .refuse_empty = true,
        .ascii_alphanumeric_only = true,
        .allowed_punctuation = "-",
    };
    static const NameRuleTable kFontFile{
        .refusal = "That font file name isn't allowed.",
        .refuse_empty = true,
        .refuse_leading_dot = true,
        .ascii_alphanumeric_only = true,
        .allowed_punctuation = "-._",
    };
    static const NameRuleTable kTrashEntry{
        .refusal = "Invalid trash entry",
        .refuse_empty = true,
        .refuse_dot_names = true,
        .refuse_dot_dot_anywhere = true,
        .refused_characters = "/\\",
    };
    static const NameRuleTable kImageExtension{
        .refusal = kInvalidProjectPath,
        .refused_characters = "/\\:",
    };

    switch (rule) {
        case NameRule::BookFolder: return kBookFolder;
        case NameRule::BookFolderNoDotDot: return kBookFolderNoDotDot;
        case NameRule::BookFolderNoDotDotColonAllowed: return kBookFolderNoDotDotColonAllowed;
        case NameRule::RecordId: return kRecordId;
        case NameRule::SceneId: return kSceneId;
        case NameRule::SeriesId: return kSeriesId;
        case NameRule::ExchangeId: return kExchangeId;
        case NameRule::FontFile: return kFontFile;
        case NameRule::TrashEntry: return kTrashEntry;
        case NameRule::ImageExtension: return kImageExtension;
    }
    return kBookFolder;
}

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

void sanitize_folder_name(std::string_view title, std::string& out) {
    static constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    out.reserve(out.size() + title.size());
    for (const char c : title) {
        const bool forbidden = c == '\0' || kForbidden.find(c) != std::string_view::npos;
        out += forbidden ? '_' : c;
    }
}

std::string project_folder_stem(std::string_view title) {
    std::string sanitized;
    sanitize_folder_name(title, sanitized);
    const std::string_view trimmed = trim_white_space(sanitized);
    if (trimmed.empty()) return "Untitled Book";
    return std::string(trimmed);
}

}  // namespace orvik
