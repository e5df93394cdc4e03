#include "cloud/exchange/applying.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/no_replace_rename.h"
#include "base/timestamp.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/importing.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/received_decision.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/setting_aside.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/not_taken.h"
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
// collected, and the received files not written whose file here goes back
// with the next file.
struct BaseUpdates {
    std::vector<std::pair<std::string, std::optional<std::string>>> updates;
    merge::NotTakenFiles resend;

    void set(const std::string& path, const std::string* bytes) {
        updates.emplace_back(path, bytes ? std::optional(*bytes) : std::nullopt);
    }
    void apply_to(records::ExchangeState& state) const {
        for (const auto& [path, bytes] : updates) {
            if (bytes) {
                state.base.insert_or_assign(path, file_digest(*bytes));
                if (keeps_base_text(path, *bytes)) state.base_text.insert_or_assign(path, base_text_of(*bytes));
            } else {
                state.base.erase(path);
                state.base_text.erase(path);
            }
            std::erase(state.resend, path);
        }
        keep_resend(state, resend);
    }
};

// One pass over the paths of an opened share file: each path is decided
// (decide_received_path), then acted on here, the files on disk and the
// result following along.
class ApplyPass {
public:
    ApplyPass(const fs::path& book, const records::ExchangeState& state, SharedFileSet local,
              records::ExchangeOpenResult& result)
        : book_(book), state_(state), on_disk_(std::move(local)), result_(result) {
        if (const std::string* details = find_in(on_disk_, "book.json")) mine_book_json_ = parse_or_null(*details);
    }

    void act(const ReceivedPath& in, const ReceivedDecision& decision) {
        const std::string path(in.path);
        switch (decision.action) {
            case ReceivedAction::Refuse:
                result_.warnings.push_back(refused(path, decision.reason));
                return;
            case ReceivedAction::PassOver:
                return;
            case ReceivedAction::MoveBase:
                updates.set(path, in.theirs);
                return;
            case ReceivedAction::Take:
                take(path, in.mine, in.theirs, decision.changed_here);
                return;
            case ReceivedAction::Merge:
                merge(path, in);
                return;
        }
    }

    BaseUpdates updates;
    std::map<std::string, std::string> kept_out;  // path -> digest of the sender's version kept out

private:
    // The sender's version (or its deletion) replaces this computer's.
    void take(const std::string& path, const std::string* mine, const std::string* theirs, bool changed_here) {
        std::optional<std::string> moved;
        if (changed_here && !is_scene_file(path)) {
            moved = move_aside_shared_entry(book_, path);
            if (!moved) {
                result_.warnings.push_back(refused(path, kChangedHereReason));
                return;
            }
            // Still on disk under its new name: a file of the sender's
            // written later may take that name, and moves it on, told.
            if (const auto it = on_disk_.find(path); it != on_disk_.end()) {
                on_disk_.emplace(*moved, std::move(it->second));
                on_disk_.erase(it);
            }
        }
        if (mine && is_scene_file(path) && !keep_in_history(path, mine, theirs, *mine)) return;
        const std::size_t told = result_.warnings.size();
        if (changed_here) result_.warnings.push_back(changed_here_text(path, moved));
        if (theirs) {
            if (!write(path, mine, theirs, *theirs)) {
                // Nothing replaced it: the local version goes back.
                if (moved && !move_without_replacing(book_ / *moved, book_ / path)) {
                    result_.warnings.erase(result_.warnings.begin() + static_cast<std::ptrdiff_t>(told));
                    on_disk_.erase(*moved);
                    on_disk_.emplace(path, *mine);
                }
                return;
            }
        } else if (path != "book.json" && on_disk_.contains(path)) {
            if (auto failure = failure_of_one_file(book_, [&] {
                    if (const std::error_code error = remove_shared_file(book_, path)) throw io_error_body(error);
                })) {
                not_written(path, mine, theirs, received_file_not_removed(path, *failure));
                return;
            }
            on_disk_.erase(path);
        }
        updates.set(path, theirs);
        result_.taken += 1;
    }

    // Both changed it: merged, or this computer's version kept with a
    // warning where no merge applies. A partner who may only mark the text
    // takes the sender's where both changed the same text, as a sync does.
    void merge(const std::string& path, const ReceivedPath& in) {
        SharedFileMerge merged =
            merge_shared_file(path, in.base_text, *in.mine, *in.theirs, own_version_of(state_.role));
        if (merged.conflict) {
            if (!keep_in_history(path, in.mine, in.theirs, *in.theirs)) return;
            result_.conflicts.push_back(scene_title_for_path(mine_book_json_ ? &*mine_book_json_ : nullptr, path));
        }
        if (merged.warning) result_.warnings.push_back(std::move(*merged.warning));
        if (merged.bytes) {
            if (is_scene_file(path) && !keep_in_history(path, in.mine, in.theirs, *in.mine)) return;
            if (!write(path, in.mine, in.theirs, *merged.bytes)) return;
        }
        if (merged.replaced_theirs) kept_out.insert_or_assign(path, file_digest(*in.theirs));
        result_.merged += 1;
        updates.set(path, in.theirs);
    }

    // A write or deletion that fails for this one file passes it over: the
    // base keeps what this computer holds, and when that is the version the
    // base names (nothing changed here), the next file sends it back so
    // that the partner sends theirs again.
    void not_written(const std::string& path, const std::string* mine, const std::string* theirs, std::string warning) {
        result_.warnings.push_back(std::move(warning));
        const std::string* recorded = find_in(state_.base, path);
        if (mine ? recorded && file_digest(*mine) == *recorded : !recorded) {
            updates.resend.emplace(path, received_change(theirs));
        }
    }

    // A scene version kept before the file is replaced; when it can't be
    // kept, the file is passed over rather than replaced.
    bool keep_in_history(const std::string& path, const std::string* mine, const std::string* theirs,
                         const std::string& bytes) {
        if (auto failure = failure_of_one_file(book_, [&] { save_scene_history_copy(book_, path, bytes); })) {
            not_written(path, mine, theirs, received_file_not_written(path, *failure));
            return false;
        }
        return true;
    }

    bool write(const std::string& path, const std::string* mine, const std::string* theirs, const std::string& bytes) {
        for (const SetAside& aside : clear_way_for_received_file(book_, path)) {
            for (auto it = on_disk_.begin(); it != on_disk_.end();) {
                if (!in_or_below(it->first, aside.path)) {
                    ++it;
                    continue;
                }
                result_.warnings.push_back(
                    aside.moved_to ? kept_aside_text(it->first, *aside.moved_to + it->first.substr(aside.path.size()))
                                   : kept_in_history_text(it->first));
                it = on_disk_.erase(it);
            }
        }
        if (auto failure = failure_of_one_file(book_, [&] { write_shared_file(book_, path, bytes); })) {
            not_written(path, mine, theirs, received_file_not_written(path, *failure));
            return false;
        }
        on_disk_.insert_or_assign(path, bytes);
        return true;
    }

    const fs::path& book_;
    const records::ExchangeState& state_;
    SharedFileSet on_disk_;  // the local files as the pass leaves them
    records::ExchangeOpenResult& result_;
    std::optional<Value> mine_book_json_;  // the local "book.json" as the pass began, for scene names
};

// Where the sender's merge kept out the version this computer last sent of a
// file ("keptOut" names its digest) and the file here is not the sender's
// version now, the member is told, and keeps hers (keep_version_kept_out).
void keep_what_was_kept_out(const fs::path& book, const ShareFileContents& contents,
                            const records::ExchangeState& state, records::ExchangeOpenResult& result) {
    const Value* kept_out = contents.header.find("keptOut");
    if (!kept_out || !kept_out->is_object()) return;
    for (const auto& [path, digest] : kept_out->as_object()) {
        const std::string* sent = find_in(state.base, path);
        const std::string* theirs = find_in(contents.files, path);
        if (!digest.is_string() || !sent || *sent != digest.as_string() || !theirs || !is_shared_file_name(path))
            continue;
        const std::optional<std::string> mine = read_shared_file(book, path);
        if (!mine || file_digest(*mine) == file_digest(*theirs)) continue;
        // A name the file brings, or one agreed with, is another file of the
        // book: her copy is never met as a change of it.
        const ListedName listed = [&](std::string_view name) {
            return lists_name(contents.files, name) || lists_name(state.base, name);
        };
        if (std::optional<std::string> warning =
                keep_version_kept_out(book, path, state.partner_name, *mine, false, listed))
            result.warnings.push_back(std::move(*warning));
    }
}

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
    const bool full_sender = is_full_role(sender_role);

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

    records::ExchangeOpenResult result;
    keep_what_was_kept_out(book, contents, state, result);
    const SharedFileSet local = collect_shared_files(book);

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

    ApplyPass pass(book, state, local, result);
    for (const std::string& path : paths) {
        const std::string* recorded = find_in(state.base, path);
        const std::string* theirs = removed.contains(path) ? nullptr : find_in(contents.files, path);
        const ReceivedPath in{
            .path = path,
            .mine = find_in(local, path),
            .theirs = theirs,
            .claimed = find_in(base_hashes, path),
            .recorded = recorded,
            .base_text =
                base_text_seen(full_sender, find_in(contents.base, path), recorded, find_in(state.base_text, path)),
            .sender_role = sender_role,
            .holdable = !theirs || holdable_among(sender_names, path),
        };
        pass.act(in, decide_received_path(in));
    }

    pass.updates.apply_to(state);
    for (auto& [path, digest] : pass.kept_out) state.kept_out.insert_or_assign(path, std::move(digest));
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
