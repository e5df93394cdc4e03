// The account commands end to end: the dispatcher, the request core, the
// sealing layer, the in-memory credential store and the loopback service.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <regex>
#include <thread>

#include "cloud/crypto.h"
#include "cloud/password_keys.h"
#include "cloud/session.h"
#include "cloud_fixture.h"
#include "records/cloud_crypto.h"
#include "support/file_helpers.h"
#include "support/hang_limit.h"

namespace orvik::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes b64d(const json::Value& v) {
    auto bytes = crypto::base64_decode(v.is_string() ? v.as_string() : "");
    return bytes.value_or(Bytes{});
}

// The auth key and key-encryption key, computed apart from the code:
// libsodium's Argon2id (16-byte salt, one lane) and HKDF from two HMACs.
std::pair<Bytes, Bytes> independent_keys(const std::string& password, const Bytes& salt, const json::Value& kdf) {
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(kdf.find("parallelism")->as_u64(), 1u);
    unsigned char hash[32];
    EXPECT_EQ(crypto_pwhash(hash, 32, password.data(), password.size(), salt.data(), kdf.find("iterations")->as_u64(),
                            kdf.find("memoryKib")->as_u64() * 1024, crypto_pwhash_ALG_ARGON2ID13),
              0);
    const auto hkdf = [&](std::string_view info) {
        const unsigned char zero[32] = {};
        unsigned char prk[32], okm[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), zero, 32, hash, 32, prk, &n);
        Bytes t(info.begin(), info.end());
        t.push_back(1);
        HMAC(EVP_sha256(), prk, 32, t.data(), t.size(), okm, &n);
        return Bytes(okm, okm + 32);
    };
    return {hkdf("morvane/auth/v1"), hkdf("morvane/kek/v1")};
}

std::vector<std::string> keys_of(const json::Value& v) {
    std::vector<std::string> keys;
    if (v.is_object()) {
        for (const auto& [k, _] : v.as_object()) keys.push_back(k);
    }
    return keys;
}

class AccountTest : public CloudTest {
protected:
    std::filesystem::path account_file() const { return home_.application_folder() / "cloud_account.json"; }
    json::Value account_file_json() const { return json::parse(read_text(account_file())); }
    // Forgets the in-memory session as a restart would, keeping what is stored.
    void restart() { (void)cloud::take_session(state()); }
    std::optional<cloud::Session> session() { return cloud::current_session(app(), state()); }
    void login(const std::string& email = kEmail, const std::string& password = kPassword) {
        ok("cloud_login", args({{"email", email}, {"password", password}}));
    }
    void reset_up_to_the_code(const std::string& email = kEmail) {
        ok("cloud_reset_request", args({{"email", email}}));
        const auto code = service_.reset_code(email);
        ASSERT_TRUE(code);
        ok("cloud_reset_verify", args({{"email", email}, {"code", " " + *code + "\n"}}));
    }
};

TEST_F(AccountTest, SignUpMakesOneMasterKeyThatEveryWrappedKeyOpensTo) {
    ok("cloud_signup", args({{"email", "  Ada@Example.COM "}, {"password", kPassword}}));
    const auto signup = service_.requests_to("/v1/auth/signup").at(0).json();
    EXPECT_EQ(keys_of(signup), (std::vector<std::string>{"authKey", "email", "kdf", "material"}));
    EXPECT_EQ(signup.find("email")->as_string(), kEmail);
    const std::string auth_key = signup.find("authKey")->as_string();
    EXPECT_EQ(auth_key.size(), 44u);
    EXPECT_TRUE(auth_key.ends_with("=") && !auth_key.ends_with("=="));
    EXPECT_EQ(json::to_compact(*signup.find("kdf")), R"({"iterations":2,"memoryKib":19456,"parallelism":1})");
    const json::Value& material = *signup.find("material");
    EXPECT_EQ(keys_of(material), (std::vector<std::string>{"pub", "wrappedMKpw", "wrappedMKrk", "wrappedPriv"}));
    EXPECT_EQ(b64d(*material.find("pub")).size(), 32u);
    for (const char* k : {"wrappedMKpw", "wrappedMKrk", "wrappedPriv"}) EXPECT_EQ(b64d(*material.find(k)).size(), 73u);
    EXPECT_FALSE(session());  // nothing signed in before the code

    const std::string code = service_.verification_code(kEmail).value();
    const json::Value text = ok("cloud_verify", args({{"email", "ADA@example.com"}, {"code", "\n " + code + " \t"}}));
    ASSERT_TRUE(text.is_string());
    const std::string recovery = text.as_string();
    EXPECT_TRUE(std::regex_match(recovery, std::regex("([A-Z2-7]{4}-){13}[A-Z2-7]{4}")));
    const auto verify = service_.requests_to("/v1/auth/verify").at(0).json();
    EXPECT_EQ(keys_of(verify), (std::vector<std::string>{"code", "deviceId", "deviceName", "email"}));
    EXPECT_EQ(verify.find("code")->as_string(), code);
    EXPECT_EQ(verify.find("deviceName")->as_string(), "test-host");

    // The four wrapped values and the kit all lead to the session's master key.
    const auto current = session();
    ASSERT_TRUE(current);
    const TestAccount account = service_.account(kEmail).value();
    const auto [auth, kek] = independent_keys(kPassword, account.salt, account.kdf);
    EXPECT_EQ(crypto::base64_encode(auth), auth_key);
    const SecretKey mk = cloud::unwrap_key(kek, b64d(*material.find("wrappedMKpw")), cloud::as_bytes("account-mk"));
    EXPECT_TRUE(mk == current->master_key);
    const SecretKey rk = cloud::parse_recovery_key(recovery);
    const SecretKey rkek = cloud::recovery_kek(rk.span());
    EXPECT_TRUE(cloud::unwrap_key(rkek.span(), b64d(*material.find("wrappedMKrk")), cloud::as_bytes("account-mk")) == mk);
    const SecretKey priv =
        cloud::unwrap_key(mk.span(), b64d(*material.find("wrappedPriv")), cloud::as_bytes("account-priv"));
    EXPECT_EQ(cloud::public_key_of(priv.span()), b64d(*material.find("pub")));
    ASSERT_TRUE(account.recovery_kit);
    const Bytes kit = cloud::open_sealed(mk.span(), b64d(json::Value(*account.recovery_kit)),
                                         cloud::as_bytes("recovery-kit"));
    EXPECT_EQ(std::string(kit.begin(), kit.end()), recovery);
    EXPECT_EQ(service_.requests_to("/v1/auth/recovery-kit").at(0).header("authorization"),
              "Bearer " + current->token.str());

    // The recovery key never went out readable.
    std::string plain;
    for (char c : recovery) {
        if (c != '-') plain += c;
    }
    std::string lower = recovery;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& r : service_.requests()) {
        for (const std::string& form : {recovery, plain, lower, crypto::base64_encode(rk.span())}) {
            EXPECT_EQ(r.body.find(form), std::string::npos) << r.path;
        }
    }

    // Stored: the credential under the lower-cased address, the account file.
    const auto stored = json::parse(store_->peek(kEmail).value());
    EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"mk", "token"}));
    EXPECT_EQ(stored.find("token")->as_string(), current->token.str());
    EXPECT_EQ(account_file_json().find("email")->as_string(), kEmail);
    EXPECT_TRUE(account_file_json().find("device_id")->as_string().starts_with("dev-"));

    // The sign-up is over: verifying again sends nothing.
    service_.clear_requests();
    EXPECT_EQ(code_of(error("cloud_verify", args({{"email", kEmail}, {"code", code}}))), "no_signup");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AccountTest, SignUpRulesAndAWrongCode) {
    struct Case {
        std::string email, password, code, message;
    };
    const std::vector<Case> cases = {
        {"a@bc", kPassword, "bad_email", "That doesn't look like an email address."},
        {"nobody.example.com", kPassword, "bad_email", "That doesn't look like an email address."},
        {kEmail, "123456789", "weak_password", "Use a password of at least 10 characters. A few random words works well."},
        {kEmail, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "weak_password",
         "Use a password of at least 10 characters. A few random words works well."},
    };
    for (const Case& c : cases) {
        const json::Value e = error("cloud_signup", args({{"email", c.email}, {"password", c.password}}));
        EXPECT_EQ(code_of(e), c.code) << c.email;
        EXPECT_EQ(message_of(e), c.message);
        EXPECT_TRUE(e.find("extra")->is_null());
    }
    EXPECT_TRUE(service_.requests().empty());

    // Ten two-byte characters with spaces at the ends are a good password.
    const std::string password = " \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ";
    ok("cloud_signup", args({{"email", "a@b.c"}, {"password", password}}));
    const json::Value wrong = error("cloud_verify", args({{"email", "a@b.c"}, {"code", "nope"}}));
    EXPECT_EQ(code_of(wrong), "wrong_code");
    EXPECT_EQ(json::to_compact(*wrong.find("extra")), R"({"error":"wrong_code","message":"That code isn't right."})");
    // A failed sign-up leaves the earlier one verifiable.
    service_.script("POST", "/v1/auth/signup", {.status = 503});
    error("cloud_signup", args({{"email", "a@b.c"}, {"password", password}}));
    ok("cloud_resend_code", args({{"email", "A@B.C"}}));
    ok("cloud_verify", args({{"email", "a@b.c"}, {"code", service_.verification_code("a@b.c").value()}}));
    service_.clear_requests();
    login("a@b.c", password);
    const TestAccount account = service_.account("a@b.c").value();
    EXPECT_EQ(service_.requests_to("/v1/auth/login").at(0).json().find("authKey")->as_string(),
              crypto::base64_encode(independent_keys(password, account.salt, account.kdf).first));
}

TEST_F(AccountTest, SignInSendsTheExactAuthKeyAndStoresTheSession) {
    sign_up();
    restart();
    store_ = std::make_shared<cloud::MemoryCredentialStore>();
    cloud::replace_credential_store(store_);
    service_.clear_requests();
    login("  ADA@Example.com", kPassword);
    const auto sent = service_.requests_to("/v1/auth/login").at(0).json();
    EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"authKey", "deviceId", "deviceName", "email"}));
    const TestAccount account = service_.account(kEmail).value();
    EXPECT_EQ(sent.find("authKey")->as_string(),
              crypto::base64_encode(independent_keys(kPassword, account.salt, account.kdf).first));
    EXPECT_EQ(sent.find("email")->as_string(), kEmail);
    EXPECT_EQ(sent.find("deviceId")->as_string(), account_file_json().find("device_id")->as_string());
    EXPECT_EQ(sent.find("deviceId")->as_string().size(), 40u);
    EXPECT_TRUE(store_->peek(kEmail));
    const auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->email, kEmail);
    // After a restart the stored login gives the same session.
    const std::string token = s->token.str();
    const SecretKey mk = s->master_key;
    restart();
    const auto again = session();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->token.str(), token);
    EXPECT_TRUE(again->master_key == mk);
}

TEST_F(AccountTest, FailedSignInsChangeNothing) {
    sign_up();
    const auto before = session();
    const std::string stored = store_->peek(kEmail).value();
    const TestAccount account = service_.account(kEmail).value();
    const std::string salt = crypto::base64_encode(account.salt);
    struct Case {
        std::string name;
        std::optional<ScriptedAnswer> salt_answer;
        std::optional<ScriptedAnswer> login_answer;
        std::string password;
        std::string code;
        std::string message;
        bool login_sent;
    };
    const auto salt_with = [&](const std::string& kdf) {
        return ScriptedAnswer{.body = R"({"salt":")" + salt + R"(","kdf":)" + kdf + "}"};
    };
    const std::vector<Case> cases = {
        {"wrong password", {}, {}, "not the password", "wrong_password", "That e-mail or password isn't right.", true},
        {"no salt", ScriptedAnswer{.body = R"({"kdf":{"memoryKib":19456,"iterations":2,"parallelism":1}})"}, {},
         kPassword, "crypto", "Unreadable data: salt too short", false},
        {"salt not base64", ScriptedAnswer{.body = R"({"salt":"!!","kdf":{"memoryKib":19456,"iterations":2,"parallelism":1}})"},
         {}, kPassword, "error", "Morvane Cloud sent something unreadable.", false},
        {"kdf null", salt_with("null"), {}, kPassword, "error", "Morvane Cloud sent unreadable password settings.", false},
        {"kdf fraction", salt_with(R"({"memoryKib":19456,"iterations":3.0,"parallelism":1})"), {}, kPassword, "error",
         "Morvane Cloud sent unreadable password settings.", false},
        {"kdf above 32 bits", salt_with(R"({"memoryKib":4294987752,"iterations":2,"parallelism":1})"), {}, kPassword,
         "error", "Morvane Cloud sent unreadable password settings.", false},
        {"kdf below the floor", salt_with(R"({"memoryKib":1024,"iterations":2,"parallelism":1})"), {}, kPassword,
         "crypto", "Password hashing failed: memory cost is outside the accepted range (19456 to 1048576 KiB)", false},
        {"kdf above the ceiling", salt_with(R"({"memoryKib":19456,"iterations":1000,"parallelism":1})"), {}, kPassword,
         "crypto", "Password hashing failed: time cost is outside the accepted range (2 to 10)", false},
        {"no token", {}, ScriptedAnswer{.body = R"({"wrappedMKpw":"AA=="})"}, kPassword, "error",
         "Morvane Cloud didn't sign you in.", true},
        {"no wrapped key", {}, ScriptedAnswer{.body = R"({"token":"t"})"}, kPassword, "crypto",
         "Unreadable data: too short", true},
        {"key of another password", {}, ScriptedAnswer{.body = R"({"token":"t","wrappedMKpw":")" + crypto::base64_encode(cloud::seal(cloud::random_key().span(), cloud::random_key().span(), cloud::as_bytes("account-mk"))) + "\"}"},
         kPassword, "crypto", "That didn't unlock. The password or key is wrong, or the data was changed.", true},
        {"service down", {}, ScriptedAnswer{.status = 502, .body = "<html>", .content_type = "text/html"}, kPassword,
         "error", "Morvane Cloud had a problem (error 502).", true},
    };
    for (const Case& c : cases) {
        service_.clear_requests();
        if (c.salt_answer) service_.script("POST", "/v1/auth/salt", *c.salt_answer);
        if (c.login_answer) service_.script("POST", "/v1/auth/login", *c.login_answer);
        const json::Value e = error("cloud_login", args({{"email", kEmail}, {"password", c.password}}));
        EXPECT_EQ(code_of(e), c.code) << c.name;
        EXPECT_EQ(message_of(e), c.message) << c.name;
        EXPECT_EQ(json::to_compact(e).find(c.password), std::string::npos) << c.name;
        EXPECT_EQ(service_.requests_to("/v1/auth/login").size(), c.login_sent ? 1u : 0u) << c.name;
        const auto now = session();
        ASSERT_TRUE(now) << c.name;
        EXPECT_EQ(now->token.str(), before->token.str()) << c.name;
        EXPECT_EQ(store_->peek(kEmail).value(), stored) << c.name;
    }
}

TEST_F(AccountTest, SignOutDeletesTheStoredLoginBeforeTellingTheService) {
    sign_up();
    const std::string token = session()->token.str();
    const std::string device = account_file_json().find("device_id")->as_string();
    HeldAnswers answers;
    service_.script("POST", "/v1/auth/logout", {.status = 200, .body = "{}", .held = answers.held()});
    PendingCall call = harness_.start(make_request("cloud_logout", json_payload("{}")));
    ASSERT_TRUE(orvik::testing::eventually([&] { return !service_.requests_to("/v1/auth/logout").empty(); }));
    EXPECT_FALSE(call.answered_now());
    EXPECT_EQ(store_->size(), 0u);  // already gone while the request runs
    answers.let_go();
    const dispatch::Answer a = call.wait();
    EXPECT_EQ(a.body, "null");
    const auto sent = service_.requests_to("/v1/auth/logout").at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer " + token);
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(account_file_json().find("email")->as_string(), kEmail);
    EXPECT_EQ(account_file_json().find("device_id")->as_string(), device);
    EXPECT_FALSE(session());

    // Twice in a row, and offline: null, nothing sent.
    service_.clear_requests();
    EXPECT_EQ(ok("cloud_logout"), json::Value());
    EXPECT_TRUE(service_.requests().empty());
    login();
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:1");
    EXPECT_EQ(ok("cloud_logout"), json::Value());
    EXPECT_EQ(store_->size(), 0u);
}

TEST_F(AccountTest, SigningInAsAnotherAccountDeletesTheOldStoredLogin) {
    sign_up();
    sign_up("bea@example.com", kPassword);
    EXPECT_FALSE(store_->peek(kEmail));
    EXPECT_TRUE(store_->peek("bea@example.com"));
    login();
    EXPECT_FALSE(store_->peek("bea@example.com"));
    EXPECT_EQ(store_->size(), 1u);
    EXPECT_EQ(session()->email, kEmail);
}

TEST_F(AccountTest, DeviceRemovalKeepsTheIdOneSegment) {
    service_.clear_requests();
    EXPECT_EQ(code_of(error("cloud_remove_device", args({{"deviceId", "dev-1"}}))), "signed_out");
    EXPECT_TRUE(service_.requests().empty());
    sign_up();
    struct Case {
        std::string id;
        std::string target;
    };
    for (const Case& c : std::vector<Case>{{"a/b", "/v1/devices/a%2Fb"},
                                           {"../../v1/auth/logout", "/v1/devices/..%2F..%2Fv1%2Fauth%2Flogout"},
                                           {"x?y#z", "/v1/devices/x%3Fy%23z"},
                                           {"dev-0b7f", "/v1/devices/dev-0b7f"}}) {
        service_.clear_requests();
        const json::Value answer = ok("cloud_remove_device", args({{"deviceId", c.id}}));
        EXPECT_EQ(answer.find("id")->as_string(), c.id);
        ASSERT_EQ(service_.requests().size(), 1u);
        EXPECT_EQ(service_.requests()[0].target, c.target);
        EXPECT_EQ(service_.requests()[0].method, "DELETE");
    }
    for (const char* refused : {"", ".", ".."}) {
        service_.clear_requests();
        EXPECT_EQ(code_of(error("cloud_remove_device", args({{"deviceId", refused}}))), "error");
        EXPECT_TRUE(service_.requests().empty());
    }
    service_.script("DELETE", "/v1/devices/d", {.body = "null"});
    EXPECT_EQ(ok("cloud_remove_device", args({{"deviceId", "d"}})), json::Value());
    EXPECT_TRUE(session());  // removing a device changes nothing here
}

TEST_F(AccountTest, PasswordChangeReSealsTheSameMasterKey) {
    EXPECT_EQ(code_of(error("cloud_change_password", args({{"currentPassword", "x"}, {"newPassword", "short"}}))),
              "weak_password");
    EXPECT_EQ(code_of(error("cloud_change_password", args({{"currentPassword", "x"}, {"newPassword", kPassword}}))),
              "signed_out");
    EXPECT_TRUE(service_.requests().empty());
    sign_up();
    const auto before = session();
    const std::string stored = store_->peek(kEmail).value();
    const std::string new_password = " new password ";

    const json::Value wrong =
        error("cloud_change_password", args({{"currentPassword", "wrong one!"}, {"newPassword", new_password}}));
    EXPECT_EQ(code_of(wrong), "wrong_password");
    EXPECT_EQ(message_of(wrong), "The current password isn't right.");

    service_.clear_requests();
    ok("cloud_change_password", args({{"currentPassword", kPassword}, {"newPassword", new_password}}));
    const auto sent = service_.requests_to("/v1/auth/change-password").at(0);
    const json::Value body = sent.json();
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"currentAuthKey", "newAuthKey", "newWrappedMKpw"}));
    EXPECT_EQ(sent.header("authorization"), "Bearer " + before->token.str());
    const TestAccount account = service_.account(kEmail).value();
    const auto [new_auth, new_kek] = independent_keys(new_password, account.salt, account.kdf);
    EXPECT_EQ(body.find("newAuthKey")->as_string(), crypto::base64_encode(new_auth));
    EXPECT_EQ(body.find("currentAuthKey")->as_string(),
              crypto::base64_encode(independent_keys(kPassword, account.salt, account.kdf).first));
    EXPECT_EQ(b64d(*body.find("newWrappedMKpw")).size(), 73u);
    EXPECT_TRUE(cloud::unwrap_key(new_kek, b64d(*body.find("newWrappedMKpw")), cloud::as_bytes("account-mk")) ==
                before->master_key);
    EXPECT_EQ(session()->token.str(), before->token.str());
    EXPECT_EQ(store_->peek(kEmail).value(), stored);
    restart();
    login(kEmail, new_password);
    EXPECT_TRUE(session()->master_key == before->master_key);
}

TEST_F(AccountTest, ResetWithTheRecoveryKeyKeepsTheMasterKey) {
    const std::string recovery = sign_up();
    const SecretKey mk = session()->master_key;
    ok("cloud_logout");
    reset_up_to_the_code();
    const auto verify = service_.requests_to("/v1/auth/reset/verify").at(0).json();
    EXPECT_EQ(verify.find("code")->as_string(), service_.requests_to("/v1/auth/reset/verify").at(0).json().find("code")->as_string());
    EXPECT_EQ(verify.find("code")->as_string().find_first_of(" \n"), std::string::npos);

    // A mistyped key keeps the pending reset; the corrected one completes it.
    std::string typo = recovery;
    typo[5] = typo[5] == 'A' ? 'B' : 'A';
    const json::Value bad = error("cloud_reset_with_recovery_key",
                                  args({{"email", kEmail}, {"recoveryKey", typo}, {"newPassword", "reset password"}}));
    EXPECT_EQ(code_of(bad), "crypto");
    EXPECT_EQ(message_of(bad), "That recovery key doesn't look right. Check it for typing mistakes.");
    EXPECT_EQ(code_of(error("cloud_reset_with_recovery_key",
                            args({{"email", kEmail}, {"recoveryKey", recovery}, {"newPassword", "123456789"}}))),
              "weak_password");
    std::string typed;
    for (char c : recovery) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    service_.clear_requests();
    EXPECT_EQ(ok("cloud_reset_with_recovery_key",
                 args({{"email", " ADA@example.com"}, {"recoveryKey", "\n" + typed + "\n"}, {"newPassword", "reset password"}})),
              json::Value());
    const json::Value complete = service_.requests_to("/v1/auth/reset/complete").at(0).json();
    EXPECT_EQ(keys_of(complete), (std::vector<std::string>{"email", "newAuthKey", "newWrappedMKpw", "resetToken"}));
    EXPECT_EQ(service_.requests_to("/v1/auth/reset/complete").at(0).header("authorization"), "");
    EXPECT_EQ(service_.requests_to("/v1/auth/login").size(), 1u);
    EXPECT_TRUE(session()->master_key == mk);
    EXPECT_TRUE(store_->peek(kEmail));
    // The reset is used up.
    EXPECT_EQ(code_of(error("cloud_reset_with_recovery_key",
                            args({{"email", kEmail}, {"recoveryKey", recovery}, {"newPassword", "reset password"}}))),
              "no_reset");
}

TEST_F(AccountTest, AnotherAccountsRecoveryKeyEndsTheReset) {
    const std::string other = sign_up("bea@example.com", kPassword);
    sign_up();
    reset_up_to_the_code();
    const json::Value e = error("cloud_reset_with_recovery_key",
                                args({{"email", kEmail}, {"recoveryKey", other}, {"newPassword", "reset password"}}));
    EXPECT_EQ(code_of(e), "wrong_recovery_key");
    EXPECT_EQ(message_of(e), "That recovery key doesn't belong to this account.");
    // Verifying for another address replaces the pending reset.
    reset_up_to_the_code();
    reset_up_to_the_code("bea@example.com");
    EXPECT_EQ(code_of(error("cloud_reset_start_over", args({{"email", kEmail}, {"newPassword", "reset password"}}))),
              "no_reset");
    // An incomplete verify answer keeps the earlier pending reset.
    reset_up_to_the_code();
    ok("cloud_reset_request", args({{"email", kEmail}}));
    service_.script("POST", "/v1/auth/reset/verify", {.body = R"({"resetToken":"r","salt":7,"wrappedMKrk":"AA=="})"});
    const json::Value incomplete = error("cloud_reset_verify", args({{"email", kEmail}, {"code", "1"}}));
    EXPECT_EQ(message_of(incomplete), "Morvane Cloud sent an incomplete answer.");
    ok("cloud_reset_start_over", args({{"email", kEmail}, {"newPassword", "reset password"}}));
}

TEST_F(AccountTest, StartingOverGivesNewKeysAndASealedKit) {
    sign_up();
    const SecretKey old_mk = session()->master_key;
    reset_up_to_the_code();
    service_.clear_requests();
    const json::Value text = ok("cloud_reset_start_over", args({{"email", kEmail}, {"newPassword", "fresh password"}}));
    ASSERT_TRUE(text.is_string());
    const SecretKey rk = cloud::parse_recovery_key(text.as_string());
    const json::Value wipe = service_.requests_to("/v1/auth/reset/wipe").at(0).json();
    EXPECT_EQ(keys_of(wipe), (std::vector<std::string>{"authKey", "email", "kdf", "material", "resetToken"}));
    const auto now = session();
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->master_key == old_mk);
    const SecretKey rkek = cloud::recovery_kek(rk.span());
    EXPECT_TRUE(cloud::unwrap_key(rkek.span(), b64d(*wipe.find("material")->find("wrappedMKrk")),
                                  cloud::as_bytes("account-mk")) == now->master_key);
    const auto kit = service_.requests_to("/v1/auth/recovery-kit").at(0);
    EXPECT_EQ(kit.header("authorization"), "Bearer " + now->token.str());
    EXPECT_EQ(kit.body.find(text.as_string()), std::string::npos);
    const Bytes opened = cloud::open_sealed(now->master_key.span(), b64d(*kit.json().find("kit")),
                                            cloud::as_bytes("recovery-kit"));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), text.as_string());

    // A failing kit request does not matter; a failing sign-in gives no text.
    reset_up_to_the_code();
    service_.script("POST", "/v1/auth/recovery-kit", {.status = 500});
    EXPECT_TRUE(ok("cloud_reset_start_over", args({{"email", kEmail}, {"newPassword", "fresh password"}})).is_string());
    reset_up_to_the_code();
    service_.script("POST", "/v1/auth/login", {.status = 500, .body = R"({"error":"down","message":"Down."})"});
    EXPECT_EQ(code_of(error("cloud_reset_start_over", args({{"email", kEmail}, {"newPassword", "fresh password"}}))),
              "down");
}

TEST_F(AccountTest, StatusShowsWhereTheUserStands) {
    const auto status = [&] { return ok("cloud_status"); };
    json::Value s = status();
    EXPECT_EQ(keys_of(s).size(), 11u);
    EXPECT_TRUE(s.find("reachable")->as_bool());
    EXPECT_FALSE(s.find("signedIn")->as_bool());
    EXPECT_TRUE(s.find("lastEmail")->is_null());
    EXPECT_EQ(s.find("deviceName")->as_string(), "test-host");
    EXPECT_EQ(s.find("baseUrl")->as_string(), service_.base_url());
    const std::string device = s.find("deviceId")->as_string();
    EXPECT_TRUE(std::regex_match(device, std::regex("dev-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(service_.requests_to("/v1/me").empty());

    sign_up();
    service_.set_dev(true);
    s = status();
    EXPECT_TRUE(s.find("dev")->as_bool());
    EXPECT_TRUE(s.find("signedIn")->as_bool());
    EXPECT_EQ(s.find("email")->as_string(), kEmail);
    EXPECT_EQ(json::to_compact(*s.find("subscription")), R"({"plan":"free"})");
    EXPECT_TRUE(s.find("devices")->is_array());
    EXPECT_EQ(s.find("deviceId")->as_string(), device);

    service_.script("GET", "/v1/me", {.status = 500});
    s = status();
    EXPECT_TRUE(s.find("signedIn")->as_bool());
    EXPECT_TRUE(s.find("usage")->is_null());
    service_.script("GET", "/v1/health", {.body = R"({"dev":"yes"})"});
    service_.script("GET", "/v1/me", {.body = R"({"subscription":[1],"devices":3})"});
    s = status();
    EXPECT_FALSE(s.find("dev")->as_bool());
    EXPECT_TRUE(s.find("usage")->is_null());
    EXPECT_EQ(json::to_compact(*s.find("subscription")), "[1]");

    // Unreachable: not signed in, the stored login untouched, no /v1/me.
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:1");
    service_.clear_requests();
    s = status();
    EXPECT_FALSE(s.find("reachable")->as_bool());
    EXPECT_FALSE(s.find("signedIn")->as_bool());
    EXPECT_TRUE(s.find("email")->is_null());
    EXPECT_EQ(s.find("lastEmail")->as_string(), kEmail);
    EXPECT_TRUE(store_->peek(kEmail));
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url());

    // The service says the session is over: it is forgotten here too.
    service_.script("GET", "/v1/me", {.status = 401, .body = R"({"error":"signed_out","message":"Gone."})"});
    s = status();
    EXPECT_FALSE(s.find("signedIn")->as_bool());
    EXPECT_FALSE(store_->peek(kEmail));
    EXPECT_EQ(s.find("lastEmail")->as_string(), kEmail);
    EXPECT_FALSE(session());
}

TEST_F(AccountTest, RememberedSessionComesFromTheStore) {
    EXPECT_EQ(ok("cloud_remembered"), json::Value(false));
    EXPECT_TRUE(std::filesystem::is_directory(home_.application_folder()));
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    sign_up();
    restart();
    EXPECT_FALSE(state().session.has_value());
    EXPECT_EQ(ok("cloud_remembered"), json::Value(true));
    EXPECT_TRUE(state().session.has_value());

    // Damaged entries count as none and stay as they are.
    const std::string good = store_->peek(kEmail).value();
    const json::Value g = json::parse(good);
    const std::string token = g.find("token")->as_string();
    for (const std::string& broken :
         {std::string("not json"), R"({"token":")" + token + "\"}",
          R"({"token":"t","mk":")" + crypto::base64_encode(Bytes(31, 1)) + "\"}",
          R"({"token":"t","mk":")" + crypto::base64_encode(Bytes(33, 1)) + "\"}"}) {
        restart();
        store_->write(cloud::kCredentialService, kEmail, SecretText(broken));
        EXPECT_EQ(ok("cloud_remembered"), json::Value(false)) << broken;
        EXPECT_EQ(store_->peek(kEmail).value(), broken);
    }
    // A store that refuses: the session lasts until the restart.
    restart();
    store_->remove(cloud::kCredentialService, kEmail);
    store_->refuse_writes(true);
    login();
    EXPECT_EQ(account_file_json().find("email")->as_string(), kEmail);
    EXPECT_TRUE(session());
    restart();
    EXPECT_EQ(ok("cloud_remembered"), json::Value(false));
}

TEST_F(AccountTest, ArgumentsAreTakenInTheDispatchersOrder) {
    // email, then recoveryKey, then newPassword: the first missing one is named.
    const dispatch::Answer a = call("cloud_reset_with_recovery_key", R"({"email":"a@b.cd","newPassword":"x"})");
    EXPECT_EQ(a.kind, dispatch::AnswerKind::Rejection);
    EXPECT_NE(a.body.find("recoveryKey"), std::string::npos) << a.body;
    const dispatch::Answer b = call("cloud_reset_with_recovery_key", R"({"recoveryKey":"k","newPassword":"x"})");
    EXPECT_NE(b.body.find("email"), std::string::npos) << b.body;
}

}  // namespace
}  // namespace orvik::testing
