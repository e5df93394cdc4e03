/*
 * Checks the records behind a cloud account: the stored session, the base64 form of the 32-byte
 * master key, the account metadata and the status written as JSON. The session reader has a rule
 * of its own: its errors carry a position but must not repeat strings from the input. The master
 * key must survive encoding and decoding, and near-miss spellings are refused. The other tests fix
 * which unset values become null and how keys are ordered.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/cloud_account.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

namespace {

// Gives the error text without its position; whether there was one goes to `positioned`.
std::string stored_error(std::string_view secret, bool* positioned = nullptr) {
    return test::outcome([&] { parse_stored_session_json(secret); }, positioned);
}

// Keeps the full what() text, position included, so a search for the secret covers all of it. Only
// json::ParseError is caught; another exception type fails the test.
std::string stored_error_text(std::string_view secret) {
    try {
        parse_stored_session_json(secret);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "ok";
}

}  // namespace

TEST(StoredSession, ReadsBothForms) {
    auto s = parse_stored_session_json(R"({"mk":"bWs=","token":"t0k","extra":{"a":[1]}})");
    EXPECT_EQ(s.token, "t0k");
    EXPECT_EQ(s.mk, "bWs=");
    // Written as `token` then `mk`, whatever order they were read in, and without the unknown
    // `extra`.
    EXPECT_EQ(rec::to_compact(s), R"({"token":"t0k","mk":"bWs="})");
    EXPECT_EQ(parse_stored_session_json(R"(["t","m"])").mk, "m");

    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"token":"t"})", "missing field `mk`"},
        {R"({})", "missing field `token`"},
        {R"({"Token":"t","mk":"m"})", "missing field `token`"},
        {R"({"token":"t","token":"u","mk":"m"})", "duplicate field `token`"},
        {R"({"token":"t","mk":"m"} x)", "trailing characters"},
        {R"(["t"])", "invalid length 1, expected struct Stored with 2 elements"},
        {R"(["t","m","x"])", "trailing characters"},
        {R"(["t","m",])", "trailing comma"},
        {R"({"token":null,"mk":"m"})", "invalid type: null, expected a string"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& [input, outcome] : cases) {
        bool positioned = false;
        EXPECT_EQ(stored_error(input, &positioned), outcome) << input;
        EXPECT_TRUE(positioned) << input;
    }
}

// No text of the secret reaches an error, wherever it stands.
TEST(StoredSession, ErrorsNeverQuoteTheSecret) {
    // The JSON text holds an escaped quote in the middle of the string. Looking for both `s3cr3t`
    // and `tail` catches a message that quotes just one side of it.
    const std::string secret = "s3cr3t-T0ken\\\"tail";
    const std::string quoted = "\"" + secret + "\"";
    // The secret stands in turn as the whole document, inside a wrongly typed `mk` (array, then
    // object), as a surplus array item and as text after a finished object.
    const std::string inputs[] = {
        quoted,
        R"({"token":)" + quoted + R"(,"mk":[)" + quoted + "]}",
        R"({"token":)" + quoted + R"(,"mk":{"a":)" + quoted + "}}",
        "[" + quoted + "," + quoted + "," + quoted + "]",
        R"({"token":)" + quoted + R"(,"mk":)" + quoted + "}" + quoted,
    };
    for (const auto& input : inputs) {
        const std::string text = stored_error_text(input);
        EXPECT_NE(text, "ok") << input;
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("tail"), std::string::npos) << text;
    }
    // Column 20 is the closing quote: 12 characters, two for the escape, 4 for `tail` and the two
    // outer quotes. The message names the kind of value without its content.
    EXPECT_EQ(stored_error_text(quoted), "invalid type: string, expected struct Stored at line 1 column 20");
    EXPECT_EQ(stored_error(R"({"token":"abc","mk":5})"), "invalid type: integer `5`, expected a string");
}

TEST(MasterKey, CanonicalBase64OfThirtyTwoBytes) {
    crypto::Key32 key{};
    // Runs from 0xF0 to 0xFF, then wraps in the cast: i = 16 gives 0x100, stored as 0x00, and i =
    // 31 ends on 0x0F.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::string mk = encode_master_key(key);
    ASSERT_EQ(mk.size(), 44u);
    EXPECT_EQ(mk.back(), '=');
    EXPECT_EQ(decode_master_key(mk), key);

    const std::string zeros32 = std::string(43, 'A') + "=";
    struct Case {
        std::string mk;
        bool loads;
    };
    // 43 characters carry 258 bits for a 256-bit key, so the last one has two spare bits that must
    // be zero. `B` is 1 and leaves a bit set; `E` is 4 and `8` is 60, both multiples of 4, so they
    // load.
    const Case cases[] = {
        {zeros32, true},
        {std::string(43, 'A'), false},                 // padding left off
        {std::string(42, 'A') + "==", false},          // 31 bytes
        {std::string(44, 'A'), false},                 // 33 bytes
        {std::string(42, 'A') + "B=", false},          // stray bits in the last character
        {std::string(42, 'A') + "E=", true},
        {std::string(43, 'A') + "==", false},
        {std::string(21, 'A') + "\n" + std::string(22, 'A') + "=", false},
        {std::string(42, 'A') + "_=", false},          // URL-safe alphabet
        {std::string(42, 'A') + "8=", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_master_key(c.mk).has_value(), c.loads) << c.mk;
}

TEST(AccountMeta, Reads) {
    auto m = rec::from_bytes<Meta>(R"({"device_id":"dev-0123456789abcdef","email":null})");
    EXPECT_EQ(m.device_id, "dev-0123456789abcdef");
    EXPECT_FALSE(m.email);
    EXPECT_FALSE(rec::from_bytes<Meta>(R"({"device_id":"d"})").email);
    EXPECT_EQ(rec::from_bytes<Meta>(R"(["d","Ada@Example.com"])").email, "Ada@Example.com");
    EXPECT_EQ(rec::to_pretty(m), "{\n  \"device_id\": \"dev-0123456789abcdef\",\n  \"email\": null\n}");
    // The array form needs both items even when the e-mail is null, while an object may leave the
    // key out.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"email":"a@b"})", "missing field `device_id`"},
        {R"({"device_id":"d","deviceId":"x"})", "ok"},
        {R"({"device_id":"d","email":"a","email":"b"})", "duplicate field `email`"},
        {R"(["d"])", "invalid length 1, expected struct Meta with 2 elements"},
        {R"(["d",null])", "ok"},
        {R"(5)", "invalid type: integer `5`, expected struct Meta"},
    };
    for (const auto& [input, outcome] : cases) {
        EXPECT_EQ(test::outcome([&] { rec::from_bytes<Meta>(input); }), outcome) << input;
    }
}

TEST(CloudStatusRecord, UnreachableWritesNulls) {
    CloudStatus s;
    s.last_email = "ada@example.com";
    s.device_id = "dev-1";
    s.device_name = "desk";
    s.base_url = "https://cloud.example";
    EXPECT_EQ(rec::to_compact(s),
              R"({"reachable":false,"dev":false,"signedIn":false,"email":null,"lastEmail":"ada@example.com",)"
              R"("deviceId":"dev-1","deviceName":"desk","subscription":null,"usage":null,"devices":null,)"
              R"("baseUrl":"https://cloud.example"})");
    s.reachable = s.signed_in = true;
    s.email = "ada@example.com";
    s.usage = json::parse(R"({"used":5,"limit":10})");
    s.devices = json::parse(R"([{"name":"b","id":"a"}])");
    // `usage` and `devices` hold parsed JSON, so their keys come out sorted (`limit` before
    // `used`), while the record's own keys keep the writer's order.
    EXPECT_NE(rec::to_compact(s).find(R"("usage":{"limit":10,"used":5},"devices":[{"id":"a","name":"b"}])"),
              std::string::npos);
}
