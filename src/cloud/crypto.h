#pragma once
// End-to-end sealing and the account's key hierarchy: the only way book
// contents, manifests, milestone labels and keys are sealed for the cloud.
//
// SealedBlob: version byte 1, 24-byte random nonce, XChaCha20-Poly1305
// ciphertext with its 16-byte tag (41 bytes more than the plaintext).
// SealedBox: a one-time X25519 public key, then a SealedBlob under
// HKDF(shared secret, salt = ephemeral public key + recipient public key,
// "morvane/sealed-box/v1") (73 bytes more than the plaintext).
// Every seal binds its value to associated data (the *_ad helpers below).
//
// Functions keep no state and may run on any thread. Failures throw
// CryptoError, a BodyError of code "crypto" that a command answers as it is.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "records/error_body.h"

namespace orvik::cloud {

// Code "crypto", extra null, the kind's message.
class CryptoError : public BodyError {
public:
    enum class Kind {
        Aead,            // authentication failed (wrong key, AD or data), or an all-zero shared secret
        Message,         // malformed input; text() is one of the fixed texts
        Kdf,             // the password hashing refused its settings or failed; text() is its description
        BadRecoveryKey,  // a recovery key text that does not parse or whose check fails
    };
    explicit CryptoError(Kind kind, std::string text = {});
    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

private:
    Kind kind_;
    std::string text_;
};

// ---- associated data ----------------------------------------------------------
inline constexpr std::string_view kAccountMkAd = "account-mk";
inline constexpr std::string_view kAccountPrivAd = "account-priv";
// The recovery kit, sealed under the master key before it is sent.
inline constexpr std::string_view kRecoveryKitAd = "recovery-kit";
std::string book_key_ad(std::string_view book_id);         // "book-key" 0 id
std::string shared_book_key_ad(std::string_view book_id);  // "shared-book-key" 0 id
std::string guest_book_key_ad(std::string_view book_id);   // "guest-book-key" 0 id
std::string milestone_ad(std::string_view book_id);        // "milestone" 0 id
std::string blob_ad(std::string_view book_id, std::string_view blob_id);              // "blob" 0 id 0 blob
std::string manifest_ad(std::string_view book_id, std::string_view snapshot_id);      // "manifest" 0 id 0 snap
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- primitives -------------------------------------------------------------------
SecretKey random_key();

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ad);
std::vector<std::uint8_t> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                      std::span<const std::uint8_t> ad);
// open_sealed whose plaintext must be exactly 32 bytes; the plaintext is wiped.
SecretKey unwrap_key(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                     std::span<const std::uint8_t> ad);

// X25519 public key of a private key (RFC 7748, clamped).
std::vector<std::uint8_t> public_key_of(std::span<const std::uint8_t, 32> private_key);
std::vector<std::uint8_t> seal_to_public_key(std::span<const std::uint8_t> recipient_public_key,
                                             std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> ad);
std::vector<std::uint8_t> open_sealed_box(std::span<const std::uint8_t, 32> my_private_key,
                                          std::span<const std::uint8_t> box, std::span<const std::uint8_t> ad);
SecretKey sealed_box_key(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> ephemeral_public,
                         std::span<const std::uint8_t> recipient_public);

// ---- derived keys (HKDF-SHA256 without salt, 32 bytes) ---------------------------
SecretKey derive_subkey(std::span<const std::uint8_t> parent, std::string_view label);
SecretKey recovery_kek(std::span<const std::uint8_t, 32> recovery_key);       // "morvane/recovery-kek/v1"
SecretKey guest_invite_key(std::span<const std::uint8_t> guest_link_secret);  // "morvane/guest-invite/v1"
SecretKey milestone_label_key(std::span<const std::uint8_t> book_key);        // "morvane/milestone-label/v1"

// ---- book data ------------------------------------------------------------------------
std::vector<std::uint8_t> seal_blob(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                    std::string_view blob_id, std::span<const std::uint8_t> content);
std::vector<std::uint8_t> open_blob(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                    std::string_view blob_id, std::span<const std::uint8_t> sealed);
std::vector<std::uint8_t> seal_manifest(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                        std::string_view snapshot_id, std::span<const std::uint8_t> manifest);
std::vector<std::uint8_t> open_manifest(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                        std::string_view snapshot_id, std::span<const std::uint8_t> sealed);
// HMAC-SHA256 under HKDF(book key, "morvane/blob-id/v1"): 64 lower-case hex digits.
std::string blob_id(std::span<const std::uint8_t> book_key, std::span<const std::uint8_t> content);

// ---- recovery key text ----------------------------------------------------------------
// 32 key bytes and a 3-byte SHA-256 check in base32, 14 groups of 4 joined by "-".
SecretText format_recovery_key(std::span<const std::uint8_t, 32> recovery_key);
// Accepts lower case, white space and "-" anywhere; throws BadRecoveryKey.
SecretKey parse_recovery_key(std::string_view text);
std::vector<std::string> split_in_groups(std::string_view text, std::size_t n);

// The title of the book in the folder ("manifest.json"'s "title" when it is
// a text), else "Untitled".
std::string read_book_title(const std::filesystem::path& book_folder);

}  // namespace orvik::cloud
