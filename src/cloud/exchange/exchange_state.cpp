/*
 * Keeps what this computer remembers of each exchange as one JSON file, and answers questions
 * about a book's sharing from those files. Paths all come from state_path, and single states are
 * read through read_exchange_state, which turns a refused id or bad content into "none" instead of
 * an error. Writing and deleting do throw when the disk refuses. The questions about a book start
 * from list_exchanges, whose order decides which exchange speaks for the book. Nothing is cached,
 * so each call sees the files as they are then.
 */
#include "cloud/exchange/exchange_state.h"

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/regular_file.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/shared_files.h"
#include "json/error.h"

namespace orvik::exchange {

namespace fs = std::filesystem;
using records::ExchangeState;

namespace {

// The id becomes a file name, so "." and both slashes are refused: "../x" can't lead out of the
// exchange folder. The ranges are spelled out because isalnum depends on the locale.
bool exchange_id_readable(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

fs::path state_path(const fs::path& app_folder, std::string_view exchange_id) {
    return exchange_folder(app_folder) / (std::string(exchange_id) + ".json");
}

}  // namespace

fs::path exchange_folder(const fs::path& app_folder) { return app_folder / "exchange"; }

std::optional<ExchangeState> read_exchange_state(const fs::path& app_folder, std::string_view exchange_id) {
    if (!exchange_id_readable(exchange_id)) return std::nullopt;
    std::error_code ec;
    auto bytes = try_read_regular_file(state_path(app_folder, exchange_id), ec, max_file_bytes(FileKind::Document));
    if (!bytes) return std::nullopt;
    try {
        ExchangeState state = rec::from_bytes<ExchangeState>(*bytes);
        // A state is read only from its own file: writing one that records
        // another id back would replace that other file.
        if (state.exchange_id != exchange_id) return std::nullopt;
        return state;
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

void write_exchange_state(const fs::path& app_folder, const ExchangeState& state) {
    std::error_code ec;
    // A folder that already exists is no error here, so the first write and later ones take the
    // same path.
    fs::create_directories(exchange_folder(app_folder), ec);
    if (ec) throw io_error_body(ec);
    if (auto write_ec = try_write_file_atomic(state_path(app_folder, state.exchange_id), rec::to_pretty(state))) {
        throw io_error_body(write_ec);
    }
}

// A null pointer means the sender's file no longer has the path, which differs from an empty file:
// that one still gets a digest.
merge::TheirChange received_change(const std::string* theirs) {
    if (theirs) return file_digest(*theirs);
    return merge::Removal{};
}

void keep_resend(ExchangeState& state, const merge::NotTakenFiles& files) {
    // Paths already waiting are not added twice, and the whole list is sorted again afterwards,
    // not just the new part. With "b" waiting and "a" and "b" not taken, resend becomes "a", "b".
    for (const auto& [path, _] : files) {
        if (std::find(state.resend.begin(), state.resend.end(), path) == state.resend.end()) {
            state.resend.push_back(path);
        }
    }
    std::sort(state.resend.begin(), state.resend.end());
}

std::vector<ExchangeState> list_exchanges(const fs::path& app_folder, std::string_view book_id) {
    auto states = records::book_exchange_states(exchange_folder(app_folder), book_id);
    // Partner names can repeat, so the id settles ties and the order doesn't hang on how the
    // folder was listed.
    std::stable_sort(states.begin(), states.end(), [](const ExchangeState& a, const ExchangeState& b) {
        return std::tie(a.partner_name, a.exchange_id) < std::tie(b.partner_name, b.exchange_id);
    });
    return states;
}

void remove_exchange_state(const fs::path& app_folder, std::string_view exchange_id) {
    // Reading first means a file is deleted only when it parses and records this very id. If it
    // vanishes between the read and the removal, fs::remove reports no error and the call still
    // succeeds.
    if (!read_exchange_state(app_folder, exchange_id)) return;
    std::error_code ec;
    fs::remove(state_path(app_folder, exchange_id), ec);
    if (ec) throw io_error_body(ec);
}

std::optional<ExchangeRole> exchange_role_for_book(const fs::path& app_folder, std::string_view book_id) {
    auto states = list_exchanges(app_folder, book_id);
    if (states.empty()) return std::nullopt;
    // With several exchanges the first in list order answers for the whole book, so the others'
    // roles are not looked at.
    const ExchangeState& first = states.front();
    if (first.role == "owner") return ExchangeRole{"owner", true, std::nullopt};
    return ExchangeRole{first.role, false, first.partner_name};
}

std::optional<json::Value> exchange_info_for_book(const fs::path& app_folder, std::string_view book_id) {
    auto role = exchange_role_for_book(app_folder, book_id);
    if (!role) return std::nullopt;
    // An exchange knows its partner by name, so "ownerEmail" carries that name here, or null when
    // this computer owns the book.
    return json::Value::object({{"shared", true},
                                {"role", role->role},
                                {"isOwner", role->is_owner},
                                {"ownerEmail", role->partner_name ? json::Value(*role->partner_name) : json::Value()},
                                {"lastSyncedAt", json::Value()},
                                {"mode", "file"}});
}

std::vector<records::ExchangePartner> exchange_partners(std::string_view folder_name) {
    const ExchangeDirs dirs = resolve_exchange_dirs();
    // The folder name is joined below the library root: refuse one that could leave it.
    if (!name_allowed(NameRule::CopiedBookFolder, folder_name)) {
        throw exchange_error("error", "Invalid book folder");
    }
    const json::Value manifest = read_book_manifest_value(dirs.library / std::string(folder_name));
    const json::Value* id = manifest.find("id");
    // A missing id, or one that is no string, becomes "" and the listing goes on with that instead
    // of failing.
    const std::string book_id = id && id->is_string() ? id->as_string() : std::string();
    std::vector<records::ExchangePartner> partners;
    for (const auto& state : list_exchanges(dirs.app_folder, book_id)) {
        records::ExchangePartner partner = records::exchange_partner(state);
        // A state whose own role isn't "owner" has the owner as its partner: for "editor" the
        // answer is "owner", while for "owner" it is the recorded partner_role.
        partner.their_role = state.role == "owner" ? state.partner_role : "owner";
        partners.push_back(std::move(partner));
    }
    return partners;
}

void exchange_remove(std::string_view exchange_id) {
    const ExchangeDirs dirs = resolve_exchange_dirs();
    remove_exchange_state(dirs.app_folder, exchange_id);
}

}  // namespace orvik::exchange
