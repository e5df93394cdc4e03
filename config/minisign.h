#pragma once
// Verification of minisign signatures (Ed25519), the format in which update
// packages are signed.
//
// Public-key file: an "untrusted comment: " line, then the base64 of "Ed",
// the 8-byte key id and the 32-byte public key.
// Signature file: an "untrusted comment: " line; the base64 of the algorithm
// ("Ed": the signature covers the file itself; "ED": it covers the file's
// BLAKE2b-512 digest), the key id and the 64-byte signature; a
// "trusted comment: " line; and the base64 of the global signature, which
// covers the signature bytes followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::config {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Both take the whole file's text ("\n" or "\r\n" line ends, final line end
// optional); the public key also as its key line alone. They throw
// orvik::Error when the text is not of that form.
MinisignPublicKey parse_minisign_public_key(std::string_view text);
MinisignSignature parse_minisign_signature(std::string_view text);

// Verifies `data` against the signature file with the public-key file and
// returns the signature's trusted comment. Throws orvik::Error with the
// reason when the signature is malformed, made with another key, or does not
// verify.
std::string verify_minisign(std::string_view data, std::string_view signature_text, std::string_view public_key_text);

}  // namespace orvik::config
