/*
 * Creates the key material of a cloud account and signs a user in with email and password. Login
 * runs in a fixed chain: the normalized email fetches a salt and derivation costs, these and the
 * password yield an auth key and a key-encryption key, the auth key goes to the server, and the
 * other key unwraps the master key that comes back. The resulting session is saved first and then
 * installed in the shared cloud state. Replies are checked member by member, and bad input ends in
 * fail().
 */
#include "cloud/account.h"

#include <limits>

#include "app/cloud_state.h"
#include "base/text.h"
#include "cloud/api.h"
#include "cloud/credentials.h"
#include "cloud/crypto.h"
#include "cloud/fail.h"
#include "records/cloud_crypto.h"

namespace orvik::cloud {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is C3 A9, where C3 counts
// and A9 does not, giving 1.
std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;  // every byte that starts a character
    }
    return n;
}

std::uint32_t read_u32_member(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    if (!member || member->kind() != json::Kind::U64 ||
        member->as_u64() > std::numeric_limits<std::uint32_t>::max()) {
        // The code after this dereferences member, so it relies on fail() not returning.
        fail("error", kUnreadableKdfText);
    }
    return static_cast<std::uint32_t>(member->as_u64());
}

std::string b64(std::span<const std::uint8_t> bytes) { return crypto::base64_encode(bytes); }

// A text member, or the empty text when it is missing or no text.
std::string text_member(const json::Value& value, std::string_view key) {
    const json::Value* m = value.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

std::string normalize_email(std::string_view text) {
    std::string email = to_lower(trim_white_space(text));
    if (email.size() < 5 || email.find('@') == std::string::npos) fail("bad_email", kBadEmailText);
    return email;
}

void check_password_strength(std::string_view password) {
    // Characters count, not bytes: nine "é" take 18 bytes and are still refused.
    if (count_scalars(password) < 10) fail("weak_password", kWeakPasswordText);
}

std::vector<std::uint8_t> decode_base64_reply(std::string_view text) {
    auto bytes = crypto::base64_decode(text);
    if (!bytes) fail("error", kUnreadableText);
    return std::move(*bytes);
}

KdfParams read_kdf_params(const json::Value& value) {
    // Integers without sign, fraction or exponent are the reader's u64 kind;
    // 3.0, 3.5, -1 and 1e3 are other kinds and refused.
    KdfParams p;
    p.memory_kib = read_u32_member(value, "memoryKib");
    p.iterations = read_u32_member(value, "iterations");
    p.parallelism = read_u32_member(value, "parallelism");
    return p;
}

json::Value kdf_params_to_value(const KdfParams& params) {
    // The member names must match those in read_kdf_params, which refuses a value lacking any of
    // the three.
    return json::Value::object({{"iterations", json::Value(params.iterations)},
                                {"memoryKib", json::Value(params.memory_kib)},
                                {"parallelism", json::Value(params.parallelism)}});
}

// The master key is wrapped twice, under the password's kek and under a key derived from the
// recovery key, so either one can open it. The private key is wrapped only under the master key.
// The caller receives the master and recovery keys unwrapped; the private key leaves only in
// sealed form.
NewAccountKeys new_account_keys(const SecretKey& kek) {
    SecretKey master = random_key();
    SecretKey recovery = random_key();
    SecretKey private_key = random_key();
    const std::vector<std::uint8_t> pub = public_key_of(private_key.span());
    const auto wrapped_pw = seal(kek.span(), master.span(), as_bytes(kAccountMkAd));
    SecretKey rk_kek = recovery_kek(recovery.span());
    const auto wrapped_rk = seal(rk_kek.span(), master.span(), as_bytes(kAccountMkAd));
    rk_kek.wipe();
    const auto wrapped_priv = seal(master.span(), private_key.span(), as_bytes(kAccountPrivAd));
    // Wiping must wait until both the public key and the sealed copy have been made from it.
    private_key.wipe();
    json::Value material = json::Value::object({{"pub", b64(pub)},
                                                {"wrappedMKpw", b64(wrapped_pw)},
                                                {"wrappedMKrk", b64(wrapped_rk)},
                                                {"wrappedPriv", b64(wrapped_priv)}});
    return NewAccountKeys{std::move(material), std::move(master), std::move(recovery)};
}

SaltAnswer fetch_salt(std::string_view email) {
    const json::Value answer = cloud_request(Method::Post, "/v1/auth/salt", std::nullopt,
                                             json::Value::object({{"email", std::string(email)}}));
    SaltAnswer out;
    const json::Value* salt = answer.find("salt");
    if (salt && salt->is_string()) out.salt = decode_base64_reply(salt->as_string());
    const json::Value* kdf = answer.find("kdf");
    // A missing kdf member goes through the same checks as an incomplete one; no default costs are
    // filled in.
    out.params = read_kdf_params(kdf ? *kdf : json::Value());
    return out;
}

PasswordKeys derive_keys_blocking(app::App& app, SecretText password, std::vector<std::uint8_t> salt,
                                  const KdfParams& params) {
    // The lambda is mutable because it moves its captures into locals, which then end with the
    // job. The key derivation runs through run_blocking, and its result is returned to the caller.
    return app.runtime().run_blocking([password = std::move(password), salt = std::move(salt), params]() mutable {
        SecretText owned = std::move(password);
        std::vector<std::uint8_t> owned_salt = std::move(salt);
        PasswordKeys keys = derive_password_keys(owned.bytes(), owned_salt, params);
        secure_wipe(owned_salt);
        return keys;
    });
}

Session login_with_password(app::App& app, app::CloudState& state, std::string_view email_text,
                            const SecretText& password) {
    const std::string email = normalize_email(email_text);
    SaltAnswer salt = fetch_salt(email);
    PasswordKeys keys = derive_keys_blocking(app, password, std::move(salt.salt), salt.params);
    json::Value body = json::Value::object({{"authKey", b64(keys.auth_key.span())},
                                            {"deviceId", device_id(app)},
                                            {"deviceName", device_name()},
                                            {"email", email}});
    keys.auth_key.wipe();
    const json::Value answer = cloud_request(Method::Post, "/v1/auth/login", std::nullopt, std::move(body));
    const json::Value* token = answer.find("token");
    if (!token || !token->is_string()) fail("error", kNotSignedInText);
    const std::vector<std::uint8_t> wrapped = decode_base64_reply(text_member(answer, "wrappedMKpw"));
    // This must pass the same kAccountMkAd that new_account_keys sealed wrappedMKpw with.
    SecretKey master = unwrap_key(keys.kek.span(), wrapped, as_bytes(kAccountMkAd));
    keys.kek.wipe();
    Session session{email, SecretText(token->as_string()), std::move(master)};
    adopt_session(app, state, session);
    return session;
}

void adopt_session(app::App& app, app::CloudState& state, const Session& session) {
    // Read before save_session, so that the comparison below sees the previously stored email.
    const records::Meta before = read_account_meta(app);
    save_session(app, session);
    if (before.email && to_lower(*before.email) != to_lower(session.email)) {
        try {
            (void)credential_store()->remove(kCredentialService, to_lower(*before.email));
        } catch (...) {
        }
    }
    // Installed last: if saving throws, the shared state keeps what it had.
    install_session(state, Session{session.email, session.token, session.master_key});
}

std::string sealed_recovery_kit(const SecretKey& master_key, const SecretText& recovery_text) {
    // Sealed under the master key, so whoever holds a session's master key can open the kit again.
    return b64(seal(master_key.span(), recovery_text.bytes(), as_bytes(kRecoveryKitAd)));
}

}  // namespace orvik::cloud
