// Sealing, sealed boxes, derived keys, blob ids and the recovery key text,
// against published vectors and independent computations.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/crypto.h"
#include "cloud/password_keys.h"
#include "records/cloud_crypto.h"
#include "support/temp_home.h"
#include "support/file_helpers.h"

namespace orvik::cloud {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits per step and stops when fewer than two are left, so an odd last digit is
// dropped: "0b0" gives the single byte 0x0b. A pair that doesn't start with a hex digit makes
// std::stoi throw, which fails the test that holds the bad constant.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}
// Keys and digests are compared as hex text, so a failed check prints readable digits on both
// sides.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_encode_lower(bytes, out);
    return out;
}
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// HKDF-SHA256 from two HMACs, written out here so that the labels are
// checked against a computation that shares nothing with the code.
Bytes independent_hkdf(const Bytes& ikm, const Bytes& salt, std::string_view info) {
    // HKDF reads a missing salt as one hash length of zero bytes, 32 for SHA-256. `key` is only a
    // reference to this vector or to the caller's salt, so `zero` has to live until the first HMAC
    // is done.
    const Bytes zero(32, 0);
    const Bytes& key = salt.empty() ? zero : salt;
    unsigned char prk[32];
    unsigned int n = 0;
    // The extract step: the salt is the HMAC key and the input key is the message. Swapping the
    // two would still run, but would give a different `prk` and so different keys.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), ikm.data(), ikm.size(), prk, &n);
    // The expand step stops after its first block, which is the HMAC of the label followed by the
    // byte 1. That block is 32 bytes, exactly one key; a longer output would need further blocks,
    // each chained to the one before with a higher counter.
    Bytes t(info.begin(), info.end());
    t.push_back(1);
    unsigned char okm[32];
    HMAC(EVP_sha256(), prk, 32, t.data(), t.size(), okm, &n);
    return Bytes(okm, okm + 32);
}

TEST(Hkdf, MatchesTheRfcVectors) {
    // Both vectors ask for 42 bytes, which takes two expand blocks (32 + 10). They therefore cover
    // the chaining and the cut at the end, which independent_hkdf leaves out because it stops at
    // 32 bytes.
    const Bytes ikm(22, 0x0b);
    // RFC 5869 test case 1 (with salt and info) and 3 (neither).
    EXPECT_EQ(to_hex(crypto::hkdf_sha256(ikm, hex("000102030405060708090a0b0c"),
                                         std::string_view("\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9", 10), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(to_hex(crypto::hkdf_sha256(ikm, "", 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, EveryLabelIsItsOwnDerivation) {
    const Bytes parent = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // A view with a fixed length of 32 over `parent`, for functions that take exactly one key's
    // worth of bytes. The constant above has to stay 32 bytes long, since this constructor can't
    // turn a shorter vector into an error.
    const std::span<const std::uint8_t, 32> p(parent.data(), 32);
    struct Case {
        std::string_view label;
        SecretKey key;
    };
    // The first three rows go through the named functions and so pin the label each one uses
    // inside. The last two hand the label to derive_subkey themselves. Changing a label changes
    // the derived key, so data sealed under the old one would no longer open.
    const Case cases[] = {
        {"morvane/recovery-kek/v1", recovery_kek(p)},
        {"morvane/guest-invite/v1", guest_invite_key(parent)},
        {"morvane/milestone-label/v1", milestone_label_key(parent)},
        {"morvane/blob/v1", derive_subkey(parent, "morvane/blob/v1")},
        {"morvane/auth/v1", derive_subkey(parent, "morvane/auth/v1")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(c.key.span()), to_hex(independent_hkdf(parent, {}, c.label))) << c.label;
    }
    // The salt is the one-time public key followed by the recipient's. The two fillers differ (all
    // 1s and all 2s) so that joining them in the wrong order gives another key and fails here.
    const Bytes eph(32, 1), recip(32, 2);
    Bytes salt = eph;
    salt.insert(salt.end(), recip.begin(), recip.end());
    EXPECT_EQ(to_hex(sealed_box_key(parent, eph, recip).span()),
              to_hex(independent_hkdf(parent, salt, "morvane/sealed-box/v1")));
}

TEST(Seal, OpensTheDraftXChaChaVector) {
    // draft-irtf-cfrg-xchacha, A.3.1, as a SealedBlob.
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes ad = hex("50515253c0c1c2c3c4c5c6c7");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    // The blob is put together by hand as a version byte of 1, the 24-byte nonce, then the
    // ciphertext with its 16-byte tag at the end. Since seal takes no part, a mistake made alike
    // in seal and open_sealed can't cancel itself out.
    Bytes blob{1};
    const Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    const Bytes ct = hex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
        "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da97688"
        "12f615c68b13b52ec0875924c1c7987947deafd8780acf49");
    blob.insert(blob.end(), ct.begin(), ct.end());
    const Bytes opened = open_sealed(key, blob, ad);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
}

TEST(Seal, RoundTripsAndRefusesMalformedInputInOrder) {
    const SecretKey key = random_key();
    const Bytes empty_blob = seal(key.span(), {}, as_bytes(kAccountMkAd));
    // Sealing adds 41 bytes to any content: 1 for the version, 24 for the nonce and 16 for the
    // tag. Empty content is valid and gives just those 41, while the four bytes of "same" give 45
    // below.
    EXPECT_EQ(empty_blob.size(), 41u);
    EXPECT_EQ(empty_blob[0], 1);
    EXPECT_TRUE(open_sealed(key.span(), empty_blob, as_bytes(kAccountMkAd)).empty());
    const Bytes a = seal(key.span(), bytes_of("same"), as_bytes("x"));
    const Bytes b = seal(key.span(), bytes_of("same"), as_bytes("x"));
    EXPECT_NE(a, b);  // fresh nonces
    EXPECT_EQ(a.size(), 4u + 41u);

    // One byte under the smallest possible blob. Its version byte is set to 1, so the length is
    // the only thing left to complain about before decryption.
    Bytes forty(40, 0);
    forty[0] = 1;
    Bytes version2 = empty_blob;
    version2[0] = 2;
    const Bytes short_key(16, 7);
    // `key` is a span and owns nothing, so the keys the rows point at must outlive the table.
    // `sealed` and `ad` are copies, which lets the rows use temporaries.
    struct Case {
        std::string name;
        std::span<const std::uint8_t> key;
        Bytes sealed;
        std::string ad;
        std::string message;
    };
    const std::string aead = "That didn't unlock. The password or key is wrong, or the data was changed.";
    // The rows pin the order of the checks as well as their texts. "version 2" also carries a
    // 16-byte key, yet the version is what gets reported, so it is looked at before the key
    // length. The last three rows have the right key and an intact blob; only the associated data
    // differs, and that alone must make the tag check fail.
    const std::vector<Case> cases = {
        {"40 bytes", key.span(), forty, "account-mk", "Unreadable data: too short"},
        {"version 2", short_key, version2, "account-mk", "Unreadable data: unknown version"},
        {"16-byte key", short_key, empty_blob, "account-mk", "Unreadable data: key must be 32 bytes"},
        {"other AD", key.span(), empty_blob, "account-priv", aead},
        {"other book id", key.span(), seal(key.span(), bytes_of("k"), as_bytes(book_key_ad("b1"))),
         book_key_ad("b2"), aead},
        {"other blob id", key.span(), seal(key.span(), bytes_of("k"), as_bytes(blob_ad("b", "x1"))),
         blob_ad("b", "x2"), aead},
    };
    // A call that returns normally reaches ADD_FAILURE, so a refusal that went missing is reported
    // under the row's name instead of passing unnoticed.
    for (const Case& c : cases) {
        try {
            open_sealed(c.key, c.sealed, as_bytes(c.ad));
            ADD_FAILURE() << c.name << " opened";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.body().message, c.message) << c.name;
            EXPECT_EQ(e.body().code, "crypto");
        }
    }
    EXPECT_THROW(seal(short_key, bytes_of("x"), {}), CryptoError);
}

TEST(Seal, UnwrapKeyWantsExactly32Bytes) {
    const SecretKey key = random_key();
    // Both blobs are properly sealed under the right key and associated data, so opening them
    // succeeds. What is refused is the content, one byte short of a key or one byte over it.
    for (std::size_t n : {31u, 33u}) {
        const Bytes wrapped = seal(key.span(), Bytes(n, 5), as_bytes(kAccountMkAd));
        try {
            unwrap_key(key.span(), wrapped, as_bytes(kAccountMkAd));
            ADD_FAILURE() << n;
        } catch (const CryptoError& e) {
            EXPECT_EQ(std::string(e.what()), "Unreadable data: wrapped key has the wrong length");
        }
    }
    const SecretKey inner = random_key();
    const Bytes wrapped = seal(key.span(), inner.span(), as_bytes(kAccountMkAd));
    EXPECT_TRUE(unwrap_key(key.span(), wrapped, as_bytes(kAccountMkAd)) == inner);
}

TEST(SealedBox, UsesTheRfc7748KeysAndTheDocumentedLayout) {
    // RFC 7748 section 6.1: Alice is the sender's one-time key, Bob the recipient.
    const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes alice_pub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Bytes bob_pub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(public_key_of(std::span<const std::uint8_t, 32>(bob.data(), 32)), bob_pub);

    // A box built by hand: Alice's public key, then a blob under the HKDF key.
    Bytes salt = alice_pub;
    // The order is sender first, recipient second, as sealed_box_key has it. Bob can rebuild this
    // salt because Alice's public key travels at the front of the box and his own follows from his
    // private key.
    salt.insert(salt.end(), bob_pub.begin(), bob_pub.end());
    const Bytes box_key = independent_hkdf(shared, salt, "morvane/sealed-box/v1");
    const std::string ad = shared_book_key_ad("book-1");
    // The box starts with the sender's 32-byte public key and goes on with an ordinary sealed
    // blob. Building it from independent_hkdf and the known shared secret checks the layout, the
    // salt order and the label without seal_to_public_key.
    Bytes box = alice_pub;
    const Bytes blob = seal(box_key, bytes_of("book key"), as_bytes(ad));
    box.insert(box.end(), blob.begin(), blob.end());
    const Bytes opened = open_sealed_box(std::span<const std::uint8_t, 32>(bob.data(), 32), box, as_bytes(ad));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "book key");

    // And ours opens with Bob's key; two boxes differ in their one-time key.
    const Bytes mine = seal_to_public_key(bob_pub, {}, as_bytes(ad));
    // 73 is the 32-byte public key plus the 41 bytes that sealing adds to empty content. It is
    // also the shortest box there can be, which is why 72 bytes are refused as too short further
    // down.
    EXPECT_EQ(mine.size(), 73u);
    EXPECT_TRUE(open_sealed_box(std::span<const std::uint8_t, 32>(bob.data(), 32), mine, as_bytes(ad)).empty());
    const Bytes again = seal_to_public_key(bob_pub, {}, as_bytes(ad));
    EXPECT_FALSE(std::equal(mine.begin(), mine.begin() + 32, again.begin()));
    try {
        open_sealed_box(std::span<const std::uint8_t, 32>(bob.data(), 32), Bytes(72, 1), as_bytes(ad));
        ADD_FAILURE();
    } catch (const CryptoError& e) {
        EXPECT_EQ(std::string(e.what()), "Unreadable data: too short");
    }
    try {
        seal_to_public_key(Bytes(32, 0), bytes_of("x"), as_bytes(ad));
        ADD_FAILURE();
    } catch (const CryptoError& e) {
        EXPECT_EQ(std::string(e.what()), "Unreadable data: that public key isn't valid");
    }
}

TEST(BookData, BlobsManifestsAndIdsAreBoundToTheirBook) {
    const SecretKey book = random_key();
    const SecretKey other = random_key();
    const Bytes content = bytes_of("scene text");
    // The book id and the item id aren't stored as content to compare later; they go in as
    // associated data. Asking for the blob under another id therefore fails in decryption, just as
    // it does with another book's key.
    const Bytes sealed = seal_blob(book.span(), "b1", "id1", content);
    EXPECT_EQ(open_blob(book.span(), "b1", "id1", sealed), content);
    EXPECT_THROW(open_blob(book.span(), "b1", "id2", sealed), CryptoError);
    EXPECT_THROW(open_blob(other.span(), "b1", "id1", sealed), CryptoError);
    const Bytes manifest = seal_manifest(book.span(), "b1", "s1", content);
    EXPECT_EQ(open_manifest(book.span(), "b1", "s1", manifest), content);
    EXPECT_THROW(open_manifest(book.span(), "b2", "s1", manifest), CryptoError);

    // Empty content has an id like any other: the 32 bytes of the HMAC written as 64 lowercase hex
    // digits.
    const std::string id = blob_id(book.span(), {});
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The id depends on the book key as well as on the content, so the same scene in two books has
    // two different ids. Within one book it is repeatable, as the recomputation below shows.
    EXPECT_NE(blob_id(book.span(), content), blob_id(other.span(), content));
    // HMAC-SHA256 under the blob-id key.
    const Bytes id_key = independent_hkdf(Bytes(book.data(), book.data() + 32), {}, "morvane/blob-id/v1");
    unsigned char mac[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), id_key.data(), 32, content.data(), content.size(), mac, &n);
    EXPECT_EQ(blob_id(book.span(), content), to_hex(Bytes(mac, mac + 32)));
}

// Base32 (RFC 4648 alphabet, no padding) written out for the test.
std::string base32(const Bytes& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // Writes all the bytes as one row of binary digits, highest bit first, then reads it five at a
    // time. 0xf8 is 11111000, so its first symbol is number 31, which is '7'. Fewer than five bits
    // left at the end would be dropped; the 35 bytes used here are 280 bits and give 56 symbols
    // with none left over.
    std::string bits;
    for (auto b : bytes) {
        for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
    }
    std::string out;
    for (std::size_t i = 0; i + 5 <= bits.size(); i += 5) out += alphabet[std::stoi(bits.substr(i, 5), nullptr, 2)];
    return out;
}

TEST(RecoveryKey, FormatsTheKeyAndItsCheckInGroups) {
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The check is the first three bytes of the SHA-256 over this label and the key. Appended to
    // the 32 key bytes it makes 35, a multiple of five, so the text needs no padding.
    Bytes check_input = bytes_of("morvane/recovery-check/v1");
    check_input.insert(check_input.end(), key.begin(), key.end());
    unsigned char digest[32];
    crypto_hash_sha256(digest, check_input.data(), check_input.size());
    Bytes all = key;
    all.insert(all.end(), digest, digest + 3);
    const std::string symbols = base32(all);
    ASSERT_EQ(symbols.size(), 56u);
    std::string expected;
    // Fourteen groups of four with thirteen dashes between them make 56 + 13 = 69 characters, the
    // length checked below.
    for (std::size_t i = 0; i < 56; i += 4) expected += (i ? "-" : "") + symbols.substr(i, 4);

    const std::span<const std::uint8_t, 32> k(key.data(), 32);
    const SecretText text = format_recovery_key(k);
    EXPECT_EQ(text.str(), expected);
    EXPECT_EQ(text.str().size(), 69u);

    std::string lower = text.str();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced;
    // Puts a newline after every seventh symbol and a space after the others, so the breaks fall
    // where the dashes never would. Parsing has to ignore spacing instead of expecting groups of
    // four.
    for (std::size_t i = 0; i < symbols.size(); ++i) spaced += symbols.substr(i, 1) + (i % 7 == 6 ? "\n" : " ");
    for (const std::string& good :
         {text.str(), lower, symbols, spaced, "\t" + text.str() + "\u00a0", "\u3000" + symbols + "\u2028"}) {
        EXPECT_TRUE(parse_recovery_key(good) == SecretKey(k)) << good;
    }
    std::string changed = symbols;
    // The replacement is itself a valid symbol, so only the check bytes can expose it. Symbol 10
    // holds bits 50 to 54, inside key byte 6: it goes from 'D' to 'A', the byte from 0x06 to 0x00,
    // and the hash no longer matches.
    changed[10] = changed[10] == 'A' ? 'B' : 'A';
    // Padding, one symbol too few, one too many, a failed check, characters outside the alphabet
    // and empty text all end in the same message.
    for (const std::string& bad : {symbols + "=", symbols.substr(0, 55), symbols + "A", changed,
                                   "0" + symbols.substr(1), "1" + symbols.substr(1), "8" + symbols.substr(1),
                                   "\xc3\x89" + symbols.substr(1), std::string()}) {
        try {
            parse_recovery_key(bad);
            ADD_FAILURE() << bad;
        } catch (const CryptoError& e) {
            EXPECT_EQ(std::string(e.what()), "That recovery key doesn't look right. Check it for typing mistakes.");
        }
    }
    EXPECT_EQ(split_in_groups("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_TRUE(split_in_groups("", 4).empty());
}

TEST(PasswordKeys, Argon2idAgreesWithLibsodiumWhereBothApply) {
    // The spaces at both ends and the non-ASCII letter matter: trimming or rewriting the password
    // before hashing would give a different key from the one libsodium computes on the raw bytes.
    const std::string password = " pässword with spaces ";
    const Bytes salt = hex("0f0e0d0c0b0a09080706050403020100");
    // libsodium's function has no setting for parallelism and works with one lane, so the two can
    // agree only when the last value is 1. It also wants a salt of exactly 16 bytes and counts
    // memory in bytes, hence the factor of 1024 on the KiB value.
    const KdfParams params{19456, 2, 1};
    unsigned char expected[32];
    ASSERT_EQ(crypto_pwhash(expected, 32, password.data(), password.size(), salt.data(), params.iterations,
                            static_cast<std::size_t>(params.memory_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13),
              0);
    const SecretKey raw = argon2id_raw(as_bytes(password), salt, params);
    EXPECT_EQ(to_hex(raw.span()), to_hex(Bytes(expected, expected + 32)));

    // The Argon2 result is not used as a key itself. Each of the two keys is derived from it under
    // its own label, so they differ although they come from one password and one hashing run.
    const PasswordKeys keys = derive_password_keys(as_bytes(password), salt, params);
    EXPECT_EQ(to_hex(keys.auth_key.span()), to_hex(independent_hkdf(Bytes(expected, expected + 32), {}, "morvane/auth/v1")));
    EXPECT_EQ(to_hex(keys.kek.span()), to_hex(independent_hkdf(Bytes(expected, expected + 32), {}, "morvane/kek/v1")));
    EXPECT_FALSE(keys.auth_key == keys.kek);
    Bytes salt2 = salt;
    salt2[0] ^= 1;
    const PasswordKeys other = derive_password_keys(as_bytes(password), salt2, params);
    EXPECT_FALSE(other.auth_key == keys.auth_key);
    EXPECT_FALSE(other.kek == keys.kek);
}

TEST(PasswordKeys, RefusesSettingsInTheDocumentedOrderAndOutsideTheBounds) {
    const Bytes salt(16, 3);
    struct Case {
        Bytes salt;
        KdfParams params;
        std::string message;
    };
    // Rows with several bad values pin the order: the first has a short salt and three zeros, and
    // the salt is named. {8, 2, 2} is also below the accepted range, but the general minimum
    // answers first. The thread row pairs 16777216 threads with 8 KiB for each, enough memory to
    // get past that check. The last five rows stand one step outside a limit, such as 19455
    // against 19456.
    const std::vector<Case> cases = {
        {Bytes(7, 1), {0, 0, 0}, "Unreadable data: salt too short"},
        {salt, {8, 2, 2}, "Password hashing failed: memory cost is too small"},
        {salt, {65536, 0, 1}, "Password hashing failed: time cost is too small"},
        {salt, {65536, 2, 0}, "Password hashing failed: not enough threads"},
        {salt, {8u * 16777216u, 2, 16777216}, "Password hashing failed: too many threads"},
        {salt, {19455, 2, 1}, "Password hashing failed: memory cost is outside the accepted range (19456 to 1048576 KiB)"},
        {salt, {1048577, 2, 1}, "Password hashing failed: memory cost is outside the accepted range (19456 to 1048576 KiB)"},
        {salt, {19456, 1, 1}, "Password hashing failed: time cost is outside the accepted range (2 to 10)"},
        {salt, {19456, 11, 1}, "Password hashing failed: time cost is outside the accepted range (2 to 10)"},
        {salt, {19456, 2, 17}, "Password hashing failed: parallelism is outside the accepted range (1 to 16)"},
    };
    for (const Case& c : cases) {
        try {
            derive_password_keys(as_bytes("password"), c.salt, c.params);
            ADD_FAILURE() << c.message;
        } catch (const CryptoError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Replies of the service are standard base64 and nothing else: a byte
// outside its alphabet is refused wherever it stands, never read as one of
// its letters.
TEST(Base64Reply, OnlyTheStandardAlphabetDecodes) {
    EXPECT_EQ(crypto::base64_decode("c2FsdA==").value_or(std::vector<std::uint8_t>{}),
              (std::vector<std::uint8_t>{'s', 'a', 'l', 't'}));
    // These are the two symbols that the URL variant of base64 replaces: values 63, 63, 62, 63
    // join to the bits of ff ff bf.
    EXPECT_EQ(crypto::base64_decode("//+/").value_or(std::vector<std::uint8_t>{}),
              (std::vector<std::uint8_t>{0xff, 0xff, 0xbf}));
    const std::string high = "\xff";
    // Besides bytes above 0x7f this covers the URL alphabet, a space and a zero byte. The last one
    // needs its length of 8 spelled out, or the string would end at the zero and hold only "c2Fs",
    // which is valid.
    const std::vector<std::string> refused = {high + high + high + high,
                                              "c2Fs" + high + "A==",
                                              "\xb5\x97\x9d\xb7",
                                              "c2FsdH\xe6x0c2FsdA==",
                                              "-_-_",
                                              "c2F sdA==",
                                              std::string("c2Fs\0A==", 8)};
    for (const std::string& text : refused) {
        EXPECT_FALSE(crypto::base64_decode(text)) << text;
        EXPECT_THROW(decode_base64_reply(text), BodyError) << text;
    }
    // The counter is an int because an unsigned char would wrap from 0xff to 0 and the loop would
    // never end. With three valid letters in front the length is right, so only the last byte can
    // be the reason for refusal.
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        const std::string text = "AAA" + std::string(1, static_cast<char>(byte));
        EXPECT_FALSE(crypto::base64_decode(text)) << byte;
    }
}

TEST(BookTitle, ReadsTheManifestsTitleOrSaysUntitled) {
    orvik::testing::TempDir dir;
    // Returns the book's folder and not the file, since read_book_title takes the folder and finds
    // manifest.json in it.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir.path() / name);
        orvik::testing::write_text(dir.path() / name / "manifest.json", text);
        return dir.path() / name;
    };
    EXPECT_EQ(read_book_title(write("a", R"({"title":"Winter"})")), "Winter");
    // An empty title is still a title and comes back empty. "Untitled" is for a title that isn't a
    // string, a manifest that doesn't parse and a folder that isn't there.
    EXPECT_EQ(read_book_title(write("b", R"({"title":""})")), "");
    EXPECT_EQ(read_book_title(write("c", R"({"title":7})")), "Untitled");
    EXPECT_EQ(read_book_title(write("d", "not json")), "Untitled");
    EXPECT_EQ(read_book_title(dir.path() / "missing"), "Untitled");
}

}  // namespace
}  // namespace orvik::cloud
