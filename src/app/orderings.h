#pragma once
// The orderings and filters that command bodies share, so that every list
// of one kind is sorted by one rule. (The searches for resources are the
// speech engines' own: commands/speech/resources.h.) Text keys compare byte by byte on
// their UTF-8 form (std::string's own ordering); "stable" keeps elements with
// equal keys in their input order.
//
// The record orderings are templates over the record's member names, so each
// subsystem applies them to its own record type.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "records/record.h"

namespace orvik::order {

// ---- orderings -------------------------------------------------------------

// Stack members put back on restore: by the position of each name's first
// exact match in the backup's member list; names the backup does not list
// come after, in their previous order.
void sort_stack_members_on_restore(std::vector<std::string>& members, const std::vector<std::string>& backup_members);

// Replies of a comment thread: by their "createdAt" text, ascending, stable;
// a reply without it, or with a value that is not text, sorts as "".
void sort_replies_by_created_at(json::Array& replies);

// Snapshot ids (Unix milliseconds): newest first.
void sort_snapshot_ids(std::vector<std::int64_t>& ids);

// Edits of a scene merge: by `start`, then `end`, ascending, stable.
template <class Edit>
void sort_scene_merge_edits(std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });
}

// Exchanges of a book: by `partner_name`, then `exchange_id`, stable.
template <class Exchange>
void sort_exchanges(std::vector<Exchange>& exchanges) {
    std::stable_sort(exchanges.begin(), exchanges.end(), [](const Exchange& a, const Exchange& b) {
        if (a.partner_name != b.partner_name) return a.partner_name < b.partner_name;
        return a.exchange_id < b.exchange_id;
    });
}

// Characters: by `name`, case-sensitive, stable.
template <class Character>
void sort_characters(std::vector<Character>& characters) {
    std::stable_sort(characters.begin(), characters.end(),
                     [](const Character& a, const Character& b) { return a.name < b.name; });
}

// Books of a series: by `number`, ascending; a number of 0 (none) after
// every numbered book; stable.
template <class Book>
void sort_series_books(std::vector<Book>& books) {
    auto rank = [](const Book& b) { return std::pair<bool, decltype(b.number)>(b.number == 0, b.number); };
    std::stable_sort(books.begin(), books.end(), [&](const Book& a, const Book& b) { return rank(a) < rank(b); });
}

// The sort key of a series name: the name fully lower-cased.
std::string series_name_key(std::string_view name);

// Series: by `name` after lower-casing both, stable.
template <class Series>
void sort_series(std::vector<Series>& series) {
    std::vector<std::pair<std::string, Series>> keyed;
    keyed.reserve(series.size());
    for (auto& s : series) keyed.emplace_back(series_name_key(s.name), std::move(s));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    series.clear();
    for (auto& [key, s] : keyed) series.push_back(std::move(s));
}

// The position of each id in the library order file; an id listed twice
// takes its last position.
std::map<std::string, std::size_t, std::less<>> library_order_positions(const std::vector<std::string>& order);

// The library list: by `created_at`, ascending, then by the position of the
// book's `id` in the stored order; books the order does not list come after
// every listed one, in creation order. Both passes are stable.
template <class Summary>
void sort_library(std::vector<Summary>& books, const std::vector<std::string>& order) {
    std::stable_sort(books.begin(), books.end(),
                     [](const Summary& a, const Summary& b) { return a.created_at < b.created_at; });
    if (order.empty()) return;
    const auto positions = library_order_positions(order);
    auto rank = [&](const Summary& s) {
        auto it = positions.find(s.id);
        return it == positions.end() ? order.size() : it->second;
    };
    std::stable_sort(books.begin(), books.end(), [&](const Summary& a, const Summary& b) { return rank(a) < rank(b); });
}

// The date and time that a backup archive's name carries, compared by date,
// then second of the day, then fraction.
struct ArchiveTime {
    std::int64_t days = 0;           // days since 1970-01-01
    std::uint32_t second_of_day = 0;
    std::uint32_t nanosecond = 0;
    friend auto operator<=>(const ArchiveTime&, const ArchiveTime&) = default;
};

// Backup archives (for retention and for the list): newest first, stable.
// `time_of(element)` gives its ArchiveTime.
template <class Archive, class TimeOf>
void sort_newest_first(std::vector<Archive>& archives, TimeOf time_of) {
    std::stable_sort(archives.begin(), archives.end(),
                     [&](const Archive& a, const Archive& b) { return time_of(b) < time_of(a); });
}

// Ordered text sets and text-keyed maps built from a list: each key once,
// ascending; for maps the last entry of a key wins.
std::set<std::string> ordered_text_set(const std::vector<std::string>& items);
template <class V>
std::map<std::string, V> ordered_text_map(std::vector<std::pair<std::string, V>> items) {
    std::map<std::string, V> out;
    for (auto& [k, v] : items) out.insert_or_assign(std::move(k), std::move(v));
    return out;
}

// ---- searches and filters ---------------------------------------------------

// The bytes of a book's "manifest.json"; none when it cannot be read.
std::optional<std::string> read_book_manifest_bytes(const std::filesystem::path& library_root,
                                                    std::string_view folder_name);

// The ids of the books in the given folders, in no order: each folder's
// manifest read as `Manifest`; a folder whose manifest cannot be read or
// parsed is skipped without a report.
template <class Manifest>
std::set<std::string> index_local_books_step(const std::filesystem::path& library_root,
                                             const std::vector<std::string>& folder_names) {
    std::set<std::string> ids;
    for (const auto& folder : folder_names) {
        std::optional<std::string> bytes = read_book_manifest_bytes(library_root, folder);
        if (!bytes) continue;
        try {
            // Copied from the manifest, not moved out of it (see
            // base/document_arena.h).
            const Manifest manifest = rec::from_bytes<Manifest>(*bytes);
            ids.insert(manifest.id);
        } catch (const Error&) {
        }
    }
    return ids;
}

// Keeps every element when the role is exactly "cowriter" or "owner", and
// none otherwise.
void keep_if_writer(std::vector<std::string>& items, std::string_view role);

}  // namespace orvik::order
