/*
 * Tests key derivation, the opening of sealed blobs and the base64 forms against values obtained
 * another way: a published vector, blobs sealed here with libsodium, and fixed texts. A blob is a
 * version byte, a 24-byte nonce, then the cipher text with its 16-byte tag. `seal` builds that
 * layout, and `seal_error` turns an attempt to open it into a text to compare.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include "records/cloud_crypto.h"

using namespace orvik;
using namespace orvik::crypto;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// A sealed blob made directly with libsodium, independently of open_sealed.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::string_view plain, std::string_view ad,
                               std::uint8_t version = 1) {
    if (sodium_init() < 0) ADD_FAILURE();
    std::vector<std::uint8_t> out(1 + 24 + plain.size() + 16);
    out[0] = version;
    // A fresh nonce makes each blob different, so the tests compare opened text and not sealed
    // bytes.
    randombytes_buf(out.data() + 1, 24);
    unsigned long long length = 0;
    // Writes cipher text and tag from offset 25. The call takes the key without a length and reads
    // 32 bytes, so a shorter key must not be passed here.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 25, &length,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                               out.data() + 1, key.data());
    return out;
}

std::string seal_error(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                       std::string_view ad) {
    try {
        open_sealed(key, sealed, bytes_of(ad));
    } catch (const SealError& e) {
        return e.what();
    }
    return "opened";
}

}  // namespace

// RFC 5869 test case 3: SHA-256 with no salt and no info.
TEST(CloudCrypto, HkdfWithoutSalt) {
    std::vector<std::uint8_t> ikm(22, 0x0b);
    // 42 bytes need two SHA-256 blocks, all 32 bytes of the first and 10 of the second, so the
    // expansion step runs twice and is cut.
    EXPECT_EQ(hex(hkdf_sha256(ikm, "", 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CloudCrypto, MilestoneLabelKeyIsHkdfOfTheBookKey) {
    std::vector<std::uint8_t> book_key(32, 7);
    auto key = milestone_label_key(book_key);
    EXPECT_EQ(hex(key), hex(hkdf_sha256(book_key, "morvane/milestone-label/v1", 32)));
    EXPECT_NE(hex(key), hex(hkdf_sha256(book_key, "morvane/milestone-label/v2", 32)));
}

TEST(CloudCrypto, OpenSealed) {
    std::vector<std::uint8_t> key(32, 1);
    auto sealed = seal(key, "Draft one", "ad");
    auto plain = open_sealed(key, sealed, bytes_of("ad"));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "Draft one");
    auto empty = seal(key, "", "ad");
    // 1 + 24 + 0 + 16 bytes, the shortest blob that can open; the 40-byte prefix below falls one
    // short.
    ASSERT_EQ(empty.size(), 41u);
    EXPECT_TRUE(open_sealed(key, empty, bytes_of("ad")).empty());

    EXPECT_EQ(seal_error(key, std::span(empty).first(40), "ad"), "too short");
    EXPECT_EQ(seal_error(key, seal(key, "x", "ad", 2), "ad"), "unknown version");
    EXPECT_EQ(seal_error(std::span(key).first(31), sealed, "ad"), "key must be 32 bytes");
    // This case and the two below have a valid length, version and key size, so they fail in the
    // authentication itself.
    EXPECT_EQ(seal_error(key, sealed, "other"), "");
    std::vector<std::uint8_t> other_key(32, 2);
    EXPECT_EQ(seal_error(other_key, sealed, "ad"), "");
    auto tampered = sealed;
    // The last byte belongs to the tag, and XOR with 1 is sure to change it.
    tampered.back() ^= 1;
    EXPECT_EQ(seal_error(key, tampered, "ad"), "");
}

TEST(CloudCrypto, Base64Forms) {
    std::vector<std::uint8_t> counting(32);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_encode(counting), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    EXPECT_EQ(base64url_encode(counting), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    // 0xFB three times splits into 62, 63, 47 and 59. The first two are the values on which the
    // alphabets differ: `+/` against `-_`.
    std::vector<std::uint8_t> high(3, 0xFB);
    EXPECT_EQ(base64_encode(high), "+/v7");
    EXPECT_EQ(base64url_encode(high), "-_v7");

    struct Case {
        std::string_view text;
        std::optional<std::string_view> decoded;
    };
    const Case cases[] = {
        {"", ""},         {"YQ==", "a"},   {"YWI=", "ab"},  {"YWJj", "abc"}, {"YQ", std::nullopt},
        {"YQ=", std::nullopt}, {"YQ===", std::nullopt}, {"YR==", std::nullopt}, {"YWJ=", std::nullopt},
        {"YW I=", std::nullopt}, {"YWI=\n", std::nullopt}, {"-_v7", std::nullopt}, {"+/v7", "\xFB\xFB\xFB"},
    };
    for (const auto& c : cases) {
        auto got = base64_decode(c.text);
        ASSERT_EQ(got.has_value(), c.decoded.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded) << c.text;
        }
    }
}
