/*
 * Implements the shared ordering rules that are not templates, plus the manifest read and the role
 * filter used beside them. The sorts work in place; the position and set builders return new
 * containers.
 */
#include "app/orderings.h"

#include "base/regular_file.h"

#include <fstream>
#include <sstream>

#include "base/text.h"

namespace orvik::order {

namespace fs = std::filesystem;

// With a backup of [a, b], members [x, b, a] get ranks 2, 1, 0 and become [a, b, x].
void sort_stack_members_on_restore(std::vector<std::string>& members, const std::vector<std::string>& backup_members) {
    std::map<std::string_view, std::size_t, std::less<>> first_position;
    // emplace ignores a repeated name, so its first position stands. The keys are views into
    // backup_members, which must stay unchanged during the sort.
    for (std::size_t i = 0; i < backup_members.size(); ++i) first_position.emplace(backup_members[i], i);
    auto rank = [&](const std::string& name) {
        auto it = first_position.find(name);
        return it == first_position.end() ? backup_members.size() : it->second;
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
}

void sort_replies_by_created_at(json::Array& replies) {
    // key returns a reference, so its fallback needs an object that outlives the call.
    static const std::string empty;
    auto key = [](const json::Value& reply) -> const std::string& {
        const json::Value* created = reply.find("createdAt");
        return created && created->is_string() ? created->as_string() : empty;
    };
    std::stable_sort(replies.begin(), replies.end(),
                     [&](const json::Value& a, const json::Value& b) { return key(a) < key(b); });
}

void sort_snapshot_ids(std::vector<std::int64_t>& ids) { std::sort(ids.begin(), ids.end(), std::greater<>()); }

std::string series_name_key(std::string_view name) { return to_lower(name); }

std::map<std::string, std::size_t, std::less<>> library_order_positions(const std::vector<std::string>& order) {
    std::map<std::string, std::size_t, std::less<>> positions;
    // Unlike the stack ranking, a later duplicate overwrites: [a, b, a] gives a position 2 and b
    // position 1.
    for (std::size_t i = 0; i < order.size(); ++i) positions.insert_or_assign(order[i], i);
    return positions;
}

std::set<std::string> ordered_text_set(const std::vector<std::string>& items) {
    return std::set<std::string>(items.begin(), items.end());
}

std::optional<std::string> read_book_manifest_bytes(const fs::path& library_root, std::string_view folder_name) {
    std::error_code error;
    // The read is capped at the manifest size limit; the error code is dropped, so callers see
    // only an empty result.
    return try_read_regular_file(library_root / folder_name / "manifest.json", error,
                                 max_file_bytes(FileKind::Manifest));
}

void keep_if_writer(std::vector<std::string>& items, std::string_view role) {
    if (role != "cowriter" && role != "owner") items.clear();
}

}  // namespace orvik::order
