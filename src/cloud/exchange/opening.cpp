#include "cloud/exchange/opening.h"

#include <algorithm>
#include <mutex>

#include "cloud/exchange/applying.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/importing.h"
#include "cloud/exchange/share_file.h"

namespace orvik::exchange {

bool header_id_allowed(std::string_view id, bool underscore) {
    if (id.empty() || id.size() > kMaxIdLength) return false;
    return std::all_of(id.begin(), id.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               (underscore && c == '_');
    });
}

namespace {

// A file this computer made for the exchange names its own roles the other
// way round from one the partner made: sent by this side's role to the
// partner's. (A forged header can only have its own file refused.)
bool made_here(const json::Value& header, const records::ExchangeState& state) {
    const std::string partner_role = state.role == "owner" ? state.partner_role : "owner";
    return header_text(header, "senderRole") == state.role && header_text(header, "recipientRole") == partner_role;
}

}  // namespace

records::ExchangeOpenResult exchange_open(const ExchangeDirs& dirs, const std::filesystem::path& share_file) {
    static std::mutex one_open_at_a_time;
    const std::lock_guard lock(one_open_at_a_time);

    const ShareFileContents contents = read_share_file(share_file);
    const std::string exchange_id = header_text(contents.header, "exchangeId");
    const std::string file_id = header_text(contents.header, "fileId");
    const std::string book_id = header_text(contents.header, "bookId");
    // These name the state file, the book and the collaboration file.
    if (!header_id_allowed(exchange_id, false) || !header_id_allowed(file_id, false) ||
        !header_id_allowed(book_id, true)) {
        throw damaged_details_error();
    }
    if (auto state = read_exchange_state(dirs.app_folder, exchange_id)) {
        if (made_here(contents.header, *state)) {
            throw exchange_error("own_file",
                                 "This is a share file you made yourself. Send it to your partner; to open their "
                                 "changes, open the file they send you.");
        }
        return apply_exchange_update(dirs, contents, std::move(*state), file_id);
    }
    return import_shared_book(dirs, contents, exchange_id, file_id, book_id);
}

}  // namespace orvik::exchange
