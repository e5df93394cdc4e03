#pragma once
// Exchange of a book through share files: the state of one exchange,
// "exchange/<exchangeId>.json" in the application folder, and the results of
// the exchange commands.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct ExchangeState {
    static constexpr std::string_view record_name = "ExchangeState";
    std::string exchange_id;  // ASCII letters, digits and "-"; names the file
    std::string book_id;
    std::string role;
    std::string partner_role;
    std::string partner_name;
    std::uint32_t round = 0;
    std::optional<std::int64_t> last_at;  // milliseconds since 1970 of the last share file
    std::map<std::string, std::string> base;       // shared path -> lower-case hex SHA-256
    std::map<std::string, std::string> base_text;  // ".json" path -> its text at the last exchange
    std::vector<std::string> seen;                 // ids of the share files taken in, in order
    // Paths whose version the partner sent couldn't be written here: base
    // holds what this computer really has, and the next file sends that
    // again as unchanged (or as removed when it has none), so that the
    // partner's next file brings theirs again. Written only when not empty.
    std::vector<std::string> resend;
    // Path -> digest of the partner's version that a merge here kept out
    // for this computer's (a scene's conflict, a file kept whole): the next
    // file that carries the path says so ("keptOut"), so that the partner is
    // told. Written only when not empty.
    std::map<std::string, std::string> kept_out;
};

// One element of the exchange_partners result.
struct ExchangePartner {
    static constexpr std::string_view record_name = "ExchangePartner";
    std::string exchange_id;
    std::string name;
    std::string their_role;
    std::uint32_t round = 0;
    std::optional<std::int64_t> last_at;
};

ExchangePartner exchange_partner(const ExchangeState& state);

// The result of exchange_create and exchange_update.
struct ExchangeFileResult {
    static constexpr std::string_view record_name = "ExchangeFileResult";
    std::string exchange_id;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> warnings;
};

// The result of exchange_open.
struct ExchangeOpenResult {
    static constexpr std::string_view record_name = "ExchangeOpenResult";
    std::string kind;  // "new" or "merged"
    std::string folder;
    std::string title;
    std::string from;
    std::string role;
    std::uint64_t taken = 0;
    std::uint64_t merged = 0;
    std::vector<std::string> conflicts;
    std::vector<std::string> warnings;
};

// The states in the exchange folder whose bookId is `book_id`, in listing
// order. Entries that can't be read or don't parse, states of other books and
// leftover temporary files of the atomic writer are passed over; a missing
// folder gives none.
std::vector<ExchangeState> book_exchange_states(const std::filesystem::path& exchange_folder,
                                                std::string_view book_id);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::ExchangeState)
ORVIK_RECORD(orvik::records::ExchangePartner)
ORVIK_RECORD(orvik::records::ExchangeFileResult)
ORVIK_RECORD(orvik::records::ExchangeOpenResult)
