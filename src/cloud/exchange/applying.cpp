#include "cloud/exchange/applying.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/no_replace_rename.h"
#include "base/timestamp.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/importing.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/book_merge.h"
#include "cloud/merge/json_merge.h"
#include "cloud/merge/scene_merge.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::exchange {

namespace fs = std::filesystem;
using json::Value;

namespace {

template <class Map>
const std::string* find_in(const Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

std::string refused(const std::string& path, std::string_view reason) { return change_not_taken_text(path, reason); }

// A local version replaced or removed by the sender's although this
// computer's record says it was changed here.
std::string changed_here_text(const std::string& path, const std::optional<std::string>& moved) {
    return path + " was changed on this computer too; yours is kept " +
           (moved ? "as " + *moved : std::string("in the scene's history")) + ".";
}

// When no free name is left for a copy of the local version.
constexpr std::string_view kChangedHereReason = "it would replace a change made on this computer";

// The base updates of one pass, applied to the state after it in the order
// collected, and the paths whose file here goes back with the next file.
struct BaseUpdates {
    std::vector<std::pair<std::string, std::optional<std::string>>> updates;
    std::set<std::string> resend;

    void set(const std::string& path, const std::string* bytes) {
        updates.emplace_back(path, bytes ? std::optional(*bytes) : std::nullopt);
    }
    void apply_to(records::ExchangeState& state) const {
        for (const auto& [path, bytes] : updates) {
            if (bytes) {
                state.base.insert_or_assign(path, file_digest(*bytes));
                if (path.ends_with(".json")) state.base_text.insert_or_assign(path, base_text_of(*bytes));
            } else {
                state.base.erase(path);
                state.base_text.erase(path);
            }
            std::erase(state.resend, path);
        }
        for (const std::string& path : resend) {
            if (std::find(state.resend.begin(), state.resend.end(), path) == state.resend.end()) {
                state.resend.push_back(path);
            }
        }
        std::sort(state.resend.begin(), state.resend.end());
    }
};

}  // namespace

records::ExchangeOpenResult apply_exchange_update(const ExchangeDirs& dirs, const ShareFileContents& contents,
                                                  records::ExchangeState state, std::string_view file_id) {
    if (std::find(state.seen.begin(), state.seen.end(), file_id) != state.seen.end()) {
        throw exchange_error("already_opened", "You already opened this file.");
    }
    const auto folder_name = find_book_folder_by_id(dirs.library, state.book_id);
    if (!folder_name) throw exchange_error("no_book", "The book this file belongs to isn't on this computer.");
    const fs::path book = dirs.library / *folder_name;

    // The role is the one this computer recorded, never one the file names.
    const std::string sender_role = state.role == "owner" ? state.partner_role : "owner";
    const bool full_sender = sender_role == "owner" || sender_role == "cowriter";

    std::set<std::string> removed;
    if (const Value* list = contents.header.find("removed"); list && list->is_array()) {
        for (const auto& item : list->as_array()) {
            if (item.is_string() && is_shared_file_name(item.as_string())) removed.insert(item.as_string());
        }
    }
    std::map<std::string, std::string> base_hashes;
    if (const Value* hashes = contents.header.find("baseHashes"); hashes && hashes->is_object()) {
        for (const auto& [path, digest] : hashes->as_object()) {
            if (digest.is_string()) base_hashes.emplace(path, digest.as_string());
        }
    }

    const SharedFileSet local = collect_shared_files(book);
    std::optional<Value> mine_book_json;
    if (auto it = local.find("book.json"); it != local.end()) mine_book_json = parse_or_null(it->second);

    records::ExchangeOpenResult result;
    result.kind = "merged";
    result.folder = *folder_name;
    result.title = read_book_title(book);
    result.from = state.partner_name;
    result.role = state.role;

    // The sender's files as this file leaves them: a received name that no
    // folder here holds, or that is a folder of another of them (or has one
    // of them among its folders), is passed over, as a sync passes it over.
    std::set<std::string> sender_names;
    for (const auto& [path, _] : state.base) {
        if (!removed.contains(path)) sender_names.insert(path);
    }
    for (const auto& [path, _] : contents.files) sender_names.insert(path);
    // The deletions come first: where the sender turned a folder into a
    // file (or back), they clear the way for the write.
    std::vector<std::string> paths(removed.begin(), removed.end());
    for (const auto& [path, _] : contents.files) {
        if (!removed.contains(path)) paths.push_back(path);
    }

    BaseUpdates base_updates;
    SharedFileSet on_disk = local;  // the local files as the pass leaves them
    // A write or deletion that fails for this one file passes it over: the
    // base keeps what this computer holds, and when that is the version the
    // base names (nothing changed here), the next file sends it back so
    // that the partner sends theirs again.
    const auto not_written = [&](const std::string& path, const std::string* mine, std::string warning) {
        result.warnings.push_back(std::move(warning));
        const std::string* recorded = find_in(state.base, path);
        if (mine ? recorded && file_digest(*mine) == *recorded : !recorded) base_updates.resend.insert(path);
    };
    // A scene version kept before the file is replaced; when it can't be
    // kept, the file is passed over rather than replaced.
    const auto keep_in_history = [&](const std::string& path, const std::string* mine, const std::string& bytes) {
        if (auto failure = failure_of_one_file(book, [&] { save_scene_history_copy(book, path, bytes); })) {
            not_written(path, mine, received_file_not_written(path, *failure));
            return false;
        }
        return true;
    };
    const auto write = [&](const std::string& path, const std::string* mine, const std::string& bytes) {
        for (const SetAside& aside : clear_way_for_received_file(book, path)) {
            for (auto it = on_disk.begin(); it != on_disk.end();) {
                if (!in_or_below(it->first, aside.path)) {
                    ++it;
                    continue;
                }
                result.warnings.push_back(
                    aside.moved_to ? kept_aside_text(it->first, *aside.moved_to + it->first.substr(aside.path.size()))
                                   : kept_in_history_text(it->first));
                it = on_disk.erase(it);
            }
        }
        if (auto failure = failure_of_one_file(book, [&] { write_shared_file(book, path, bytes); })) {
            not_written(path, mine, received_file_not_written(path, *failure));
            return false;
        }
        on_disk.insert_or_assign(path, bytes);
        return true;
    };
    for (const std::string& path : paths) {
        const std::string* mine = find_in(local, path);
        const std::string* theirs = removed.contains(path) ? nullptr : find_in(contents.files, path);
        const std::string* recorded_base = find_in(state.base, path);

        // The base that the merges and the restricted checks see: the
        // sender's copy only when it is the version this computer recorded;
        // otherwise, for a restricted sender, this computer's own text.
        const std::string* base_text = nullptr;
        if (const std::string* sent = find_in(contents.base, path);
            sent && (full_sender || (recorded_base && file_digest(*sent) == *recorded_base))) {
            base_text = sent;
        } else if (!full_sender && recorded_base) {
            const std::string* own = find_in(state.base_text, path);
            if (own && file_digest(*own) == *recorded_base) base_text = own;
        }
        // The digest mine is compared with: the sender's word for a full
        // sender, this computer's own record for a restricted one.
        const std::string* expected = full_sender ? find_in(base_hashes, path) : recorded_base;

        if (theirs && !holdable_among(sender_names, path)) {
            result.warnings.push_back(refused(path, kNotAFileNameReason));
            continue;
        }
        // 1. The same on both sides.
        if ((mine && theirs && file_digest(*mine) == file_digest(*theirs)) || (!mine && !theirs)) {
            base_updates.set(path, theirs);
            continue;
        }
        // The sender sends back what it holds unchanged (a file of this
        // computer's that it couldn't write), or says it holds nothing: no
        // change of its own, so only the base moves, and this computer's
        // version goes out again with its next file.
        const std::string* claimed = find_in(base_hashes, path);
        if ((theirs && claimed && file_digest(*theirs) == *claimed) || (!theirs && !claimed)) {
            base_updates.set(path, theirs);
            continue;
        }
        // 2. The sender's role may not touch this path.
        if (auto reason = check_file_change(sender_role, path)) {
            const bool page_only = path == "book.json" && base_text && theirs &&
                                   book_json_equal_except_page(parse_or_null(*base_text), parse_or_null(*theirs));
            if (!page_only) result.warnings.push_back(refused(path, *reason));
            continue;
        }
        // 3. A restricted sender: no removals, scenes only within the rules.
        if (!full_sender) {
            if (!theirs) {
                result.warnings.push_back(refused(path, kRemovedFileReason));
                continue;
            }
            if (is_scene_file(path)) {
                std::optional<Value> base_scene;
                if (base_text) base_scene = parse_or_null(*base_text);
                if (auto reason =
                        check_scene_change(sender_role, base_scene ? &*base_scene : nullptr, parse_or_null(*theirs))) {
                    result.warnings.push_back(refused(path, *reason));
                    continue;
                }
            }
        }
        // 4. Mine unchanged since the base: the sender's version stands.
        if ((mine && expected && file_digest(*mine) == *expected) || (!mine && !expected)) {
            // The base the sender names need not be the one recorded here:
            // a local version that this computer's record says was changed
            // here is kept (a scene in its history, anything else under a
            // free name beside it) and named.
            const bool changed_here =
                mine && path != "book.json" && (!recorded_base || file_digest(*mine) != *recorded_base);
            std::optional<std::string> moved;
            if (changed_here && !is_scene_file(path)) {
                moved = move_aside_shared_entry(book, path);
                if (!moved) {
                    result.warnings.push_back(refused(path, kChangedHereReason));
                    continue;
                }
                on_disk.erase(path);
            }
            if (mine && is_scene_file(path) && !keep_in_history(path, mine, *mine)) continue;
            const std::size_t told = result.warnings.size();
            if (changed_here) result.warnings.push_back(changed_here_text(path, moved));
            if (theirs) {
                if (!write(path, mine, *theirs)) {
                    // Nothing replaced it: the local version goes back.
                    if (moved && !move_without_replacing(book / *moved, book / path)) {
                        result.warnings.erase(result.warnings.begin() + static_cast<std::ptrdiff_t>(told));
                        on_disk.emplace(path, *mine);
                    }
                    continue;
                }
            } else {
                if (path != "book.json" && on_disk.contains(path)) {
                    if (auto failure = failure_of_one_file(book, [&] {
                            if (const std::error_code error = remove_shared_file(book, path))
                                throw io_error_body(error);
                        })) {
                        not_written(path, mine, received_file_not_removed(path, *failure));
                        continue;
                    }
                    on_disk.erase(path);
                }
            }
            base_updates.set(path, theirs);
            result.taken += 1;
            continue;
        }
        // 5. Both changed it.
        if (!mine) {
            if (!write(path, mine, *theirs)) continue;
            result.taken += 1;
            base_updates.set(path, theirs);
            continue;
        }
        if (!theirs) {
            base_updates.set(path, nullptr);
            continue;
        }
        std::optional<Value> base_value;
        if (base_text) base_value = parse_or_null(*base_text);
        const Value* b = base_value ? &*base_value : nullptr;
        const Value m = parse_or_null(*mine);
        const Value t = parse_or_null(*theirs);
        Value merged;
        if (path == "book.json") {
            merged = merge::merge_book_json(b, m, t);
        } else if (path == "comments.json") {
            merged = merge::merge_comments_file(b, m, t);
        } else if (path == "picturebook.json") {
            merged = merge::merge_json_value(b, m, t);
        } else if (is_scene_file(path)) {
            auto scene = merge::merge_scene_file(b, m, t);
            if (scene.conflict) {
                if (!keep_in_history(path, mine, *theirs)) continue;
                result.conflicts.push_back(scene_title_for_path(mine_book_json ? &*mine_book_json : nullptr, path));
            }
            merged = std::move(scene.scene);
        } else {
            result.warnings.push_back(path + " was changed by both of you; yours was kept.");
            result.merged += 1;
            base_updates.set(path, theirs);
            continue;
        }
        const std::string bytes = json::to_compact(merged);
        if (is_scene_file(path) && !keep_in_history(path, mine, *mine)) continue;
        if (!write(path, mine, bytes)) continue;
        result.merged += 1;
        base_updates.set(path, theirs);
    }

    base_updates.apply_to(state);
    if (const Value* round = contents.header.find("round"); round && round->kind() == json::Kind::U64) {
        state.round = std::max(state.round, static_cast<std::uint32_t>(round->as_u64()));
    }
    state.last_at = now_unix_millis();
    state.seen.push_back(std::string(file_id));
    if (state.partner_name.empty()) state.partner_name = header_text(contents.header, "fromName");
    write_exchange_state(dirs.app_folder, state);
    result.title = read_book_title(book);
    return result;
}

}  // namespace orvik::exchange
