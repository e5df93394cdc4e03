// libFuzzer target for the state files of a shared book, read through the
// program's own readers as a sync, an exchange or the book list reads them:
// the collaboration state ("collab/<bookId>.json": read_collab_state, both
// the collaboration's and the exchange's) and the exchange state
// ("exchange/<exchangeId>.json": read_exchange_state, list_exchanges, the
// book's exchange role and description). The input is the file's bytes.
//
// Besides not crashing, it checks what must always hold: the readers never
// throw; both readers of the collaboration state agree; a state read for an
// id is the state of that id (so writing it back replaces its own file) and
// is listed with its book; a
// state that reads writes out through the program's writer and reads back
// the same; the received files not taken read as changes and are kept
// again as they were.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/sync_attempts.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/book_folders.h"
#include "fuzz_support.h"
#include "records/collab.h"
#include "records/exchange.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBookId = "book-1";
constexpr std::string_view kExchangeId = "x-1";

const fs::path& app_folder() {
    static const fuzz::ScratchFolder folder("state-files");
    return folder.path();
}

void check_collab_state(std::string_view bytes) {
    const fs::path collab = app_folder() / "collab";
    fs::remove_all(collab);
    fs::create_directories(collab);
    fuzz::write_file(collab / (std::string(kBookId) + ".json"), bytes);

    const auto state = collab::read_collab_state(app_folder(), kBookId);
    const auto seen_by_exchange =
        exchange::read_collab_state(exchange::ExchangeDirs{app_folder(), app_folder()}, kBookId);
    ORVIK_FUZZ_CHECK(state.has_value() == seen_by_exchange.has_value());
    if (!state) return;
    ORVIK_FUZZ_CHECK(rec::to_compact(*state) == rec::to_compact(*seen_by_exchange));
    // The state read for a book is that book's: writing it back replaces
    // the file it came from, never another book's.
    ORVIK_FUZZ_CHECK(state->book_id == kBookId);
    records::CollabState kept = *state;
    collab::keep_not_taken(kept, collab::not_taken_of(*state));
    ORVIK_FUZZ_CHECK(kept.not_taken == state->not_taken);
    try {
        collab::write_collab_state(app_folder(), *state);
    } catch (const Error&) {
        // A book id that can't name a state file is refused.
        ORVIK_FUZZ_CHECK(!collab::is_collab_state_id(state->book_id));
        return;
    }
    const auto again = collab::read_collab_state(app_folder(), state->book_id);
    ORVIK_FUZZ_CHECK(again.has_value());
    ORVIK_FUZZ_CHECK(collab::collab_state_text(*again) == collab::collab_state_text(*state));
}

void check_exchange_state(std::string_view bytes) {
    const fs::path folder = exchange::exchange_folder(app_folder());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fuzz::write_file(folder / (std::string(kExchangeId) + ".json"), bytes);

    const auto state = exchange::read_exchange_state(app_folder(), kExchangeId);
    const std::string book_id = state ? state->book_id : std::string(kBookId);
    const auto listed = exchange::list_exchanges(app_folder(), book_id);
    exchange::exchange_role_for_book(app_folder(), book_id);
    exchange::exchange_info_for_book(app_folder(), book_id);
    if (!state) return;
    // The state read for an id is that exchange's, so that writing it back
    // replaces the file it came from; and it is listed with its book.
    ORVIK_FUZZ_CHECK(state->exchange_id == kExchangeId);
    ORVIK_FUZZ_CHECK(listed.size() == 1 && rec::to_compact(listed[0]) == rec::to_compact(*state));
    try {
        exchange::write_exchange_state(app_folder(), *state);
    } catch (const Error&) {
        return;  // an id that can't name a file
    }
    const auto again = exchange::read_exchange_state(app_folder(), state->exchange_id);
    ORVIK_FUZZ_CHECK(again.has_value());
    ORVIK_FUZZ_CHECK(rec::to_compact(*again) == rec::to_compact(*state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_collab_state(input);
    check_exchange_state(input);
    return 0;
}
