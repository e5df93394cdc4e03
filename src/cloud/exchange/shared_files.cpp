#include "cloud/exchange/shared_files.h"

#include <array>
#include <climits>
#include <system_error>

#include <fcntl.h>

#include <sodium.h>

#include "base/atomic_file.h"
#include "base/descriptor.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/no_replace_rename.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/relative_path.h"
#include "base/timestamp.h"
#include "cloud/api.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/setting_aside.h"
#include "commands/library/folder_moves.h"
#include "commands/merge/no_link_folder.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/written_scenes.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "records/structure.h"

namespace orvik::exchange {

namespace fs = std::filesystem;
using json::Value;
using merge::EntryKind;
using merge::NoLinkFolder;

namespace {

constexpr std::string_view kInvalidBookFolder = "Invalid book folder";

std::optional<std::string> try_read(const fs::path& path, std::uint64_t max_bytes) {
    std::error_code ec;
    return try_read_regular_file(path, ec, max_bytes);
}

std::optional<Value> try_parse(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

// Whether a folder can hold the name, wherever the book lies: the system
// refuses a part longer than NAME_MAX bytes, and a path of PATH_MAX bytes
// or more even relative to the book's folder.
bool folder_can_hold(std::string_view path) {
    if (path.size() >= PATH_MAX) return false;
    for (;;) {
        const std::size_t slash = path.find('/');
        if (path.substr(0, slash).size() > NAME_MAX) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

[[noreturn]] void refuse_path() { throw exchange_error("error", refusal_text(NameRule::BookFolder)); }

// The book folder, opened so that nothing below it is read or written
// through a link.
NoLinkFolder open_book(const fs::path& book) {
    std::error_code ec;
    std::optional<NoLinkFolder> folder = NoLinkFolder::open_root(book, ec);
    if (!folder) throw io_error_body(ec);
    return std::move(*folder);
}

// The book folder, opened to read its shared files: the storage commands'
// rule, so it may be a link that stays in the library, never one that
// leads out of it.
NoLinkFolder open_book_for_reading(const fs::path& book) {
    if (!paths::lies_inside_library(book)) refuse_path();
    return open_book(book);
}

// The book's documents other than scenes and the manuscript take a
// document's cap.
std::optional<std::string> try_read_in(const NoLinkFolder& folder, std::string_view name,
                                       std::uint64_t max_bytes = max_file_bytes(FileKind::Document)) {
    std::error_code ec;
    return folder.read_file(name, ec, max_bytes);
}

Value manifest_value_in(const NoLinkFolder& book) {
    std::error_code ec;
    std::optional<std::string> bytes = book.read_file("manifest.json", ec, max_file_bytes(FileKind::Manifest));
    if (!bytes) throw io_error_body(ec);
    return json::parse(*bytes);
}

// book-matter.json when it reads and parses.
std::optional<Value> book_matter_in(const NoLinkFolder& book) {
    if (auto bytes = try_read_in(book, "book-matter.json")) return try_parse(*bytes);
    return std::nullopt;
}

std::string description_bytes(const NoLinkFolder& book) {
    const Value manifest = manifest_value_in(book);
    const std::optional<Value> matter = book_matter_in(book);
    return json::to_compact(book_description(manifest, matter ? &*matter : nullptr));
}

// Whether the set takes a file of "scenes" (json_only) or "manuscript" by
// its name.
bool taken_by_name(std::string_view name, bool json_only) {
    return !name.starts_with('.') && !name.ends_with(".part") && (!json_only || name.ends_with(".json"));
}

// Adds the files below `folder` under "<prefix>/<relative path>", to any
// depth; links are neither taken nor followed.
void collect_folder(const NoLinkFolder& folder, const std::string& prefix, bool json_only, SharedFileSet& set) {
    std::error_code ec;
    const auto entries = folder.list(ec);
    if (!entries) return;
    for (const merge::FolderEntry& entry : *entries) {
        const std::string path = prefix + "/" + entry.name;
        if (entry.kind == EntryKind::Folder) {
            if (auto child = folder.open_child(entry.name, ec)) collect_folder(*child, path, json_only, set);
        } else if (entry.kind == EntryKind::File && taken_by_name(entry.name, json_only)) {
            if (auto bytes = try_read_in(folder, entry.name, kMaxSharedFileBytes)) {
                set.insert_or_assign(path, std::move(*bytes));
            }
        }
    }
}

void copy_present_member(const Value& source, Value& target, std::string_view name) {
    const Value* member = source.find(name);
    if (member && !member->is_null()) target[name] = *member;
}

Value page_from_book_matter(const Value& matter) {
    Value page(json::Object{});
    const Value* book_page = matter.find("bookPage");
    if (book_page && book_page->is_bool()) {
        page["bookPage"] = *book_page;
        if (book_page->as_bool()) copy_present_member(matter, page, "advanced");
    }
    const Value* parts_always = matter.find("partsAlways");
    if (parts_always && parts_always->is_bool() && parts_always->as_bool()) {
        for (std::string_view key : {"partsAlways", "parts", "inserts"}) copy_present_member(matter, page, key);
    }
    return page;
}

// The members that a received description may set in manifest.json, each
// only when of the type that the manifest reader keeps.
bool fits_manifest(std::string_view key, const Value& value) {
    if (key == "structure") return readable_structure(value);
    if (key == "document") return value.is_object();
    return value.is_string();
}

// Received files and history copies go into the book only, and the book
// lies in the library: a folder on the way that a link takes out of either
// is never written through. (A link at the file itself is replaced by the
// write, not followed.)
bool writable_in_book(const fs::path& book, const fs::path& folder) {
    return lies_inside_folder(book, folder) && paths::lies_inside_library(folder);
}

void check_writable_in_book(const fs::path& book, const fs::path& folder) {
    if (!writable_in_book(book, folder)) refuse_path();
}

// manifest.json or book-matter.json of the book.
void write_book_file(const fs::path& book, std::string_view name, std::string_view bytes) {
    check_writable_in_book(book, book);
    if (auto ec = try_write_file_atomic(book / name, bytes)) throw io_error_body(ec);
}

// book-matter.json once a received description's page is applied to what
// the file holds (`stored`, none when it can't be read): none when the file
// is to be left as it is (no page received, or a file that is not a JSON
// object).
std::optional<Value> book_matter_with_page(const std::optional<std::string>& stored, const Value& description) {
    const Value* page = description.find("page");
    if (!page || !page->is_object()) return std::nullopt;
    Value matter = Value::object({{"version", Value(1)}});
    if (stored) {
        std::optional<Value> parsed = try_parse(*stored);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        matter = std::move(*parsed);
    }
    for (std::string_view key : {"bookPage", "advanced", "partsAlways", "parts", "inserts"}) {
        if (const Value* member = page->find(key)) matter[key] = *member;
    }
    return matter;
}

bool reads_as_book_manifest(std::string_view text) {
    try {
        rec::from_text<records::BookManifest>(text);
        return true;
    } catch (const json::ParseError&) {
        return false;
    }
}

void fold_book_description(const fs::path& book, std::string_view bytes) {
    Value description = json::parse(bytes);
    Value manifest = read_book_manifest_value(book);
    if (!manifest.is_object()) throw exchange_error("error", "This book's manifest.json isn't a JSON object.");
    // What the library can't read already (a member of null where it takes
    // a text, written by hand) is no reason to refuse the others' words: the
    // description folds in only members it reads, and the check below is
    // for what the fold itself would break.
    const bool readable_before = reads_as_book_manifest(json::to_pretty(manifest));
    fold_into_manifest(manifest, description);
    manifest["updatedAt"] = Value(now_rfc3339());
    const std::string text = json::to_pretty(manifest);
    // The library must still be able to read the book afterwards.
    if (readable_before && !reads_as_book_manifest(text)) throw damaged_book_details_error();
    apply_shared_page(book, description);
    write_book_file(book, "manifest.json", text);
}

}  // namespace

void fold_into_manifest(Value& manifest, const Value& description) {
    if (!description.is_object()) return;
    for (std::string_view key : {"title", "subtitle", "author", "synopsis", "structure", "document"}) {
        const Value* member = description.find(key);
        if (member && !member->is_null() && fits_manifest(key, *member)) manifest[key] = *member;
    }
}

bool readable_structure(const Value& structure) {
    if (!structure.is_array()) return false;
    try {
        for (const auto& chapter : structure.as_array()) rec::from_value<records::ChapterNode>(chapter);
    } catch (const json::ParseError&) {
        return false;
    }
    return true;
}

std::string file_digest(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

Value described_text(const Value& object, std::string_view key) {
    const Value* member = object.find(key);
    if (member && member->is_string()) return *member;
    return Value(key == "bookType" ? records::kDefaultBookType : std::string_view());
}

Value book_description(const Value& manifest, const Value* book_matter) {
    Value description(json::Object{});
    for (std::string_view key : {"title", "structure"}) {
        const Value* member = manifest.find(key);
        description[key] = member ? *member : Value();
    }
    for (std::string_view key : {"subtitle", "author", "synopsis", "bookType"})
        description[key] = described_text(manifest, key);
    if (const Value* document = manifest.find("document"); document && document->is_object()) {
        description["document"] = *document;
    }
    if (book_matter) {
        Value page = page_from_book_matter(*book_matter);
        if (!page.as_object().empty()) description["page"] = std::move(page);
    }
    return description;
}

SharedFileSet collect_shared_files(const fs::path& book) {
    const NoLinkFolder folder = open_book_for_reading(book);
    SharedFileSet set;
    set.emplace("book.json", description_bytes(folder));
    for (const auto& [top, json_only] : {std::pair{"scenes", true}, std::pair{"manuscript", false}}) {
        std::error_code ec;
        if (auto child = folder.open_child(top, ec)) collect_folder(*child, top, json_only, set);
    }
    for (const char* name : {"comments.json", "picturebook.json"}) {
        if (auto bytes = try_read_in(folder, name)) set.insert_or_assign(name, std::move(*bytes));
    }
    return set;
}

std::optional<std::string> read_shared_file(const fs::path& book, std::string_view path) {
    // The same choices as collect_shared_files makes, for one path.
    const NoLinkFolder folder = open_book_for_reading(book);
    if (path == "book.json") return description_bytes(folder);
    if (!names_shared_file(path)) return std::nullopt;
    if (path == "comments.json" || path == "picturebook.json") return try_read_in(folder, path);
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
        folders.emplace_back(path.substr(start, slash - start));
    }
    const std::string_view name = path.substr(start);
    if (!taken_by_name(name, path.starts_with("scenes/"))) return std::nullopt;
    std::error_code ec;
    const std::optional<NoLinkFolder> parent = folder.open_path(folders, ec);
    if (!parent) return std::nullopt;
    return try_read_in(*parent, name, kMaxSharedFileBytes);
}

bool is_scene_file(std::string_view path) {
    return path.starts_with("scenes/") && path.ends_with(".json") && path.size() > 11;
}

Value parse_or_null(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return Value();
    }
}

void write_shared_file(const fs::path& book, std::string_view path, std::string_view bytes) {
    (void)write_shared_file(book, path, bytes, {});
}

bool write_shared_file(const fs::path& book, std::string_view path, std::string_view bytes,
                       const BeforeReplace& before_replace) {
    if (!is_shared_file_name(path)) {
        throw exchange_error("error", kNameNotAllowedText);
    }
    if (path == "book.json") {
        check_writable_in_book(book, book);
        // Folded into the manifest as it is read at this moment.
        const storage::BookWriteLock lock = storage::BookWriteLock::of_folder(book);
        if (before_replace && !before_replace()) return false;
        fold_book_description(book, bytes);
        return true;
    }
    const fs::path target = book / fs::path(std::string(path));
    check_writable_in_book(book, target.parent_path());
    // The limit of a path counts the book's own path on this computer: a
    // file past it could be named by no program here.
    if (target.native().size() >= PATH_MAX) throw io_error_body(std::make_error_code(std::errc::filename_too_long));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw io_error_body(ec);
    // Staged beside the file through its folder, so that only the names
    // count, never the longer temporary path.
    const UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw io_error_body(std::error_code(errno, std::generic_category()));
    StagedFile staged;
    if (auto error = staged.stage_at(folder.get(), target.filename().native(), bytes)) throw io_error_body(error);
    // The check and the replacement are one step against the book's other
    // writers (a scene save takes the same lock).
    const storage::BookWriteLock lock = storage::BookWriteLock::of_folder(book);
    if (before_replace && !before_replace()) return false;
    if (auto error = staged.replace()) throw io_error_body(error);
    // A save made from what this process wrote there last looks at the file
    // again.
    if (is_scene_file(path)) storage::note_scene_replaced();
    return true;
}

std::error_code remove_shared_file(const fs::path& book, std::string_view path) {
    const fs::path target = book / fs::path(std::string(path));
    if (!writable_in_book(book, target.parent_path())) return {};
    std::error_code ec;
    fs::remove(target, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    return ec;
}

namespace {

// Errors of the disk or the process, never of one file.
bool about_the_whole_disk(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
    switch (error.value()) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EIO:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> failure_of_one_file(const fs::path& book, const std::function<void()>& step) {
    try {
        step();
        return std::nullopt;
    } catch (const storage::BookBusyError&) {
        throw;
    } catch (const Error& failure) {
        if (const auto* io = dynamic_cast<const IoBodyError*>(&failure); io && about_the_whole_disk(io->error())) throw;
        std::error_code ec;
        if (!fs::is_directory(book, ec) || !paths::lies_inside_library(book)) throw;
        return std::string(failure.what());
    }
}

namespace {

// A reason that is a sentence of its own (an error's text for the author)
// already ends in its full stop.
std::string ending_with_full_stop(std::string_view reason) {
    std::string text(reason);
    if (!text.ends_with('.')) text += '.';
    return text;
}

}  // namespace

std::string received_file_not_written(std::string_view path, std::string_view reason) {
    return std::string(path) + " couldn't be written on this computer: " + ending_with_full_stop(reason);
}

std::string received_file_not_removed(std::string_view path, std::string_view reason) {
    return std::string(path) + " couldn't be removed on this computer: " + ending_with_full_stop(reason);
}

bool below_a_scene_name(std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        if (is_scene_file(path.substr(0, slash))) return true;
    }
    return false;
}

namespace {

// Whether save_scene_history_copy keeps the path's versions: a scene path
// whose id is a scene id.
bool scene_history_can_keep(std::string_view path) {
    return is_scene_file(path) && name_allowed(NameRule::SceneId, path.substr(7, path.size() - 12));
}

// Removes the folder, and the empty folders in it, when nothing else is in
// it; false when something is left. Links are never followed.
bool remove_empty_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) return false;
    bool empty = true;
    for (const fs::path& child : children) empty = remove_empty_folder(child) && empty;
    return empty && fs::remove(folder, ec);
}

}  // namespace

std::optional<std::string> entry_in_the_way(const fs::path& book, std::string_view path) {
    const fs::path target = book / std::string(path);
    if (!writable_in_book(book, target.parent_path())) return std::nullopt;  // the write refuses it
    std::error_code ec;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        std::string folder(path.substr(0, slash));
        const fs::file_status status = fs::symlink_status(book / folder, ec);
        if (!fs::exists(status)) return std::nullopt;
        if (!fs::is_directory(status)) return folder;
    }
    if (remove_empty_folder(target)) return std::nullopt;
    if (fs::is_directory(fs::symlink_status(target, ec))) return std::string(path);
    return std::nullopt;
}

namespace {

// The length of the longest path at or below the entry `at` (0 when it
// can't be walked whole).
std::size_t longest_path_at_or_below(const fs::path& at) {
    std::size_t longest = at.native().size();
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(at, ec))) return longest;
    for (fs::recursive_directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
        longest = std::max(longest, it->path().native().size());
    }
    return ec ? 0 : longest;
}

}  // namespace

namespace {

// The mark of the n-th free name of a version set aside.
std::string yours_mark(int n) { return n == 1 ? std::string(" (yours)") : " (yours " + std::to_string(n) + ")"; }

// The n-th free name beside `path` (a folder's, or a file's whose ending
// starts at `dot`): "<stem> (yours)<ending>", … A name with no room left
// for the mark within `room` bytes is cut (never inside a character), so
// that a long entry is set aside like any other; none when nothing of it
// would be left.
std::optional<std::string> aside_name(std::string_view path, std::size_t dot, std::size_t room, int n) {
    const std::size_t name_start = path.rfind('/') + 1;                                    // 0 without a folder
    if (dot != std::string_view::npos && dot <= name_start) dot = std::string_view::npos;  // ".hidden"
    const std::string_view stem = path.substr(0, dot);
    const std::string_view ending = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
    const std::string mark = yours_mark(n);
    std::size_t keep = stem.size();
    if (const std::size_t name = stem.size() - name_start + mark.size() + ending.size(); name > room) {
        if (name - room >= stem.size() - name_start) return std::nullopt;
        keep = stem.size() - (name - room);
        while (keep > name_start && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string aside(stem.substr(0, keep));
    aside += mark;
    aside += ending;
    return aside;
}

// The bytes a name beside `path` may take: a name's limit, and as far as
// the longest path at or below it (`longest`) stays within the path limit.
std::size_t room_beside(std::string_view path, std::size_t longest) {
    const std::size_t name_size = path.size() - (path.rfind('/') + 1);
    const std::size_t growth_room = longest < PATH_MAX ? PATH_MAX - 1 - longest : 0;
    return std::min(kMaxFileNameBytes, name_size + growth_room);
}

}  // namespace

std::optional<std::string> copy_aside_book_file(const fs::path& book, std::string_view name, std::string_view bytes,
                                                const ListedName& listed) {
    if (!writable_in_book(book, (book / std::string(name)).parent_path())) return std::nullopt;
    const std::size_t room = room_beside(name, (book / std::string(name)).native().size());
    for (int n = 1; n <= 100; ++n) {
        const std::optional<std::string> copy = aside_name(name, name.rfind('.'), room, n);
        if (!copy) return std::nullopt;
        if (listed && listed(*copy)) continue;
        StagedFile staged;
        if (staged.stage(book / *copy, bytes)) return std::nullopt;
        const std::error_code error = staged.place_new();
        if (!error) return copy;
        if (error != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> move_aside_shared_entry(const fs::path& book, std::string_view path,
                                                   const ListedName& listed) {
    const fs::path from = book / std::string(path);
    if (!writable_in_book(book, from.parent_path())) return std::nullopt;
    std::error_code ec;
    const std::size_t dot = fs::is_directory(fs::symlink_status(from, ec)) ? std::string_view::npos : path.rfind('.');
    // The new name may grow only as far as the longest path below a folder
    // stays within the path limit, so that none of its files goes out of
    // reach.
    const std::size_t longest = longest_path_at_or_below(from);
    if (longest == 0) return std::nullopt;
    const std::size_t room = room_beside(path, longest);
    for (int n = 1; n <= 100; ++n) {
        const std::optional<std::string> moved = aside_name(path, dot, room, n);
        if (!moved || !names_shared_file(*moved)) return std::nullopt;
        if (listed && listed(*moved)) continue;
        // What a move stopped half way left at a name (an empty folder or
        // file) is nobody's entry: the name is free.
        const std::error_code error = move_over_placeholder(from, book / *moved);
        if (!error) return moved;
        if (error != std::errc::file_exists && error != std::errc::directory_not_empty) return std::nullopt;
    }
    return std::nullopt;
}

bool in_or_below(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::vector<SetAside> clear_way_for_received_file(const fs::path& book, std::string_view path,
                                                  const ListedName& listed) {
    std::vector<SetAside> set_aside;
    if (path == "book.json") return set_aside;  // folded into the manifest, never written as a file
    for (int tries = 0; tries < 2; ++tries) {
        const std::optional<std::string> blocking = entry_in_the_way(book, path);
        if (!blocking) break;
        if (is_scene_file(*blocking) && scene_history_can_keep(*blocking)) {
            if (std::optional<std::string> bytes = read_shared_file(book, *blocking)) {
                save_scene_history_copy(book, *blocking, *bytes);
                if (remove_shared_file(book, *blocking)) break;  // left for the write to report
                set_aside.push_back({*blocking, std::nullopt});
                continue;
            }
        }
        std::optional<std::string> moved = move_aside_shared_entry(book, *blocking, listed);
        if (!moved) break;
        set_aside.push_back({*blocking, std::move(moved)});
    }
    return set_aside;
}

std::string change_not_taken_text(std::string_view path, std::string_view reason) {
    return "A change to " + std::string(path) + " wasn't taken: " + std::string(reason) + ".";
}

std::string kept_aside_text(std::string_view path, std::string_view moved) {
    return std::string(path) + " was in the way of a file of the others; yours is kept as " + std::string(moved) + ".";
}

std::string kept_in_history_text(std::string_view path) {
    return std::string(path) + " was in the way of a file of the others; yours is kept in the scene's history.";
}

bool holdable_among(const std::set<std::string>& names, std::string_view path) {
    if (!names_shared_file(path) || below_a_scene_name(path)) return false;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        if (names.contains(std::string(path.substr(0, slash)))) return false;
    }
    const std::string folder = std::string(path) + "/";
    const auto below = names.lower_bound(folder);
    return below == names.end() || !below->starts_with(folder);
}

void apply_shared_page(const fs::path& book, const Value& description) {
    const Value* page = description.find("page");
    if (!page || !page->is_object()) return;
    check_writable_in_book(book, book);
    const NoLinkFolder folder = open_book(book);
    if (const std::optional<Value> matter = book_matter_with_page(try_read_in(folder, "book-matter.json"), description))
        write_book_file(book, "book-matter.json", json::to_compact(*matter));
}

std::optional<std::string> description_once_written(const fs::path& book, std::string_view received) {
    const std::optional<Value> description = try_parse(received);
    if (!description) return std::nullopt;  // the write refuses it
    const NoLinkFolder folder = open_book_for_reading(book);
    Value manifest = manifest_value_in(folder);
    if (!manifest.is_object()) return std::nullopt;
    fold_into_manifest(manifest, *description);
    const std::optional<std::string> stored_matter = try_read_in(folder, "book-matter.json");
    std::optional<Value> matter = book_matter_with_page(stored_matter, *description);
    if (!matter && stored_matter) matter = try_parse(*stored_matter);
    return json::to_compact(book_description(manifest, matter ? &*matter : nullptr));
}

bool is_shared_file_name(std::string_view path) {
    const bool known = path == "book.json" || path == "comments.json" || path == "picturebook.json" ||
                       (path.starts_with("scenes/") && path.size() >= 9) || path.starts_with("manuscript/");
    if (!known) return false;
    if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
        path.find(':') != std::string_view::npos || path.find("//") != std::string_view::npos ||
        path.find('\0') != std::string_view::npos || path.starts_with('/')) {
        return false;
    }
    return true;
}

bool names_shared_file(std::string_view path) {
    if (!is_shared_file_name(path) || !folder_can_hold(path)) return false;
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return true;  // "book.json" and the like
    return every_component_named(path.substr(slash + 1));
}

std::string scene_title_for_path(const Value* description, std::string_view path) {
    const std::string key(is_scene_file(path) ? path.substr(7, path.size() - 12) : path);
    const Value* structure = description ? description->find("structure") : nullptr;
    if (structure && structure->is_array()) {
        for (const auto& chapter : structure->as_array()) {
            const Value* scenes = chapter.find("scenes");
            if (!scenes || !scenes->is_array()) continue;
            for (const auto& scene : scenes->as_array()) {
                const Value* id = scene.find("id");
                if (!id || !id->is_string() || id->as_string() != key) continue;
                const Value* title = scene.find("title");
                return title && title->is_string() ? title->as_string() : key;
            }
        }
    }
    return key;
}

void save_scene_history_copy(const fs::path& book, std::string_view path, std::string_view bytes) {
    if (!scene_history_can_keep(path)) return;
    const std::string_view scene_id = path.substr(7, path.size() - 12);
    const fs::path folder = book / "history" / std::string(scene_id);
    // Refused rather than passed over: the version is kept because the
    // write that follows replaces it.
    check_writable_in_book(book, folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    // A copy kept in the same millisecond as another (the received and the
    // local version of one conflict) takes the next free name instead of
    // replacing it.
    std::int64_t millis = now_unix_millis();
    fs::path target;
    for (int tries = 0; tries < 1000; ++tries, ++millis) {
        target = folder / (std::to_string(millis) + ".json");
        std::error_code exists_ec;
        if (!fs::exists(fs::symlink_status(target, exists_ec))) break;
    }
    (void)try_write_file_atomic(target, bytes);
}

Value read_book_manifest_value(const fs::path& book) {
    return manifest_value_in(open_book(book));
}

OpenedBook open_book_folder(const ExchangeDirs& dirs, std::string_view folder_name) {
    // The one book folder rule: a title such as "Wait... what" is an ordinary
    // name once separators (and ":") are refused.
    if (!name_allowed(NameRule::CopiedBookFolder, folder_name)) {
        throw exchange_error("error", kInvalidBookFolder);
    }
    OpenedBook opened;
    opened.folder = dirs.library / std::string(folder_name);
    opened.manifest = read_book_manifest_value(opened.folder);
    if (const Value* id = opened.manifest.find("id"); id && id->is_string()) opened.book_id = id->as_string();
    opened.collab = read_collab_state(dirs, opened.book_id);
    return opened;
}

OpenedBook open_shared_book(const ExchangeDirs& dirs, std::string_view folder_name) {
    OpenedBook opened = open_book_folder(dirs, folder_name);
    if (!opened.collab) throw exchange_error("not_shared", "This book isn't shared yet.");
    return opened;
}

fs::path collab_state_path(const fs::path& app_folder, std::string_view book_id) {
    return app_folder / "collab" / (std::string(book_id) + ".json");
}

bool collab_state_id_allowed(std::string_view book_id) {
    return name_allowed(NameRule::RecordId, book_id) && book_id.find("..") == std::string_view::npos;
}

std::optional<records::CollabState> read_collab_state(const ExchangeDirs& dirs, std::string_view book_id) {
    if (!collab_state_id_allowed(book_id)) return std::nullopt;
    auto bytes = try_read(collab_state_path(dirs.app_folder, book_id), max_file_bytes(FileKind::Settings));
    if (!bytes) return std::nullopt;
    try {
        records::CollabState state = records::parse_collab_state_json(*bytes);
        // A file holding another book's state (copied over, or damaged) is
        // none: a sync would take that book's versions into this one and
        // write the state back over the other's file.
        if (state.book_id != book_id) return std::nullopt;
        return state;
    } catch (const Error&) {
        return std::nullopt;
    }
}

ExchangeDirs resolve_exchange_dirs() { return ExchangeDirs{library_root(), application_folder()}; }

std::string_view text_before_first_dot(std::string_view text) { return text.substr(0, text.find('.')); }

Value without_page(const Value& value) {
    Value copy = value;
    if (copy.is_object()) copy.as_object().erase("page");
    return copy;
}

}  // namespace orvik::exchange
