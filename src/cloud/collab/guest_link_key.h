#pragma once
// The link key of a guest link, as this computer keeps it in the book's
// collaboration state: never in the clear, but sealed with a local key that
// lives in the Secret Service as its own item (service "Morvane Cloud",
// account "guest-link-key"), made on first use. The sealed note is bound to
// the shared book and the link's token id, so a note copied to another link
// or book does not open. Without a Secret Service no link key is stored.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "records/collab.h"

namespace orvik::collab {

inline constexpr std::string_view kGuestLinkKeyAccount = "guest-link-key";
inline constexpr std::string_view kNoKeyringText =
    "The link's key can't be kept safely on this computer: no keyring (Secret Service) is available.";

// The link key text: the 32-byte secret as URL-safe base64 without padding
// (43 characters).
std::string link_key_text(std::span<const std::uint8_t> secret);

// True for exactly 43 characters of A-Z, a-z, 0-9, "-" and "_": the form of a
// link key text that was stored unprotected.
bool is_plain_link_key(std::string_view text);

// Makes sure the local key exists (making it on first use), so that a link
// is never made on the service when its key could not be kept here.
// BodyError "error" (kNoKeyringText).
void require_guest_link_key();

// The stored form of a link key: standard base64 of the key text sealed
// under the local key with "guest-link-note" 0 collabId 0 tokenId. Makes the
// local key when there is none; BodyError "error" (kNoKeyringText) when the
// store has none and refuses a new one.
std::string protect_link_key(std::string_view collab_id, std::string_view token_id, const SecretText& key_text);

// The link key text of a note: its sealed form opened, else the note's text
// itself when it is a plain link key; none otherwise (no local key, or the
// note does not open for this book and token id).
std::optional<SecretText> read_link_key(std::string_view collab_id, const records::GuestLinkNote& note);

//! The text of a guest link: the cloud base address, "/g/", the token id,
//! "#" and the link key, inserted as they are (the key travels in the
//! fragment, which browsers never send to the service). The text holds a
//! secret: never log it.
//! guest_link_url("tok1", "k3y") == "https://cloud.example/g/tok1#k3y"
std::string guest_link_url(std::string_view token_id, std::string_view link_key);

}  // namespace orvik::collab
