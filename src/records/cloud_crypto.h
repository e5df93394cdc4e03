#pragma once
// The few cryptographic steps that the cloud records themselves need: the
// two base64 forms of keys and secrets, HKDF-SHA256, the milestone-label key
// and opening a sealed blob. The account's key hierarchy builds on these.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::crypto {

using Key32 = std::array<std::uint8_t, 32>;

// Standard base64 (RFC 4648, "+" and "/", "=" padding). Decoding is strict:
// the padding must be present and exact, no stray bits, no other bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe base64 ("-" and "_") without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// `length` bytes of HKDF-SHA256 without a salt (the extract step then keys
// HMAC with zeros, RFC 5869).
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::string_view info,
                                      std::size_t length);
// The same with a salt for the extract step (an empty salt is no salt).
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                      std::string_view info, std::size_t length);

// The key that seals the labels of a shared book's milestones.
Key32 milestone_label_key(std::span<const std::uint8_t> book_key);

// A sealed blob failed to open: "too short", "unknown version", "key must be
// 32 bytes", or no text at all when the tag does not verify.
class SealError : public Error {
public:
    using Error::Error;
};

// Opens a sealed blob: byte 0 the format version (1), bytes 1 to 24 the
// XChaCha20-Poly1305 nonce, then the ciphertext with its 16-byte tag.
std::vector<std::uint8_t> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                      std::span<const std::uint8_t> associated_data);

// Fills `out` from the system's secure random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace orvik::crypto
