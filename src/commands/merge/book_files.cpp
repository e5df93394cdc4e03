#include "commands/merge/book_files.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/uuid.h"
#include "commands/paths/series_folders.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::merge {

namespace {

constexpr std::size_t kIdLength = 36;

// The top-level entries that never join a merged book: its own manifest and
// book matter (the merge makes its own), its history and cover, left-overs
// of series moves and backup copies, hidden files, and the kind folders,
// which collect_kind_files reads with the series' records.
bool skipped_at_top(std::string_view name) {
    static constexpr std::array<std::string_view, 7> exact = {
        "cover", "history", "manifest.json", "book-matter.json", "lore", "research", "characters"};
    for (const std::string_view skipped : exact) {
        if (name == skipped) return true;
    }
    return name.starts_with("cover.") || name.starts_with(".") ||
           name.find(".before-series") != std::string_view::npos || name.find(".bak") != std::string_view::npos;
}

// ".<name>.tmp-<uuid>": what an atomic write that was cut short leaves.
bool atomic_write_leftover(std::string_view name) {
    return name.starts_with(".") && name.find(".tmp-") != std::string_view::npos;
}

[[noreturn]] void throw_read_failure(const std::filesystem::path& path, const std::error_code& error) {
    throw Error(
        fmt::format("Couldn't read {}: {}", utf8_lossy(path.native()), read_error_text(error, FileKind::Document)));
}

void collect_folder(const NoLinkFolder& folder, const std::string& prefix, FileSet& files) {
    std::error_code error;
    const std::optional<std::vector<FolderEntry>> entries = folder.list(error);
    if (!entries) throw Error(error_text(error));
    for (const FolderEntry& entry : *entries) {
        if (prefix.empty() ? skipped_at_top(entry.name) : atomic_write_leftover(entry.name)) continue;
        if (entry.kind == EntryKind::Other) continue;
        const std::string name = utf8_lossy(entry.name);
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (entry.kind == EntryKind::Folder) {
            std::optional<NoLinkFolder> child = folder.open_child(entry.name, error);
            if (!child) throw Error(error_text(error));
            collect_folder(*child, path, files);
        } else {
            std::optional<std::string> bytes = folder.read_file(entry.name, error, max_file_bytes(FileKind::Document));
            if (!bytes) throw_read_failure(folder.path() / entry.name, error);
            files[path] = std::move(*bytes);
        }
    }
}

// The regular files directly in one kind folder, names not yet taken.
void collect_kind_folder(const NoLinkFolder& folder, std::string_view kind, std::set<std::string>& taken,
                         FileSet& files) {
    std::error_code error;
    const std::optional<std::vector<FolderEntry>> entries = folder.list(error);
    if (!entries) return;
    for (const FolderEntry& entry : *entries) {
        if (entry.kind != EntryKind::File || atomic_write_leftover(entry.name)) continue;
        if (taken.contains(entry.name)) continue;
        std::optional<std::string> bytes = folder.read_file(entry.name, error, max_file_bytes(FileKind::Document));
        if (!bytes) throw_read_failure(folder.path() / entry.name, error);
        // An empty file (what a copy stopped half way leaves at a record's
        // name) holds no record: a later folder's file of that name wins.
        if (!bytes->empty()) taken.insert(entry.name);
        files[std::string(kind) + "/" + utf8_lossy(entry.name)] = std::move(*bytes);
    }
}

bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offset of the first byte in the 36-byte window at `text` that breaks
// the identifier form, or kIdLength when the whole window is one.
std::size_t first_bad_byte(const char* text) {
    for (std::size_t i = 0; i < kIdLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? c != '-' : !is_hex(c)) return i;
    }
    return kIdLength;
}

// Calls `found(offset)` for every identifier in the text, left to right,
// continuing after each one. A window that fails at byte k cannot start an
// identifier at any offset up to k where k would be a dash place of the wrong
// kind, but the simple step by one keeps the rule exact and is fast enough:
// most windows fail at their first byte.
template <class Found>
void scan_ids(std::string_view text, Found&& found) {
    if (text.size() < kIdLength) return;
    std::size_t start = 0;
    const std::size_t last = text.size() - kIdLength;
    while (start <= last) {
        if (!is_hex(static_cast<unsigned char>(text[start]))) {
            ++start;
            continue;
        }
        if (first_bad_byte(text.data() + start) == kIdLength) {
            found(start);
            start += kIdLength;
        } else {
            ++start;
        }
    }
}

// The key by which array elements are matched in a merge.
std::string element_key(const json::Value& element) {
    if (const json::Value* id = element.find("id"); id != nullptr && id->is_string()) return id->as_string();
    return json::to_compact(element);
}

}  // namespace

void collect_book_files(const NoLinkFolder& book, FileSet& files) { collect_folder(book, "", files); }

void collect_kind_files(const NoLinkFolder& root, const NoLinkFolder& book, const records::BookManifest& manifest,
                        FileSet& files) {
    for (const std::string_view kind : paths::kSharedKinds) {
        std::set<std::string> taken;
        std::error_code error;
        if (std::optional<NoLinkFolder> own = book.open_child(kind, error)) {
            collect_kind_folder(*own, kind, taken, files);
        }
        // The membership is checked (series id included) before the id names
        // a folder: shared_kind_folder_of refuses an id of other characters.
        if (!paths::shared_kind_folder_of(root.path(), manifest, kind)) continue;
        const std::vector<std::string> components = {"_series", manifest.series->series_id, std::string(kind)};
        if (std::optional<NoLinkFolder> shared = root.open_path(components, error)) {
            collect_kind_folder(*shared, kind, taken, files);
        }
    }
}

void collect_uuids_in_text(std::string_view text, IdSet& ids) {
    scan_ids(text, [&](std::size_t offset) { ids.emplace(text.substr(offset, kIdLength)); });
}

IdRemap plan_id_remap(const IdSet& book_ids, const IdSet& used_ids, const IdSet& structure_ids,
                      const IdSet& shared_ids) {
    IdRemap remap;
    for (const std::string& id : book_ids) {
        if (!used_ids.contains(id)) continue;
        if (structure_ids.contains(id) || !shared_ids.contains(id)) remap.emplace(id, new_uuid_v4());
    }
    return remap;
}

void record_used_ids(const IdSet& book_ids, const IdRemap& remap, IdSet& used_ids) {
    for (const std::string& id : book_ids) {
        const auto found = remap.find(id);
        used_ids.insert(found == remap.end() ? id : found->second);
    }
}

std::string replace_ids_in_text(std::string_view text, const IdRemap& remap) {
    if (remap.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    scan_ids(text, [&](std::size_t offset) {
        const auto found = remap.find(text.substr(offset, kIdLength));
        if (found == remap.end()) return;
        out.append(text.substr(copied, offset - copied));
        out += found->second;
        copied = offset + kIdLength;
    });
    out.append(text.substr(copied));
    return out;
}

void merge_json_into(json::Value& target, json::Value incoming) {
    if (target.is_array() && incoming.is_array()) {
        json::Array& elements = target.as_array();
        // Keys of the target's elements, computed once: merging into an
        // element never changes its key (its "id" text is a scalar that the
        // target keeps, and an element matched by its whole text meets an
        // equal value).
        std::unordered_map<std::string, std::size_t> first_with_key;
        for (std::size_t i = 0; i < elements.size(); ++i) first_with_key.emplace(element_key(elements[i]), i);
        for (json::Value& element : incoming.as_array()) {
            std::string key = element_key(element);
            const auto found = first_with_key.find(key);
            if (found != first_with_key.end()) {
                merge_json_into(elements[found->second], std::move(element));
            } else {
                first_with_key.emplace(std::move(key), elements.size());
                elements.push_back(std::move(element));
            }
        }
        return;
    }
    if (target.is_object() && incoming.is_object()) {
        json::Object& members = target.as_object();
        for (auto& [key, value] : incoming.as_object()) {
            const auto found = members.find(key);
            if (found != members.end()) {
                merge_json_into(found->second, std::move(value));
            } else {
                members.emplace(key, std::move(value));
            }
        }
        return;
    }
    if (target.is_null()) target = std::move(incoming);
}

void place_file(FileSet& merged, const std::string& path, std::string bytes) {
    const auto found = merged.find(path);
    if (found == merged.end()) {
        merged.emplace(path, std::move(bytes));
        return;
    }
    if (found->second == bytes) return;
    // An empty file holds nothing of the first book's (a copy stopped half
    // way leaves one at a record's name): the other book's file takes its place.
    if (found->second.empty()) {
        found->second = std::move(bytes);
        return;
    }
    json::Value stored;
    json::Value incoming;
    try {
        stored = json::parse(found->second);
        incoming = json::parse(bytes);
    } catch (const Error&) {
        return;  // not two JSON documents: the first book's file stays
    }
    merge_json_into(stored, std::move(incoming));
    found->second = json::to_pretty(stored);
}

}  // namespace orvik::merge
