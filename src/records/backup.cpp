/*
 * Holds the JSON key tables of the backup records and the rule that turns a title and a time into
 * an archive file name and back. The tables feed the shared record code and come before the
 * ORVIK_RECORD_DEFINE lines, since a specialization must be declared before it is used. The name
 * rule works on its own: one function writes the name, another cuts off the ending, finds the
 * stamp and accepts it only if it is a real date and time. Both directions share the same two
 * constants, so they change together.
 */
#include "records/backup.h"

#include "base/text.h"
#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

// Every key is defaulted, each to the value of a default-made BackupPrefs.
template <>
struct RecordDef<BackupPrefs> {
    static const auto& fields() {
        // Defaults are taken from the member initializers in the header, for example 10 for keep
        // and 30 for intervalMinutes, so a value changed there takes effect here too.
        static const BackupPrefs d{};
        static const auto table = std::make_tuple(
            optional_defaulted("destination", &BackupPrefs::destination),
            defaulted("excludedBooks", &BackupPrefs::excluded_books), defaulted("keep", &BackupPrefs::keep, d.keep),
            defaulted("includeHistory", &BackupPrefs::include_history, d.include_history),
            defaulted("onClose", &BackupPrefs::on_close, d.on_close),
            defaulted("intervalMinutes", &BackupPrefs::interval_minutes, d.interval_minutes),
            defaulted("cloudAuto", &BackupPrefs::cloud_auto, d.cloud_auto));
        return table;
    }
};

template <>
struct RecordDef<LastRun> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("at", &LastRun::at), optional("file", &LastRun::file),
                                                  required("ok", &LastRun::ok), optional("error", &LastRun::error));
        return table;
    }
};

template <>
struct RecordDef<BackupState> {
    static const auto& fields() {
        // The default passed for prefs is a whole BackupPrefs{}, so a state without that key gets
        // the same values as an empty prefs object.
        static const auto table = std::make_tuple(defaulted("prefs", &BackupState::prefs, BackupPrefs{}),
                                                  defaulted("lastRuns", &BackupState::last_runs));
        return table;
    }
};

template <>
struct RecordDef<SeriesPart> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("seriesId", &SeriesPart::series_id), required("kinds", &SeriesPart::kinds));
        return table;
    }
};

template <>
struct RecordDef<BackupInfo> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("format", &BackupInfo::format), required("bookId", &BackupInfo::book_id),
            required("title", &BackupInfo::title), required("folderName", &BackupInfo::folder_name),
            required("createdAt", &BackupInfo::created_at), required("appVersion", &BackupInfo::app_version),
            required("includeHistory", &BackupInfo::include_history), optional("series", &BackupInfo::series));
        return table;
    }
};

template <>
struct RecordDef<BackupRunResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("folderName", &BackupRunResult::folder_name), required("bookId", &BackupRunResult::book_id),
            required("title", &BackupRunResult::title), optional("file", &BackupRunResult::file),
            required("size", &BackupRunResult::size), required("at", &BackupRunResult::at),
            optional("error", &BackupRunResult::error));
        return table;
    }
};

template <>
struct RecordDef<BackupListEntry> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("path", &BackupListEntry::path), required("fileName", &BackupListEntry::file_name),
            required("bookTitle", &BackupListEntry::book_title), required("createdAt", &BackupListEntry::created_at),
            required("size", &BackupListEntry::size));
        return table;
    }
};

template <>
struct RecordDef<SyncFolder> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("kind", &SyncFolder::kind),
                                                  required("label", &SyncFolder::label),
                                                  required("path", &SyncFolder::path));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::BackupPrefs)
ORVIK_RECORD_DEFINE(orvik::records::LastRun)
ORVIK_RECORD_DEFINE(orvik::records::BackupState)
ORVIK_RECORD_DEFINE(orvik::records::SeriesPart)
ORVIK_RECORD_DEFINE(orvik::records::BackupInfo)
ORVIK_RECORD_DEFINE(orvik::records::BackupRunResult)
ORVIK_RECORD_DEFINE(orvik::records::BackupListEntry)
ORVIK_RECORD_DEFINE(orvik::records::SyncFolder)

namespace orvik::records {

namespace {

// Writer and parser both use these two texts. Changing either one means that archives named before
// the change no longer parse.
constexpr std::string_view kArchiveEnding = ".morvanebackup.zip";
constexpr std::string_view kStampSeparator = " - ";

// Exactly `width` ASCII digits at `pos`, followed by `after` (0: the end).
bool take_digits(std::string_view text, std::size_t& pos, std::size_t width, char after, int& out) {
    // Checked before any character is read, which keeps text[pos + i] in range below.
    if (pos + width > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    // With 0 nothing behind the digits is checked here, which lets parse_stamp read HHMMSS as
    // three adjacent pairs; it tests for the end of the text itself.
    if (after != 0) {
        if (pos >= text.size() || text[pos] != after) return false;
        ++pos;
    }
    // Set only on success. pos may already have moved when the separator is wrong, so a caller has
    // to give up after a failure, as parse_stamp does.
    out = value;
    return true;
}

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, because it indexes the table without a check.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD HHMMSS", the whole text, naming a real date and time.
std::optional<ArchiveStamp> parse_stamp(std::string_view text) {
    ArchiveStamp s;
    std::size_t pos = 0;
    // The calls must run left to right, as each one starts where the last one stopped. For
    // "2024-02-29 070509" pos goes 5, 8, 11, 13, 15, 17, and 17 is the length of the text.
    if (!take_digits(text, pos, 4, '-', s.year) || !take_digits(text, pos, 2, '-', s.month) ||
        !take_digits(text, pos, 2, ' ', s.day) || !take_digits(text, pos, 2, 0, s.hour) ||
        !take_digits(text, pos, 2, 0, s.minute) || !take_digits(text, pos, 2, 0, s.second) || pos != text.size()) {
        return std::nullopt;
    }
    // The month is tested before days_in_month uses it as an index. Digits alone cannot give a
    // negative number, so the time parts need only an upper limit. 2024-02-29 passes, while
    // 2023-02-29 and a second of 60 do not.
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > days_in_month(s.year, s.month) || s.hour > 23 ||
        s.minute > 59 || s.second > 59) {
        return std::nullopt;
    }
    return s;
}

}  // namespace

// The zero padding gives parse_stamp its fixed widths. A year above 9999 would take five digits
// and could not be read back.
std::string backup_archive_file_name(std::string_view safe_title, const ArchiveStamp& s) {
    return fmt::format("{}{}{:04}-{:02}-{:02} {:02}{:02}{:02}{}", safe_title, kStampSeparator, s.year, s.month, s.day,
                       s.hour, s.minute, s.second, kArchiveEnding);
}

// For showing only: parse_stamp does not accept the colons.
std::string listing_stamp_text(const ArchiveStamp& s) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", s.year, s.month, s.day, s.hour, s.minute, s.second);
}

std::optional<BackupArchiveName> parse_backup_archive_name(const std::filesystem::path& entry) {
    // view points into name, so name must stay alive and unchanged until the stamp is parsed.
    std::string name = utf8_lossy(entry.filename().native());
    std::string_view view = name;
    if (!view.ends_with(kArchiveEnding)) return std::nullopt;
    view.remove_suffix(kArchiveEnding.size());
    // Searching from the end lets a title contain " - " itself; the dashes inside a stamp have no
    // spaces around them and cannot match. The title is not checked and may be empty.
    std::size_t at = view.rfind(kStampSeparator);
    // Must come before the substr, since adding to npos would wrap round to a small, wrong
    // position.
    if (at == std::string_view::npos) return std::nullopt;
    auto stamp = parse_stamp(view.substr(at + kStampSeparator.size()));
    if (!stamp) return std::nullopt;
    return BackupArchiveName{*stamp, entry};
}

}  // namespace orvik::records
