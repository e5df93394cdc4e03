/*
 * Seals and opens cloud data with libsodium, derives the keys that do it, and turns a recovery key
 * into typed text and back. Book content and manifests take one path: derive_subkey makes a key
 * for one purpose from the book key, context_ad builds the associated data from a label and ids,
 * and seal or open_sealed does the encryption. Public-key boxes agree on a key first through
 * sealed_box_key, then use the same seal format. Whoever opens a value must supply the same key,
 * label and ids that sealed it, so changing a label string or the order of ids makes existing data
 * unopenable.
 */
#include "cloud/crypto.h"

#include <algorithm>

#include <sodium.h>

#include "base/regular_file.h"
#include "cloud/api.h"
#include "json/reader.h"
#include "records/cloud_crypto.h"

namespace orvik::cloud {

namespace {

// libsodium's sizes are 24 bytes for this nonce and 16 for the tag, which with the version byte
// give the 41 below; a box adds a 32-byte public key to reach 73.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kSealOverhead = 1 + kNonceBytes + kTagBytes;  // 41
constexpr std::size_t kBoxOverhead = crypto_scalarmult_BYTES + kSealOverhead;  // 73
constexpr std::string_view kRecoveryCheckLabel = "morvane/recovery-check/v1";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The static local runs sodium_init once, even when several threads arrive together, and keeps its
// result, so a failed start throws again on each later call. A result of 1 means the library was
// already running, hence the test for below zero only.
void ensure_sodium() {
    static const int initialised = sodium_init();
    if (initialised < 0) throw Error("The cryptography library could not be started.");
}

// The zero byte before each id keeps the boundaries visible: ids "ab", "c" and "a", "bc" would
// otherwise join to the same text. This holds as long as no id contains a zero byte itself.
// blob_ad("b1", "x") gives the 9 bytes "blob" 0 "b1" 0 "x".
std::string context_ad(std::string_view label, std::initializer_list<std::string_view> ids) {
    std::string ad(label);
    for (std::string_view id : ids) {
        // Appended as a char: the string literal "\0" would count as empty and add nothing.
        ad += '\0';
        ad += id;
    }
    return ad;
}

// Moves key bytes out of an ordinary vector and wipes the vector. It reads 32 bytes without
// checking, so the caller must have made sure of the length, as unwrap_key does, or have asked
// HKDF for that many.
SecretKey to_key(std::vector<std::uint8_t>& bytes) {
    SecretKey key(std::span<const std::uint8_t, 32>(bytes.data(), 32));
    secure_wipe(bytes);
    return key;
}

// The first three bytes of SHA-256("morvane/recovery-check/v1" || key).
std::array<std::uint8_t, 3> recovery_check(std::span<const std::uint8_t> key) {
    // Hashing in two updates avoids building a joined buffer, which would be one more copy of the
    // key to wipe.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, as_bytes(kRecoveryCheckLabel).data(), kRecoveryCheckLabel.size());
    crypto_hash_sha256_update(&state, key.data(), key.size());
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::array<std::uint8_t, 3> check{digest[0], digest[1], digest[2]};
    // Only three bytes of the digest leave this function; the rest, and the hash state, depend on
    // the key and are cleared.
    secure_wipe(digest.data(), digest.size());
    secure_wipe(&state, sizeof state);
    return check;
}

// A UTF-8 scalar value at `i` (advancing it); U+FFFD for ill-formed bytes,
// which then fail the alphabet test like any other foreign character.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    // Plain char may be signed, so bytes from 0x80 up would compare as negative without this cast.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const int length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    // A stray continuation byte, or a sequence cut off by the end of the text, advances by one
    // byte only. Every path moves `i` forward, which the loop in parse_recovery_key relies on to
    // end.
    if (length == 1 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For the bytes C2 A0, 0xC2 leaves 2, and (2 << 6) | 0x20 gives U+00A0, the no-break space.
    char32_t cp = b0 & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += length;
    return cp;
}

// Covers Unicode's White_Space characters, so a key pasted with no-break or ideographic spaces
// still parses. The zero-width space U+200B isn't one of them and makes the key fail.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

// Declared ahead because the constructor below calls it before its definition.
std::string crypto_error_body_message(CryptoError::Kind kind, const std::string& text);

// The base class is initialised first, so the message is built from `text` before the last
// initialiser moves it away.
CryptoError::CryptoError(Kind kind, std::string text)
    : BodyError("crypto", crypto_error_body_message(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string crypto_error_body_message(CryptoError::Kind kind, const std::string& text) {
    switch (kind) {
    // This text and the one for BadRecoveryKey ignore `text`; the other two kinds append it.
    case CryptoError::Kind::Aead: return "That didn't unlock. The password or key is wrong, or the data was changed.";
    case CryptoError::Kind::Message: return "Unreadable data: " + text;
    case CryptoError::Kind::Kdf: return "Password hashing failed: " + text;
    case CryptoError::Kind::BadRecoveryKey: return "That recovery key doesn't look right. Check it for typing mistakes.";
    }
    return "Unreadable data: " + text;
}

std::string book_key_ad(std::string_view book_id) { return context_ad("book-key", {book_id}); }
std::string shared_book_key_ad(std::string_view book_id) { return context_ad("shared-book-key", {book_id}); }
std::string guest_book_key_ad(std::string_view book_id) { return context_ad("guest-book-key", {book_id}); }
std::string milestone_ad(std::string_view book_id) { return context_ad("milestone", {book_id}); }
std::string blob_ad(std::string_view book_id, std::string_view blob_id) {
    return context_ad("blob", {book_id, blob_id});
}
std::string manifest_ad(std::string_view book_id, std::string_view snapshot_id) {
    return context_ad("manifest", {book_id, snapshot_id});
}

SecretKey random_key() {
    SecretKey key;
    crypto::random_bytes(key.span());
    return key;
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ad) {
    ensure_sodium();
    // The cipher takes a bare pointer and reads 32 bytes from it, so the length has to be checked
    // here.
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        throw CryptoError(CryptoError::Kind::Message, "key must be 32 bytes");
    }
    // Leaves room for the overhead, so that the size computed for `out` can't wrap around.
    if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kSealOverhead) {
        throw CryptoError(CryptoError::Kind::Aead);
    }
    std::vector<std::uint8_t> out(kSealOverhead + plaintext.size());
    out[0] = 1;
    // A fresh nonce for each call, so sealing the same plaintext twice gives different bytes. At
    // 24 bytes, random nonces are long enough that no counter has to be kept.
    randombytes_buf(out.data() + 1, kNonceBytes);
    unsigned long long length = 0;
    // The ciphertext and tag go straight behind the nonce and fill `out` exactly, so `length`
    // isn't needed afterwards. The nullptr is the secret nonce, which this cipher doesn't use.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + kNonceBytes, &length, plaintext.data(),
                                                   plaintext.size(), ad.data(), ad.size(), nullptr,
                                                   out.data() + 1, key.data()) != 0) {
        throw CryptoError(CryptoError::Kind::Aead);
    }
    return out;
}

std::vector<std::uint8_t> open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                      std::span<const std::uint8_t> ad) {
    try {
        // The qualified name reaches the records' opener; without it this function would call
        // itself. The catch turns that module's SealError into the CryptoError that callers here
        // expect.
        return crypto::open_sealed(key, sealed, ad);
    } catch (const crypto::SealError& e) {
        // The records' opener names the malformed input, or nothing when the
        // tag does not verify.
        if (*e.what() == '\0') throw CryptoError(CryptoError::Kind::Aead);
        throw CryptoError(CryptoError::Kind::Message, e.what());
    }
}

SecretKey unwrap_key(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                     std::span<const std::uint8_t> ad) {
    std::vector<std::uint8_t> plain = open_sealed(key, sealed, ad);
    // Checked before to_key, which would read 32 bytes whatever the size. The plaintext did
    // decrypt and may be key material, so it is wiped before the throw too.
    if (plain.size() != SecretKey::kSize) {
        secure_wipe(plain);
        throw CryptoError(CryptoError::Kind::Message, "wrapped key has the wrong length");
    }
    return to_key(plain);
}

std::vector<std::uint8_t> public_key_of(std::span<const std::uint8_t, 32> private_key) {
    ensure_sodium();
    std::vector<std::uint8_t> pub(crypto_scalarmult_BYTES);
    crypto_scalarmult_base(pub.data(), private_key.data());
    return pub;
}

// Both sides must build the salt in the same order, ephemeral key first, or they derive different
// keys and the box fails to open. Having both public keys in the salt ties the derived key to this
// box and this recipient.
SecretKey sealed_box_key(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> ephemeral_public,
                         std::span<const std::uint8_t> recipient_public) {
    std::vector<std::uint8_t> salt(ephemeral_public.begin(), ephemeral_public.end());
    salt.insert(salt.end(), recipient_public.begin(), recipient_public.end());
    auto bytes = crypto::hkdf_sha256(shared, salt, "morvane/sealed-box/v1", SecretKey::kSize);
    return to_key(bytes);
}

std::vector<std::uint8_t> seal_to_public_key(std::span<const std::uint8_t> recipient_public_key,
                                             std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> ad) {
    ensure_sodium();
    // crypto_scalarmult reads exactly 32 bytes from the pointer it is given.
    if (recipient_public_key.size() != crypto_scalarmult_BYTES) {
        throw CryptoError(CryptoError::Kind::Message, "that public key isn't valid");
    }
    // The private half lives only in this call, so the sender can't reopen the box with what is
    // returned.
    SecretKey ephemeral = random_key();
    std::vector<std::uint8_t> ephemeral_public = public_key_of(ephemeral.span());
    SecretKey shared;
    // libsodium refuses an all-zero result (a low-order recipient point).
    if (crypto_scalarmult(shared.data(), ephemeral.data(), recipient_public_key.data()) != 0 ||
        sodium_is_zero(shared.data(), shared.size())) {
        throw CryptoError(CryptoError::Kind::Message, "that public key isn't valid");
    }
    SecretKey key = sealed_box_key(shared.span(), ephemeral_public, recipient_public_key);
    std::vector<std::uint8_t> blob = seal(key.span(), plaintext, ad);
    // Moved only now, because sealed_box_key above still needed the ephemeral key. Wrapping a
    // 32-byte key gives 32 + 41 + 32 = 105 bytes.
    std::vector<std::uint8_t> out = std::move(ephemeral_public);
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

std::vector<std::uint8_t> open_sealed_box(std::span<const std::uint8_t, 32> my_private_key,
                                          std::span<const std::uint8_t> box, std::span<const std::uint8_t> ad) {
    ensure_sodium();
    // Guarantees that the 32-byte key can be split off below and that at least the 41 bytes of an
    // empty sealed value remain.
    if (box.size() < kBoxOverhead) throw CryptoError(CryptoError::Kind::Message, "too short");
    // The box carries only the ephemeral key, so the recipient's half of the salt is computed
    // again from the private key.
    std::vector<std::uint8_t> my_public = public_key_of(my_private_key);
    std::span<const std::uint8_t> ephemeral_public = box.first(crypto_scalarmult_BYTES);
    SecretKey shared;
    if (crypto_scalarmult(shared.data(), my_private_key.data(), ephemeral_public.data()) != 0 ||
        sodium_is_zero(shared.data(), shared.size())) {
        throw CryptoError(CryptoError::Kind::Aead);
    }
    SecretKey key = sealed_box_key(shared.span(), ephemeral_public, my_public);
    return open_sealed(key.span(), box.subspan(crypto_scalarmult_BYTES), ad);
}

// One parent gives unrelated keys for different labels, so a key made for blobs can't open a
// manifest of the same book.
SecretKey derive_subkey(std::span<const std::uint8_t> parent, std::string_view label) {
    auto bytes = crypto::hkdf_sha256(parent, label, SecretKey::kSize);
    return to_key(bytes);
}

SecretKey recovery_kek(std::span<const std::uint8_t, 32> recovery_key) {
    return derive_subkey(recovery_key, "morvane/recovery-kek/v1");
}
SecretKey guest_invite_key(std::span<const std::uint8_t> guest_link_secret) {
    return derive_subkey(guest_link_secret, "morvane/guest-invite/v1");
}
SecretKey milestone_label_key(std::span<const std::uint8_t> book_key) {
    // The derivation is shared with the records' code; the plain array it returns is wiped once
    // copied into the SecretKey.
    crypto::Key32 bytes = crypto::milestone_label_key(book_key);
    SecretKey key(bytes);
    secure_wipe(bytes.data(), bytes.size());
    return key;
}

std::vector<std::uint8_t> seal_blob(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                    std::string_view blob_id, std::span<const std::uint8_t> content) {
    SecretKey key = derive_subkey(book_key, "morvane/blob/v1");
    // as_bytes only points into the temporary string from blob_ad, which lives until this whole
    // statement ends. Keeping the span in a variable of its own would leave it dangling.
    return seal(key.span(), content, as_bytes(blob_ad(book_id, blob_id)));
}

std::vector<std::uint8_t> open_blob(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                    std::string_view blob_id, std::span<const std::uint8_t> sealed) {
    SecretKey key = derive_subkey(book_key, "morvane/blob/v1");
    return open_sealed(key.span(), sealed, as_bytes(blob_ad(book_id, blob_id)));
}

std::vector<std::uint8_t> seal_manifest(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                        std::string_view snapshot_id, std::span<const std::uint8_t> manifest) {
    SecretKey key = derive_subkey(book_key, "morvane/manifest/v1");
    return seal(key.span(), manifest, as_bytes(manifest_ad(book_id, snapshot_id)));
}

std::vector<std::uint8_t> open_manifest(std::span<const std::uint8_t> book_key, std::string_view book_id,
                                        std::string_view snapshot_id, std::span<const std::uint8_t> sealed) {
    SecretKey key = derive_subkey(book_key, "morvane/manifest/v1");
    return open_sealed(key.span(), sealed, as_bytes(manifest_ad(book_id, snapshot_id)));
}

// Equal content in one book gets the same id, while another book key gives a different one.
// Because the hash is keyed, an id can't be matched against guessed content without the book key.
std::string blob_id(std::span<const std::uint8_t> book_key, std::span<const std::uint8_t> content) {
    ensure_sodium();
    SecretKey key = derive_subkey(book_key, "morvane/blob-id/v1");
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, content.data(), content.size());
    std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_final(&state, mac.data());
    secure_wipe(&state, sizeof state);
    std::string out;
    hex_encode_lower(mac, out);
    return out;
}

SecretText format_recovery_key(std::span<const std::uint8_t, 32> recovery_key) {
    // 32 key bytes and 3 check bytes make 280 bits, exactly 56 symbols of 5 bits, so no padding is
    // needed.
    std::array<std::uint8_t, 35> bytes{};
    std::copy(recovery_key.begin(), recovery_key.end(), bytes.begin());
    const auto check = recovery_check(recovery_key);
    std::copy(check.begin(), check.end(), bytes.begin() + 32);
    std::string symbols;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        // Emits the oldest 5 unread bits while there are enough; bits already used stay higher up
        // in `buffer` and are masked off. For bytes 9A 00, the first gives 10011 = 19, "T", with
        // 010 left; the second makes 01000 = 8, "I", then 00000, "A", with one bit left.
        while (bits >= 5) {
            symbols += kBase32Alphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    buffer = 0;
    secure_wipe(bytes.data(), bytes.size());
    std::string text;
    for (const std::string& group : split_in_groups(symbols, 4)) {
        if (!text.empty()) text += '-';
        text += group;
    }
    secure_wipe(symbols);
    return SecretText(std::move(text));
}

SecretKey parse_recovery_key(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // At most 35 bytes are pushed, so the vector never reallocates and leaves an unwiped copy of
    // the key behind.
    bytes.reserve(36);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    // Each rejection goes through here, so the partly decoded key is wiped before the exception
    // leaves.
    const auto bad = [&]() -> CryptoError {
        secure_wipe(bytes);
        buffer = 0;
        return CryptoError(CryptoError::Kind::BadRecoveryKey);
    };
    // No increment, since next_scalar advances `i` itself.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_scalar(text, i);
        if (c == '-' || is_white_space(c)) continue;
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        // The range test comes before the cast, which would otherwise cut U+0141 down to 0x41 and
        // accept it as "A".
        const std::size_t value = c < 0x80 ? kBase32Alphabet.find(static_cast<char>(c)) : std::string_view::npos;
        if (value == std::string_view::npos) throw bad();
        // Stops at the 57th symbol, which also keeps the bytes within the reserved space.
        if (++symbols > 56) throw bad();
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        // The reverse of the packing in format_recovery_key: "T", "I" make 19 * 32 + 8 = 616, and
        // 616 >> 2 is 0x9A with 2 bits left over. The cast drops older bits.
        if (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    if (symbols != 56 || bytes.size() != 35) throw bad();
    const auto check = recovery_check(std::span<const std::uint8_t>(bytes.data(), 32));
    // Three check bytes let a random mistyping through about once in 16.7 million.
    if (!std::equal(check.begin(), check.end(), bytes.begin() + 32)) throw bad();
    SecretKey key(std::span<const std::uint8_t, 32>(bytes.data(), 32));
    secure_wipe(bytes);
    return key;
}

// The last group is shorter when the length isn't a multiple of `n`: "ABCDEFGHIJ" by 4 gives
// "ABCD", "EFGH", "IJ". `n` must be above zero, as it is the step of the loop.
std::vector<std::string> split_in_groups(std::string_view text, std::size_t n) {
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < text.size(); i += n) groups.emplace_back(text.substr(i, n));
    return groups;
}

std::string read_book_title(const std::filesystem::path& book_folder) {
    std::error_code error;
    const auto text = try_read_regular_file(book_folder / "manifest.json", error, max_file_bytes(FileKind::Manifest));
    // A missing, unreadable or oversized manifest only costs the title; the error code is dropped
    // on purpose, and a parse failure below ends in the same fallback.
    if (!text) return "Untitled";
    try {
        const json::Value manifest = json::parse(*text);
        const json::Value* title = manifest.find("title");
        // An empty title counts as a text and is returned as it is.
        if (title && title->is_string()) return title->as_string();
    } catch (const Error&) {
    }
    return "Untitled";
}

}  // namespace orvik::cloud
