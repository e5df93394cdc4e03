/*
 * Wraps libsodium for base64, random bytes and opening sealed blobs, and libcrypto for
 * HKDF-SHA256. Functions that encode, decode, decrypt or draw random bytes call ensure_sodium
 * first. Bad base64 is an ordinary outcome and gives none, a blob that won't open throws
 * SealError, and a failing library throws plain Error, so callers can tell bad data from a broken
 * set-up. milestone_label_key derives a key of the size open_sealed demands.
 */
#include "records/cloud_crypto.h"

#include <algorithm>
#include <memory>

#include <sodium.h>

#include "base/libcrypto.h"

namespace orvik::crypto {

namespace {

// The static makes sodium_init run once, even with several threads arriving together. Its result
// is kept, so after a failure each later call throws again without a retry. A result of 1 means
// already initialised and passes.
void ensure_sodium() {
    static const int initialised = sodium_init();
    if (initialised < 0) throw Error("The cryptography library could not be started.");
}

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
    ensure_sodium();
    // The length counts the terminating NUL: 32 bytes need 45 in the padded form and 44 in the
    // unpadded one, leaving 44 and 43 characters of text.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

constexpr std::size_t kSealVersionBytes = 1;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // The standard alphabet and its padding only: libsodium's decoder takes
    // some bytes above 0x7f for letters of the alphabet ("\xff" for "/").
    const bool alphabet_only = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
    if (!alphabet_only) return std::nullopt;
    ensure_sodium();
    // Four characters give at most three bytes, and the extra 3 covers a remainder of the
    // division. For 44 characters this reserves 36 bytes, of which a 32-byte key uses 32.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No bytes to ignore and no end pointer: the whole text must be base64.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    // Empty text arrives here with length 0 and gives an empty vector, not none.
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::string_view info,
                                      std::size_t length) {
    return hkdf_sha256(ikm, {}, info, length);
}

std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                      std::string_view info, std::size_t length) {
    const CryptoFunctions& crypto = libcrypto();
    // Frees the context on each way out, the throw included.
    std::unique_ptr<EVP_PKEY_CTX, decltype(crypto.pkey_ctx_free)> ctx(crypto.pkey_ctx_new_id(EVP_PKEY_HKDF, nullptr),
                                                                      crypto.pkey_ctx_free);
    std::vector<std::uint8_t> out(length);
    std::size_t out_length = length;
    // The order matters: the context must be initialised for derivation before it takes
    // parameters, and `||` stops at the first failure, so a null context is never used. These
    // calls report failure as zero or a negative number. `out_length` goes in as the room
    // available and comes back as the bytes written. HKDF-SHA256 can give at most 255 * 32 = 8160
    // bytes; a longer request ends in the throw.
    if (!ctx || crypto.derive_init(ctx.get()) <= 0 || crypto.set_hkdf_md(ctx.get(), crypto.sha256_md()) <= 0 ||
        crypto.set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) <= 0 ||
        (!salt.empty() && crypto.set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) <= 0) ||
        crypto.add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                              static_cast<int>(info.size())) <= 0 ||
        crypto.derive(ctx.get(), out.data(), &out_length) <= 0 || out_length != length) {
        throw Error("Key derivation failed.");
    }
    return out;
}

Key32 milestone_label_key(std::span<const std::uint8_t> book_key) {
    // The info text ties the derived key to this one use. Changing a character of it gives another
    // key, and labels sealed before would no longer open.
    auto bytes = hkdf_sha256(book_key, "morvane/milestone-label/v1", 32);
    Key32 key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

std::vector<std::uint8_t> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                      std::span<const std::uint8_t> associated_data) {
    ensure_sodium();
    // Must precede the reads below: the least size is 1 + 24 + 16 = 41 bytes, and with less, the
    // version byte or nonce could lie outside the blob and the subtraction for `plain` could wrap
    // around.
    if (sealed.size() < kSealVersionBytes + kNonceBytes + kTagBytes) throw SealError("too short");
    if (sealed[0] != 1) throw SealError("unknown version");
    // libsodium gets a bare pointer and reads 32 bytes from it whatever the span's size.
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw SealError("key must be 32 bytes");
    const std::uint8_t* nonce = sealed.data() + kSealVersionBytes;
    std::span<const std::uint8_t> cipher = sealed.subspan(kSealVersionBytes + kNonceBytes);
    // A 60-byte blob leaves 35 bytes of cipher and 19 of plain text.
    std::vector<std::uint8_t> plain(cipher.size() - kTagBytes);
    unsigned long long plain_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_length, nullptr, cipher.data(),
                                                   cipher.size(), associated_data.data(), associated_data.size(),
                                                   nonce, key.data()) != 0) {
        // A wrong key, altered bytes and different associated data all end here and can't be told
        // apart.
        throw SealError("");
    }
    plain.resize(static_cast<std::size_t>(plain_length));
    return plain;
}

void random_bytes(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

}  // namespace orvik::crypto
