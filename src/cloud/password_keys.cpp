/*
 * Hashes a password and salt once with Argon2id and derives two separate keys from that one hash.
 * check_params runs before libargon2 is called, so refused settings cost no hashing. Failures
 * found here leave as CryptoError, a short salt with kind Message and the others with kind Kdf.
 */
#include "cloud/password_keys.h"

#include <argon2.h>
#include <fmt/format.h>

#include "cloud/crypto.h"

namespace orvik::cloud {

namespace {

[[noreturn]] void kdf_error(std::string text) { throw CryptoError(CryptoError::Kind::Kdf, std::move(text)); }

// The order decides which text is given when several settings are wrong: 65536 KiB with 10000
// lanes would need 80000 KiB, so it is reported as too little memory before the lane count is
// looked at. The product is formed in 64 bits because 8 times 536870912 lanes would wrap to 0 in
// 32.
void check_params(std::span<const std::uint8_t> salt, const KdfParams& p) {
    if (salt.size() < 8) throw CryptoError(CryptoError::Kind::Message, "salt too short");
    // The hashing function's own limits, with its texts.
    if (p.memory_kib < 8 || static_cast<std::uint64_t>(p.memory_kib) < 8ull * p.parallelism) {
        kdf_error("memory cost is too small");
    }
    if (p.iterations < 1) kdf_error("time cost is too small");
    if (p.parallelism < 1) kdf_error("not enough threads");
    if (p.parallelism > 16'777'215) kdf_error("too many threads");
    // The bounds this program accepts from the service.
    if (p.memory_kib < kKdfFloor.memory_kib || p.memory_kib > kKdfCeiling.memory_kib) {
        kdf_error(fmt::format("memory cost is outside the accepted range ({} to {} KiB)", kKdfFloor.memory_kib,
                              kKdfCeiling.memory_kib));
    }
    if (p.iterations < kKdfFloor.iterations || p.iterations > kKdfCeiling.iterations) {
        kdf_error(fmt::format("time cost is outside the accepted range ({} to {})", kKdfFloor.iterations,
                              kKdfCeiling.iterations));
    }
    if (p.parallelism < kKdfFloor.parallelism || p.parallelism > kKdfCeiling.parallelism) {
        kdf_error(fmt::format("parallelism is outside the accepted range ({} to {})", kKdfFloor.parallelism,
                              kKdfCeiling.parallelism));
    }
}

}  // namespace

SecretKey argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       const KdfParams& params) {
    check_params(salt, params);
    SecretKey out;
    // The empty braces leave the optional inputs (secret and associated data) and the allocator
    // callbacks null, so libargon2 uses neither input and allocates memory itself.
    argon2_context context{};
    context.out = out.data();
    context.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 never writes through pwd (ARGON2_DEFAULT_FLAGS keeps it).
    context.pwd = const_cast<std::uint8_t*>(password.data());
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.t_cost = params.iterations;
    context.m_cost = params.memory_kib;
    // The lane count goes into the hash and changes its result, while the thread count only limits
    // how many lanes are computed at once.
    context.lanes = params.parallelism;
    context.threads = params.parallelism;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int result = argon2_ctx(&context, Argon2_id);
    if (result != ARGON2_OK) {
        // Clears whatever the failed call left in the buffer before the exception leaves.
        out.wipe();
        if (result == ARGON2_MEMORY_ALLOCATION_ERROR) kdf_error("out of memory");
        std::string text = argon2_error_message(result);
        // Lowers a leading ASCII capital so that the library's message reads like the texts of
        // check_params.
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
        kdf_error(std::move(text));
    }
    return out;
}

PasswordKeys derive_password_keys(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  const KdfParams& params) {
    SecretKey hash = argon2id_raw(password, salt, params);
    // The labels are part of the derivation: changing one gives a different key for the same
    // password, which no longer matches what was made with the old one.
    return PasswordKeys{derive_subkey(hash.span(), "morvane/auth/v1"), derive_subkey(hash.span(), "morvane/kek/v1")};
}

}  // namespace orvik::cloud
