#pragma once
// The store of exchange states: one file per exchange of a book with one
// partner, <app folder>/exchange/<exchangeId>.json, written pretty through
// the atomic writer. Readers never fail: a missing folder, a damaged file or
// an id with characters other than ASCII letters, digits and "-" count as no
// exchange.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/merge/not_taken.h"
#include "json/value.h"
#include "records/exchange.h"

namespace orvik::exchange {

std::filesystem::path exchange_folder(const std::filesystem::path& app_folder);

//! None for a refused id, a missing or unreadable file, one that doesn't
//! parse, or one whose state records another exchange id.
std::optional<records::ExchangeState> read_exchange_state(const std::filesystem::path& app_folder,
                                                          std::string_view exchange_id);

//! Creates the folder when missing and replaces the state's file whole.
void write_exchange_state(const std::filesystem::path& app_folder, const records::ExchangeState& state);

//! The sender's change to a path as an exchange names it: the digest of the
//! version received (file_digest), or a removal where none was.
merge::TheirChange received_change(const std::string* theirs);

//! The state's one writer of the received files not written here: their
//! paths join `resend`, in byte order. The sender's change itself isn't
//! kept: the next file sends this computer's own version back instead, so
//! that the partner sends theirs again.
void keep_resend(records::ExchangeState& state, const merge::NotTakenFiles& files);

//! The book's exchanges by partner name, then exchange id (byte order).
std::vector<records::ExchangeState> list_exchanges(const std::filesystem::path& app_folder,
                                                   std::string_view book_id);

//! Deletes the exchange's file when it holds a state; an unknown, refused or
//! damaged one is left alone without an error.
void remove_exchange_state(const std::filesystem::path& app_folder, std::string_view exchange_id);

struct ExchangeRole {
    std::string role;
    bool is_owner = false;
    std::optional<std::string> partner_name;  // none when this computer owns the book
};

//! From the book's first exchange (in list order); none without one.
std::optional<ExchangeRole> exchange_role_for_book(const std::filesystem::path& app_folder,
                                                   std::string_view book_id);

//! The collaboration description of a book shared through share files:
//! {"isOwner", "lastSyncedAt": null, "mode": "file", "ownerEmail", "role",
//! "shared": true}; none without an exchange.
std::optional<json::Value> exchange_info_for_book(const std::filesystem::path& app_folder,
                                                  std::string_view book_id);

// The two commands.
std::vector<records::ExchangePartner> exchange_partners(std::string_view folder_name);
void exchange_remove(std::string_view exchange_id);

}  // namespace orvik::exchange
