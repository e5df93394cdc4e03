#pragma once
// Making share files: the invitation that starts an exchange (the whole
// shared file set) and each later update (only what changed since the base
// that the exchange state records). The sender's own role decides which of
// its changes may leave this computer; the state advances only after the
// file was written.
#include <string>
#include <string_view>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/share_file.h"
#include "cloud/exchange/shared_files.h"
#include "records/exchange.h"

namespace orvik::exchange {

//! The changed files of the set against the state's base, the removed ones
//! (only an owner or co-writer removes) and the warnings of changes that stay.
OutgoingChanges collect_outgoing_changes(const SharedFileSet& files, const records::ExchangeState& state,
                                         std::string_view sender_role);

//! The state after `changes` were written: base and base texts moved on,
//! round + 1, lastAt now.
void advance_exchange_state(records::ExchangeState& state, const OutgoingChanges& changes);

//! The text of a file as the state keeps it: UTF-8, invalid sequences replaced.
std::string base_text_of(std::string_view bytes);

// The roles a partner may be given in a new exchange, compared byte for
// byte: any role but the owner's.
inline constexpr std::string_view kPartnerRoles[] = {"cowriter", "commenter", "editor", "viewer"};

// The command bodies.
records::ExchangeFileResult exchange_create(const ExchangeDirs& dirs, std::string_view folder_name,
                                            std::string_view my_name, std::string_view partner_name,
                                            std::string_view role, std::string_view destination);
records::ExchangeFileResult exchange_update(const ExchangeDirs& dirs, std::string_view folder_name,
                                            std::string_view exchange_id, std::string_view my_name,
                                            std::string_view destination);

//! The value's "role" member when a string.
std::optional<std::string> role_text(const json::Value& value);

}  // namespace orvik::exchange
