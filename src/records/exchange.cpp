/*
 * Ties the exchange records to their JSON keys and finds the saved exchanges of one book. Each
 * RecordDef table pairs keys with members, and the rec functions work through those pairs. A
 * lookup lists the exchange folder, sorts the paths, reads each file under a size cap, parses it
 * into an ExchangeState and keeps it when its bookId matches. A file that can't be read or parsed
 * is passed over and the rest still count. A state can then be cut down to the shorter
 * ExchangePartner.
 */
#include "records/exchange.h"

#include <algorithm>
#include <system_error>

#include "base/regular_file.h"
#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

// resend and keptOut may be missing on reading, and they have to be: both are left out when empty,
// so a state with no resend paths is written without that key and must still load.
template <>
struct RecordDef<ExchangeState> {
    static const auto& fields() {
        // Built on the first call and shared afterwards; being static, it outlives the reference
        // handed back.
        static const auto table = std::make_tuple(
            required("exchangeId", &ExchangeState::exchange_id), required("bookId", &ExchangeState::book_id),
            required("role", &ExchangeState::role), required("partnerRole", &ExchangeState::partner_role),
            required("partnerName", &ExchangeState::partner_name), required("round", &ExchangeState::round),
            optional("lastAt", &ExchangeState::last_at), required("base", &ExchangeState::base),
            required("baseText", &ExchangeState::base_text), required("seen", &ExchangeState::seen),
            defaulted("resend", &ExchangeState::resend).omit_when_empty(),
            defaulted("keptOut", &ExchangeState::kept_out).omit_when_empty());
        return table;
    }
};

template <>
struct RecordDef<ExchangePartner> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("exchangeId", &ExchangePartner::exchange_id), required("name", &ExchangePartner::name),
            required("theirRole", &ExchangePartner::their_role), required("round", &ExchangePartner::round),
            optional("lastAt", &ExchangePartner::last_at));
        return table;
    }
};

template <>
struct RecordDef<ExchangeFileResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("exchangeId", &ExchangeFileResult::exchange_id), required("files", &ExchangeFileResult::files),
            required("bytes", &ExchangeFileResult::bytes), required("warnings", &ExchangeFileResult::warnings));
        return table;
    }
};

template <>
struct RecordDef<ExchangeOpenResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("kind", &ExchangeOpenResult::kind), required("folder", &ExchangeOpenResult::folder),
            required("title", &ExchangeOpenResult::title), required("from", &ExchangeOpenResult::from),
            required("role", &ExchangeOpenResult::role), required("taken", &ExchangeOpenResult::taken),
            required("merged", &ExchangeOpenResult::merged), required("conflicts", &ExchangeOpenResult::conflicts),
            required("warnings", &ExchangeOpenResult::warnings));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::ExchangeState)
ORVIK_RECORD_DEFINE(orvik::records::ExchangePartner)
ORVIK_RECORD_DEFINE(orvik::records::ExchangeFileResult)
ORVIK_RECORD_DEFINE(orvik::records::ExchangeOpenResult)

namespace orvik::records {

namespace {

// An exchange's state holds the text of every JSON file of its book, so it
// takes a document's cap.
std::optional<std::string> read_exchange_state_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    return try_read_regular_file(path, ec, max_file_bytes(FileKind::Document));
}

}  // namespace

// The initialiser goes by position, and the state declares partner_role before partner_name while
// ExchangePartner takes the name first. Both are strings, so a swap here would still compile.
ExchangePartner exchange_partner(const ExchangeState& state) {
    return ExchangePartner{state.exchange_id, state.partner_name, state.partner_role, state.round, state.last_at};
}

std::vector<ExchangeState> book_exchange_states(const std::filesystem::path& exchange_folder,
                                                std::string_view book_id) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    // A missing folder sets ec and yields the end iterator, so the loop body doesn't run and the
    // result is empty. An error while stepping ends the loop too, and the paths gathered up to
    // then are still used.
    for (std::filesystem::directory_iterator it(exchange_folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    // Listing order is the order of the names' bytes, so results repeat.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });

    std::vector<ExchangeState> states;
    for (const auto& entry : entries) {
        // State files are named by ids of letters, digits and "-"; a name with
        // a leading dot is a temporary file that a failed write left behind.
        if (entry.filename().native().starts_with('.')) continue;
        auto bytes = read_exchange_state_bytes(entry);
        if (!bytes) continue;
        // The try sits inside the loop so that one damaged file drops out alone. Only
        // json::ParseError is swallowed here; other exceptions leave the function.
        try {
            auto state = rec::from_bytes<ExchangeState>(*bytes);
            if (state.book_id == book_id) states.push_back(std::move(state));
        } catch (const json::ParseError&) {
        }
    }
    return states;
}

}  // namespace orvik::records
