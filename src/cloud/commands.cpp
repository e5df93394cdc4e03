/*
 * Carries out the account commands by turning passwords into keys on this computer and sending the
 * service only what is derived from them. A password yields two keys: auth_key, sent as proof of
 * the password, and kek, which seals the master key and is wiped without being sent. Sign-up and
 * reset take several calls, and CloudState holds what must survive between them: cloud_signup
 * comes before cloud_verify, and cloud_reset_verify before either way of ending a reset. Most
 * failures reach the caller as exceptions, but cloud_logout, cloud_status and cloud_remembered
 * swallow them.
 */
#include "cloud/commands.h"

#include "app/cloud_state.h"
#include "base/text.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/credentials.h"
#include "cloud/crypto.h"
#include "cloud/fail.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "records/cloud_crypto.h"

namespace orvik::cloud {

namespace {

// Moves a plain password into a SecretText and wipes the string it came in. The secret must be
// made first, or it would be built from wiped text. Callers do this before anything that can
// throw, so that a rejected e-mail address or weak password doesn't leave the plain parameter
// behind.
SecretText take_secret(std::string& text) {
    SecretText secret(text);
    secure_wipe(text);
    return secret;
}

// Sends the recovery kit with the session that the same sign-up or reset
// just made; its outcome does not matter.
void send_recovery_kit(const Session& session, const SecretText& recovery_text) {
    // Callers already hold the recovery text and return it to the user, so a failed upload must
    // not turn a finished sign-up or reset into an error.
    try {
        cloud_request(Method::Post, "/v1/auth/recovery-kit", session.token.view(),
                      json::Value::object({{"kit", sealed_recovery_kit(session.master_key, recovery_text)}}));
    } catch (const Error&) {
    }
}

}  // namespace

// First half of sign-up: registers the account and leaves its fresh keys in CloudState until
// cloud_verify confirms the e-mail address. No session exists yet, so the requests go out without
// a token.
void cloud_signup(app::App& app, app::CloudState& state, std::string email_text, std::string password_text) {
    const SecretText password = take_secret(password_text);
    const std::string email = normalize_email(email_text);
    // Checked before the salt is fetched, so a weak password costs neither a request nor a key
    // derivation.
    check_password_strength(password.view());
    SaltAnswer salt = fetch_salt(email);
    // Only the salt bytes are moved out; salt.params is read again for the "kdf" member, which
    // must describe the parameters the keys were really derived with.
    PasswordKeys keys = derive_keys_blocking(app, password, std::move(salt.salt), salt.params);
    NewAccountKeys account = new_account_keys(keys.kek);
    keys.kek.wipe();
    json::Value body = json::Value::object({{"authKey", crypto::base64_encode(keys.auth_key.span())},
                                            {"email", email},
                                            {"kdf", kdf_params_to_value(salt.params)},
                                            {"material", std::move(account.material)}});
    keys.auth_key.wipe();
    cloud_request(Method::Post, "/v1/auth/signup", std::nullopt, std::move(body));
    // Reached only when the service accepted the sign-up, so a request that throws leaves no new
    // pending entry. The recovery key waits here because cloud_verify shows it to the user.
    put_pending_signup(state, PendingSignup{email, std::move(account.master_key), std::move(account.recovery_key)});
}

// Second half of sign-up: trades the mailed code for a token, joins it with the pending master key
// into a session and returns the recovery key as text.
std::string cloud_verify(app::App& app, app::CloudState& state, std::string email_text, std::string code) {
    const std::string email = normalize_email(email_text);
    PendingSignup pending = copy_pending_signup(state, email);
    // The code is trimmed, so " 123456 " pasted with its blanks is sent as "123456".
    json::Value body = json::Value::object({{"code", std::string(trim_white_space(code))},
                                            {"deviceId", device_id(app)},
                                            {"deviceName", device_name()},
                                            {"email", email}});
    const json::Value answer = cloud_request(Method::Post, "/v1/auth/verify", std::nullopt, std::move(body));
    const json::Value* token = answer.find("token");
    // The lines below dereference token, so they rely on fail not returning.
    if (!token || !token->is_string()) fail("error", kNotSignedInText);
    const Session session{email, SecretText(token->as_string()), pending.master_key};
    adopt_session(app, state, session);
    // Cleared only once the session is adopted: after a wrong code or a failed request the pending
    // keys are still there for another try.
    clear_pending_signup(state);
    SecretText recovery_text = format_recovery_key(pending.recovery_key.span());
    pending.recovery_key.wipe();
    send_recovery_kit(session, recovery_text);
    return recovery_text.str();
}

void cloud_resend_code(std::string email_text) {
    const std::string email = normalize_email(email_text);
    cloud_request(Method::Post, "/v1/auth/resend", std::nullopt, json::Value::object({{"email", email}}));
}

void cloud_login(app::App& app, app::CloudState& state, std::string email, std::string password_text) {
    const SecretText password = take_secret(password_text);
    login_with_password(app, state, email, password);
}

void cloud_logout(app::App& app, app::CloudState& state) {
    try {
        // A missing session counts as signed out already, so a second logout does nothing and
        // sends nothing.
        std::optional<Session> session = take_session(state);
        if (!session) return;
        // The stored login goes first: whatever the service does, this
        // computer is signed out.
        delete_stored_session(app, session->email);
        try {
            cloud_request(Method::Post, "/v1/auth/logout", session->token.view(), json::Value(json::Object{}));
        } catch (const Error&) {
        }
    } catch (...) {
    }
}

json::Value cloud_remove_device(app::App& app, app::CloudState& state, std::string device) {
    const Session session = require_session(app, state);
    const std::string path = "/v1/devices/" + cloud_path_segment(device);
    return cloud_request(Method::Delete, path, session.token.view(), std::nullopt);
}

// Replaces the password but keeps the master key: it is sealed again under a key from the new
// password, so whatever is sealed under the master key stays readable. The recovery key's own
// wrapping is not part of the request and is left as it was.
void cloud_change_password(app::App& app, app::CloudState& state, std::string current_text, std::string new_text) {
    const SecretText current = take_secret(current_text);
    const SecretText next = take_secret(new_text);
    check_password_strength(next.view());
    const Session session = require_session(app, state);
    SaltAnswer salt = fetch_salt(session.email);
    // The salt is passed as it is here because the second derivation needs it too, and is moved
    // only there. Both passwords use the same salt and parameters.
    PasswordKeys current_keys = derive_keys_blocking(app, current, salt.salt, salt.params);
    // The old kek has no use: the master key comes from the session, and the service needs only
    // the old auth key as proof.
    current_keys.kek.wipe();
    PasswordKeys new_keys = derive_keys_blocking(app, next, std::move(salt.salt), salt.params);
    const std::vector<std::uint8_t> wrapped =
        seal(new_keys.kek.span(), session.master_key.span(), as_bytes(kAccountMkAd));
    new_keys.kek.wipe();
    json::Value body = json::Value::object({{"currentAuthKey", crypto::base64_encode(current_keys.auth_key.span())},
                                            {"newAuthKey", crypto::base64_encode(new_keys.auth_key.span())},
                                            {"newWrappedMKpw", crypto::base64_encode(wrapped)}});
    current_keys.auth_key.wipe();
    new_keys.auth_key.wipe();
    cloud_request(Method::Post, "/v1/auth/change-password", session.token.view(), std::move(body));
}

void cloud_reset_request(std::string email_text) {
    const std::string email = normalize_email(email_text);
    cloud_request(Method::Post, "/v1/auth/reset/request", std::nullopt, json::Value::object({{"email", email}}));
}

// Opens a reset by trading the mailed code for a reset token, then keeps the token, salt and
// wrapped master key in CloudState for whichever ending the user chooses.
void cloud_reset_verify(app::CloudState& state, std::string email_text, std::string code) {
    const std::string email = normalize_email(email_text);
    const json::Value answer =
        cloud_request(Method::Post, "/v1/auth/reset/verify", std::nullopt,
                      json::Value::object({{"code", std::string(trim_white_space(code))}, {"email", email}}));
    const json::Value* token = answer.find("resetToken");
    const json::Value* salt = answer.find("salt");
    const json::Value* wrapped = answer.find("wrappedMKrk");
    // All three strings are required before anything is stored, so a pending reset is never half
    // filled. A missing "kdf" is let through as a null value and left for read_kdf_params to
    // judge.
    if (!token || !token->is_string() || !salt || !salt->is_string() || !wrapped || !wrapped->is_string()) {
        fail("error", "Morvane Cloud sent an incomplete answer.");
    }
    const json::Value* kdf = answer.find("kdf");
    put_pending_reset(state, PendingReset{email, SecretText(token->as_string()), salt->as_string(),
                                          wrapped->as_string(), kdf ? *kdf : json::Value()});
}

// Ends a reset without losing the master key: the recovery key opens the wrapped copy, and the key
// is sealed again under the new password.
void cloud_reset_with_recovery_key(app::App& app, app::CloudState& state, std::string email_text,
                                   std::string recovery_text, std::string new_text) {
    const SecretText recovery_input = take_secret(recovery_text);
    const SecretText password = take_secret(new_text);
    const std::string email = normalize_email(email_text);
    check_password_strength(password.view());
    // Password and recovery key are both examined before the pending reset is taken, so input
    // refused up to here leaves it untouched for another try.
    SecretKey recovery_key = parse_recovery_key(recovery_input.view());
    const PendingReset reset = take_pending_reset(state, email);
    // Decoded outside the try block, so a malformed answer from the service isn't reported as a
    // wrong recovery key.
    const std::vector<std::uint8_t> wrapped = decode_base64_reply(reset.wrapped_mk_rk);
    SecretKey master;
    try {
        SecretKey kek = recovery_kek(recovery_key.span());
        recovery_key.wipe();
        // Must be given the same kAccountMkAd bytes that the key was sealed with, or unwrapping
        // fails even with the right key.
        master = unwrap_key(kek.span(), wrapped, as_bytes(kAccountMkAd));
    } catch (const CryptoError&) {
        fail("wrong_recovery_key", "That recovery key doesn't belong to this account.");
    }
    const KdfParams params = read_kdf_params(reset.kdf);
    std::vector<std::uint8_t> salt = decode_base64_reply(reset.salt);
    PasswordKeys keys = derive_keys_blocking(app, password, std::move(salt), params);
    const std::vector<std::uint8_t> new_wrapped = seal(keys.kek.span(), master.span(), as_bytes(kAccountMkAd));
    master.wipe();
    keys.kek.wipe();
    json::Value body = json::Value::object({{"email", email},
                                            {"newAuthKey", crypto::base64_encode(keys.auth_key.span())},
                                            {"newWrappedMKpw", crypto::base64_encode(new_wrapped)},
                                            {"resetToken", reset.reset_token.str()}});
    keys.auth_key.wipe();
    cloud_request(Method::Post, "/v1/auth/reset/complete", std::nullopt, std::move(body));
    // The reply to the reset is not read for a session; signing in with the new password makes one
    // the usual way.
    login_with_password(app, state, email, password);
}

// Ends a reset without the recovery key: instead of unwrapping the old master key it makes new
// account keys, and returns the text of the new recovery key. The old master key is not recovered
// on this path.
std::string cloud_reset_start_over(app::App& app, app::CloudState& state, std::string email_text,
                                   std::string new_text) {
    const SecretText password = take_secret(new_text);
    const std::string email = normalize_email(email_text);
    check_password_strength(password.view());
    const PendingReset reset = take_pending_reset(state, email);
    const KdfParams params = read_kdf_params(reset.kdf);
    std::vector<std::uint8_t> salt = decode_base64_reply(reset.salt);
    PasswordKeys keys = derive_keys_blocking(app, password, std::move(salt), params);
    NewAccountKeys account = new_account_keys(keys.kek);
    keys.kek.wipe();
    json::Value body = json::Value::object({{"authKey", crypto::base64_encode(keys.auth_key.span())},
                                            {"email", email},
                                            {"kdf", kdf_params_to_value(params)},
                                            {"material", std::move(account.material)},
                                            {"resetToken", reset.reset_token.str()}});
    keys.auth_key.wipe();
    cloud_request(Method::Post, "/v1/auth/reset/wipe", std::nullopt, std::move(body));
    const Session session = login_with_password(app, state, email, password);
    SecretText recovery_text = format_recovery_key(account.recovery_key.span());
    account.recovery_key.wipe();
    // The kit is sealed under the key the service just gave back for this
    // session, so that the account can open it.
    send_recovery_kit(session, recovery_text);
    return recovery_text.str();
}

// Gathers the status in steps, each return handing back what is known so far: local facts, then
// whether the service answers, then the account. Nothing is thrown, so a caller has to read the
// fields to tell the cases apart.
records::CloudStatus cloud_status(app::App& app, app::CloudState& state) {
    records::CloudStatus status;
    try {
        status.last_email = read_account_meta(app).email;
        status.device_id = device_id(app);
        status.device_name = device_name();
        status.base_url = cloud_base_url();
        json::Value health;
        try {
            health = cloud_get("/v1/health", std::nullopt);
        } catch (const Error&) {
            return status;
        }
        status.reachable = true;
        const json::Value* dev = health.find("dev");
        // True only for a JSON true; a missing member or one of another type counts as false.
        status.dev = dev && dev->is_bool() && dev->as_bool();
        std::optional<Session> session = current_session(app, state);
        if (!session) return status;
        try {
            const json::Value me = cloud_get("/v1/me", session->token.view());
            status.signed_in = true;
            status.email = session->email;
            // Each key is paired with the status field it fills, and a member missing from the
            // answer becomes JSON null. The three fields must share one type for this list to
            // compile.
            for (auto [key, slot] : {std::pair{"subscription", &status.subscription},
                                     std::pair{"usage", &status.usage}, std::pair{"devices", &status.devices}}) {
                const json::Value* member = me.find(key);
                *slot = member ? *member : json::Value();
            }
        } catch (const BodyError& e) {
            // Only this code ends the session. With another error body the service did answer, so
            // the user still counts as signed in, just without the account details. Exceptions of
            // other types fall to the outer catch and leave signed_in unset.
            if (e.body().code == "signed_out") {
                forget_session(app, state);
            } else {
                status.signed_in = true;
                status.email = session->email;
            }
        }
    } catch (...) {
    }
    return status;
}

// Tells whether a session can be had, without contacting /v1/me as cloud_status does; a failure
// counts as no session.
bool cloud_remembered(app::App& app, app::CloudState& state) {
    try {
        return current_session(app, state).has_value();
    } catch (...) {
        return false;
    }
}

}  // namespace orvik::cloud
