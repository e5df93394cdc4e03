/*
 * Turns the changes in a book folder into a share file and then moves the exchange's record
 * forward to match. Both commands take the same path: check the folder and the book, collect the
 * shared files, compare their digests with the state's base, build a header, write the file, then
 * advance and save the state. OutgoingChanges carries the outcome of the comparison through these
 * steps. The header and the file need the state as it was before the advance, so the order
 * matters, and each refusal thrown here comes before the share file is written.
 */
#include "cloud/exchange/making.h"

#include <algorithm>
#include <optional>

#include "base/error.h"
#include "base/names.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/text_choices.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"

namespace orvik::exchange {

namespace fs = std::filesystem;
using records::ExchangeFileResult;
using records::ExchangeState;

namespace {

bool may_remove(std::string_view role) { return role == "owner" || role == "cowriter"; }

fs::path checked_book_folder(const ExchangeDirs& dirs, std::string_view folder_name) {
    // The one book folder rule ("", ".", "..", separators, ":" and NUL refused).
    if (!name_allowed(NameRule::CopiedBookFolder, folder_name)) {
        throw exchange_error("error", "Invalid book folder");
    }
    return dirs.library / std::string(folder_name);
}


// The caller gives the count, since an update also counts removals while an invitation has none.
ExchangeFileResult file_result(const ExchangeState& state, const OutgoingChanges& changes, std::uint64_t files,
                               std::uint64_t bytes) {
    return ExchangeFileResult{state.exchange_id, files, bytes, changes.warnings};
}

}  // namespace

// The base digest is taken from the raw bytes, so the text kept for a file with invalid UTF-8
// doesn't hash to that digest.
std::string base_text_of(std::string_view bytes) { return utf8_lossy(bytes); }

OutgoingChanges collect_outgoing_changes(const SharedFileSet& files, const ExchangeState& state,
                                         std::string_view sender_role) {
    OutgoingChanges changes;
    const bool removal = may_remove(sender_role);
    for (const auto& [path, bytes] : files) {
        auto base = state.base.find(path);
        // A path without a base entry counts as changed, so the empty base of a new exchange lets
        // the whole set through to the role checks.
        if (base != state.base.end() && base->second == file_digest(bytes)) continue;
        auto reason = check_file_change(sender_role, path);
        if (!reason && !removal && is_scene_file(path)) {
            // Without a recorded base text the scene check gets nullptr, which keeps "no base"
            // apart from a base that was parsed.
            std::optional<json::Value> base_scene;
            if (auto text = state.base_text.find(path); text != state.base_text.end()) {
                base_scene = parse_or_null(text->second);
            }
            reason = check_scene_change(sender_role, base_scene ? &*base_scene : nullptr, parse_or_null(bytes));
        }
        if (reason) {
            // A change held back never enters `files`, so its base digest stays put and the same
            // warning comes again with each later file until the contents match the base.
            changes.warnings.push_back("Your change to " + path + " stays on this computer only: " + *reason + ".");
        } else {
            changes.files.emplace(path, bytes);
        }
    }
    if (removal) {
        // The binary search below needs `removed` sorted, which rests on the base being walked in
        // path order.
        for (const auto& [path, _] : state.base) {
            if (!files.contains(path)) changes.removed.push_back(path);
        }
    }
    // What the partner's last file couldn't change here goes back as this
    // computer holds it, unchanged against the base the header names, for
    // any role: it carries no change of its own.
    for (const std::string& path : state.resend) {
        // Only two cases add something here. A path neither held nor in the base goes out as a
        // removal; a file that still matches its base, which the first loop skipped as unchanged,
        // goes out as a file. A held file that differs from its base was already sent or warned
        // about above, and stays as decided there.
        auto base = state.base.find(path);
        auto held = files.find(path);
        if (held == files.end()) {
            if (base == state.base.end() && !std::binary_search(changes.removed.begin(), changes.removed.end(), path)) {
                // Inserting at the upper bound keeps the order for the next search: "b" put into
                // {"a", "c"} gives {"a", "b", "c"}. A path listed twice in `resend` is then found
                // and added once.
                changes.removed.insert(std::upper_bound(changes.removed.begin(), changes.removed.end(), path), path);
            }
        } else if (base != state.base.end() && base->second == file_digest(held->second)) {
            changes.files.emplace(path, held->second);
        }
    }
    return changes;
}

void advance_exchange_state(ExchangeState& state, const OutgoingChanges& changes) {
    for (const auto& [path, bytes] : changes.files) {
        state.base.insert_or_assign(path, file_digest(bytes));
        if (keeps_base_text(path, bytes)) state.base_text.insert_or_assign(path, base_text_of(bytes));
    }
    for (const auto& path : changes.removed) {
        // A removal that came from `resend` may have no base entry; erasing it then does nothing.
        state.base.erase(path);
        state.base_text.erase(path);
    }
    for (const auto& [path, _] : changes.files) state.kept_out.erase(path);
    for (const auto& path : changes.removed) state.kept_out.erase(path);
    // A path that went out neither as a file nor as a removal stays listed and is tried again with
    // the next file, such as one whose local change the role held back.
    std::erase_if(state.resend, [&](const std::string& path) {
        return changes.files.contains(path) ||
               std::find(changes.removed.begin(), changes.removed.end(), path) != changes.removed.end();
    });
    state.round += 1;  // unsigned: wraps to 0
    state.last_at = now_unix_millis();
}

ExchangeFileResult exchange_create(const ExchangeDirs& dirs, std::string_view folder_name, std::string_view my_name,
                                   std::string_view partner_name, std::string_view role,
                                   std::string_view destination) {
    const fs::path book = checked_book_folder(dirs, folder_name);
    if (!is_one_of(role, kPartnerRoles)) {
        throw exchange_error("error", "Choose what they can do.");
    }
    const json::Value manifest = read_book_manifest_value(book);
    const json::Value* id = manifest.find("id");
    if (!id || !id->is_string() || id->as_string().empty()) throw exchange_error("error", "This book has no id.");
    const std::string book_id = id->as_string();

    if (collab_state_id_allowed(book_id)) {
        std::error_code ec;
        if (auto bytes = try_read_regular_file(collab_state_path(dirs.app_folder, book_id), ec,
                                                 max_file_bytes(FileKind::Settings))) {
            // Stays empty when the file doesn't parse or has no text role. An empty optional
            // differs from "owner", so such a file refuses the command rather than letting it
            // pass.
            std::optional<std::string> collab_role;
            try {
                collab_role = role_text(json::parse(*bytes));
            } catch (const json::ParseError&) {
            }
            if (collab_role != "owner") {
                throw exchange_error("not_owner", "Only the person who owns this book can make a file for someone.");
            }
        }
    }
    // One exchange in which this side isn't the owner is enough to refuse, even if others of the
    // same book say "owner".
    for (const auto& existing : list_exchanges(dirs.app_folder, book_id)) {
        if (existing.role != "owner") {
            throw exchange_error("not_owner",
                                 "Only the person who started sharing this book can make a new file for someone.");
        }
    }
    // Of the partner roles this leaves out "commenter" and "editor". A missing type, or one that
    // isn't text, skips the rule.
    const json::Value* book_type = manifest.find("bookType");
    if (book_type && book_type->is_string() && book_type->as_string() == "children" && role != "viewer" &&
        role != "cowriter") {
        throw exchange_error("error", "In a picture book, people can be co-writers or viewers.");
    }
    const SharedFileSet files = collect_shared_files(book);

    ExchangeState state;
    state.exchange_id = new_uuid_v4();
    state.book_id = book_id;
    state.role = "owner";
    state.partner_role = std::string(role);
    state.partner_name = std::string(trim_white_space(partner_name));
    const OutgoingChanges changes = collect_outgoing_changes(files, state, "owner");
    const json::Value header = build_exchange_header(state, changes, read_book_title(book), my_name, partner_name,
                                                     "owner", role, "invite");
    const std::uint64_t bytes = write_share_file(fs::path(std::string(destination)), state.base_text, changes, header);
    // Reached only once the share file is written: if the write throws, no state is saved and the
    // new exchange id stays unknown here.
    advance_exchange_state(state, changes);
    write_exchange_state(dirs.app_folder, state);
    return file_result(state, changes, changes.files.size(), bytes);
}

ExchangeFileResult exchange_update(const ExchangeDirs& dirs, std::string_view folder_name,
                                   std::string_view exchange_id, std::string_view my_name,
                                   std::string_view destination) {
    const fs::path book = checked_book_folder(dirs, folder_name);
    auto state = read_exchange_state(dirs.app_folder, exchange_id);
    if (!state) throw exchange_error("no_exchange", "That person isn't on this book any more.");
    const json::Value manifest = read_book_manifest_value(book);
    const json::Value* id = manifest.find("id");
    // The folder and the exchange are named separately by the caller. With another book's folder,
    // its files would be compared with this exchange's base, and those it lacks could go out as
    // removals.
    if (!id || !id->is_string() || id->as_string() != state->book_id) {
        throw exchange_error("wrong_book", "That isn't the book this file is for.");
    }
    const SharedFileSet files = collect_shared_files(book);
    const bool owner = state->role == "owner";
    // The state's role is this side's own, and one side is the owner: a state with role "editor"
    // sends as "editor" to "owner". made_here in opening.cpp knows this computer's own files by
    // the same pair.
    const std::string sender_role = owner ? "owner" : state->role;
    const std::string recipient_role = owner ? state->partner_role : "owner";
    const OutgoingChanges changes = collect_outgoing_changes(files, *state, sender_role);
    // Files and removals added from `resend` count too, so an update can be made without any new
    // local change.
    if (changes.files.empty() && changes.removed.empty()) {
        throw exchange_error("nothing_new", "Nothing has changed since the last file, so there is nothing to send yet.");
    }
    const json::Value header = build_exchange_header(*state, changes, read_book_title(book), my_name,
                                                     state->partner_name, sender_role, recipient_role, "update");
    // The base texts passed here must be those from before the advance; advancing first would put
    // the new text where the agreed one belongs.
    const std::uint64_t bytes =
        write_share_file(fs::path(std::string(destination)), state->base_text, changes, header);
    advance_exchange_state(*state, changes);
    write_exchange_state(dirs.app_folder, *state);
    return file_result(*state, changes, changes.files.size() + changes.removed.size(), bytes);
}

// A missing role and one of another type both give nullopt, which exchange_create treats as not
// being the owner.
std::optional<std::string> role_text(const json::Value& value) {
    const json::Value* role = value.find("role");
    if (role && role->is_string()) return role->as_string();
    return std::nullopt;
}

}  // namespace orvik::exchange
