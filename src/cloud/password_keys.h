#pragma once
// The two keys of a password: Argon2id (RFC 9106, version 0x13, 32-byte
// output) over the password's UTF-8 bytes and the account's salt, then
// HKDF-SHA256 "morvane/auth/v1" (the auth key, which proves the password to
// the service) and "morvane/kek/v1" (the key-encryption key, which seals the
// master key). CPU- and memory-heavy: call it through derive_keys_blocking
// (session.h) from commands, never on a runtime worker.
#include <cstdint>
#include <span>

#include "base/secret.h"

namespace orvik::cloud {

// The account's Argon2id settings as the service gives them.
struct KdfParams {
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The settings the service gives new accounts (and the benchmark's).
inline constexpr KdfParams kDefaultKdfParams{65536, 3, 1};

// Settings from the service outside these bounds are refused before any
// hashing, so a hostile or broken service can neither make the computer
// spend unbounded memory or time nor get a key from cheap settings.
inline constexpr KdfParams kKdfFloor{19456, 2, 1};
inline constexpr KdfParams kKdfCeiling{1048576, 10, 16};

struct PasswordKeys {
    SecretKey auth_key;
    SecretKey kek;
};

// Throws CryptoError: Message "salt too short" (fewer than 8 bytes); Kdf with
// "memory cost is too small", "time cost is too small", "not enough threads",
// "too many threads" (the hashing's own limits, in this order); Kdf with
// "... is outside the accepted range ..." for settings beyond the bounds
// above; Kdf with the hashing's failure ("out of memory").
PasswordKeys derive_password_keys(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  const KdfParams& params);

// The raw 32-byte Argon2id output with libargon2 (any salt length and lane
// count); the same checks as above. Exposed for the cross-check with
// libsodium and the benchmark.
SecretKey argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       const KdfParams& params);

}  // namespace orvik::cloud
