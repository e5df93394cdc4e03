/*
 * Reads files whole under a size cap and keeps unreadable ones from being lost when a save
 * replaces them. The throwing readers are layers over try_read_file_into, which carries the link
 * rule, so a change there reaches them too. The error code it sets is what later steps go by: it
 * picks the message, and it tells keep_unread_file_at whether there is a file to keep. A save has
 * to call the keep functions before it writes, since they work on the file still at its name.
 */
#include "commands/storage/files.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/no_replace_rename.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "json/error.h"
#include "json/reader.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

// True when `target` (a resolved path) lies inside the library root or the
// application folder; false when neither can be resolved.
bool lies_inside_own_folders(const fs::path& target) {
    for (fs::path (*folder)() : {&library_root, &application_folder}) {
        // Either folder may fail to resolve by throwing; catching inside the loop lets the other
        // one still be tried.
        try {
            if (lies_inside_folder(folder(), target)) return true;
        } catch (const Error&) {
        }
    }
    return false;
}

}  // namespace

bool try_read_file_into(const fs::path& path, std::string& content, std::error_code& error, FileKind kind) {
    const std::uint64_t most = max_file_bytes(kind);
    // With links refused, a link at the name fails with ELOOP, which is_link_out recognises below.
    // Any other failure is final and goes back to the caller as it is.
    if (try_read_regular_file_into(path, content, error, most, LinkAtName::Refuse)) {
        return true;
    }
    if (!is_link_out(error)) return false;
    // The file is a link: followed only to a file of the library or of the
    // application. Its target is opened without following a link again, so
    // one swapped in there meanwhile is refused too.
    std::error_code resolve_error;
    // canonical() resolves each link along the path, so the containment test judges where the file
    // really is. A link inside the library that points to /etc/hosts yields /etc/hosts here and is
    // refused.
    const fs::path target = fs::canonical(path, resolve_error);
    if (resolve_error) {
        error = resolve_error;  // a dangling link reads as a missing file, as before
        return false;
    }
    if (!lies_inside_own_folders(target)) {
        // The same code as a refused link, so callers need only is_link_out to recognise a link
        // that leads out, whether or not its target exists as a readable file.
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    return try_read_regular_file_into(target, content, error, most, LinkAtName::Refuse);
}

bool try_read_file_into_at(int folder_fd, const fs::path& path, std::string& content, std::error_code& error,
                           FileKind kind) {
    if (try_read_regular_file_at(folder_fd, path.filename().c_str(), content, error, max_file_bytes(kind),
                                 LinkAtName::Refuse)) {
        return true;
    }
    // Only a link falls back to the path, because its target has to be resolved and checked there.
    // Any other failure keeps the error of the read made relative to the folder.
    return is_link_out(error) && try_read_file_into(path, content, error, kind);
}

bool is_link_out(const std::error_code& error) {
    return error == std::errc::too_many_symbolic_link_levels;
}

std::string read_failure_text(const std::error_code& error, FileKind kind) {
    if (is_link_out(error)) return std::string(refusal_text(NameRule::BookFolder));
    return read_error_text(error, kind);
}

std::optional<std::string> try_read_file_bytes(const fs::path& path, std::error_code& error, FileKind kind) {
    std::string content;
    if (!try_read_file_into(path, content, error, kind)) return std::nullopt;
    return content;
}

std::string read_file_bytes(const fs::path& path, FileKind kind) {
    std::error_code error;
    std::optional<std::string> content = try_read_file_bytes(path, error, kind);
    if (!content) throw Error(read_failure_text(error, kind));
    // The move is needed because *content is not a local variable of its own: a plain return would
    // copy the whole file.
    return std::move(*content);
}

std::string read_text_file(const fs::path& path, FileKind kind) {
    std::string content = read_file_bytes(path, kind);
    if (!is_valid_utf8(content)) throw Error(kNotUtf8Text);
    return content;
}

bool metadata_readable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) throw Error(os_error_text(errno));
}

void remove_file_quietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

bool reads_as_json(std::string_view bytes) {
    try {
        // Checked as parse() would read it, without building the value.
        json::Reader reader(bytes, true);
        reader.check_value();
        reader.finish();
        return true;
    } catch (const json::ParseError&) {
        return false;
    }
}

namespace {

// Added after the full name, extension included: "map.json" kept at 1700000000000 ms becomes
// "map.json.damaged-1700000000000", in the same folder.
std::string damaged_copy_suffix() { return ".damaged-" + std::to_string(now_unix_millis()); }

}  // namespace

void keep_damaged_copy(const fs::path& path, std::string_view bytes) {
    fs::path copy = path;
    copy += damaged_copy_suffix();
    write_file_atomic(copy, bytes);
}

void keep_damaged_copy_at(int folder_fd, std::string_view name, std::string_view bytes) {
    if (const auto error = try_write_file_atomic_at(folder_fd, std::string(name) + damaged_copy_suffix(), bytes)) {
        throw Error(error_text(error));
    }
}

void keep_file_whole_at(int folder_fd, std::string_view name) {
    // Kept whole at no cost, however large it claims to be: as a second name
    // of the same file, whose first name the save's rename then takes, or
    // moved aside where there are no hard links.
    const std::string kept = std::string(name) + damaged_copy_suffix();
    if (const std::error_code error =
            link_or_move_without_replacing_at(folder_fd, std::string(name).c_str(), folder_fd, kept.c_str())) {
        throw Error(error_text(error));
    }
}

void keep_unread_file_at(int folder_fd, std::string_view name, const std::error_code& error) {
    // A dangling link stops here as well: try_read_file_into hands on the error of canonical(),
    // which is "no such file" for it.
    if (error == std::errc::no_such_file_or_directory || is_link_out(error)) return;
    const std::string entry(name);
    struct stat info {};
    // Looks at the entry itself rather than a link's target, since the read error alone does not
    // tell a folder or pipe from a plain file. An entry that has vanished since the read is also
    // left alone.
    if (::fstatat(folder_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    keep_file_whole_at(folder_fd, entry);
}

// Takes one of three ways: a failed read leaves the decision to keep_unread_file_at, content that
// `reads` refuses is written out as a copy from the bytes in memory, and content it accepts leaves
// nothing behind.
void keep_damaged_file(const fs::path& path, FileKind kind, ReadsWhole reads) {
    std::error_code error;
    const std::optional<std::string> bytes = try_read_file_bytes(path, error, kind);
    if (!bytes) {
        // With AT_FDCWD the whole path serves as the name, so the suffix lands on its last part
        // and the copy stays beside the file.
        keep_unread_file_at(AT_FDCWD, path.native(), error);
        return;
    }
    // Starts as false so that a `reads` that throws Error counts as a refusal and the bytes are
    // kept.
    bool whole = false;
    try {
        whole = reads(*bytes);
    } catch (const Error&) {
    }
    if (!whole) keep_damaged_copy(path, *bytes);
}

void keep_damaged_json_file(const fs::path& path, FileKind kind) { keep_damaged_file(path, kind, &reads_as_json); }

std::optional<std::vector<fs::directory_entry>> try_list_folder(const fs::path& folder,
                                                                std::error_code& error) {
    error.clear();
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<fs::directory_entry> entries;
    std::error_code step;
    for (; it != fs::directory_iterator(); it.increment(step)) {
        if (step) break;
        entries.push_back(*it);
    }
    // The system lists entries in no set order. Comparing bytes ignores language and number value:
    // "B.json" comes before "a.json", and "10.json" before "9.json".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

// The error is dropped, so a missing folder and an empty one look the same; a caller that must
// tell them apart needs try_list_folder.
std::vector<fs::directory_entry> list_folder_or_empty(const fs::path& folder) {
    std::error_code error;
    auto entries = try_list_folder(folder, error);
    return entries ? std::move(*entries) : std::vector<fs::directory_entry>{};
}

}  // namespace orvik::storage
