#pragma once
// The account rules and steps that the account commands share, and the
// password sign-in that every reset ends with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/cloud_state.h"
#include "base/secret.h"
#include "cloud/password_keys.h"
#include "cloud/session.h"
#include "json/value.h"

namespace orvik::cloud {

inline constexpr std::string_view kBadEmailText = "That doesn't look like an email address.";
inline constexpr std::string_view kWeakPasswordText =
    "Use a password of at least 10 characters. A few random words works well.";
inline constexpr std::string_view kUnreadableText = "Morvane Cloud sent something unreadable.";
inline constexpr std::string_view kUnreadableKdfText = "Morvane Cloud sent unreadable password settings.";
inline constexpr std::string_view kNotSignedInText = "Morvane Cloud didn't sign you in.";

// White_Space trimmed, fully lower-cased; at least 5 bytes with an "@", else
// BodyError "bad_email".
std::string normalize_email(std::string_view text);
// At least 10 Unicode scalar values, else BodyError "weak_password".
void check_password_strength(std::string_view password);
// Strict standard base64, else BodyError "error" (kUnreadableText).
std::vector<std::uint8_t> decode_base64_reply(std::string_view text);
// "memoryKib", "iterations", "parallelism": non-negative integers without
// fraction or exponent that fit 32 bits; else BodyError "error"
// (kUnreadableKdfText). A larger value is refused, never cut to 32 bits.
KdfParams read_kdf_params(const json::Value& value);
json::Value kdf_params_to_value(const KdfParams& params);

// A new account's keys: master key, recovery key and X25519 key pair, with
// the public material {pub, wrappedMKpw, wrappedMKrk, wrappedPriv}.
struct NewAccountKeys {
    json::Value material;
    SecretKey master_key;
    SecretKey recovery_key;
};
NewAccountKeys new_account_keys(const SecretKey& kek);  // throws CryptoError

// POST "/v1/auth/salt": the salt bytes (empty when the answer has none) and
// the settings.
struct SaltAnswer {
    std::vector<std::uint8_t> salt;
    KdfParams params;
};
SaltAnswer fetch_salt(std::string_view email);

// derive_password_keys on the runtime's pool for blocking work; throws its
// CryptoError, or the runtime's Error for a step that ended abnormally.
PasswordKeys derive_keys_blocking(app::App& app, SecretText password, std::vector<std::uint8_t> salt,
                                  const KdfParams& params);

// The whole password sign-in: salt, keys, POST "/v1/auth/login", the master
// key opened, the session saved and installed. Gives a copy of the new
// session (for the requests that must go with exactly this session).
Session login_with_password(app::App& app, app::CloudState& state, std::string_view email,
                            const SecretText& password);

// Saves and installs a session that a sign-in or verification just made.
// When it belongs to another account than the one stored last, that
// account's stored login is deleted, so the computer keeps one.
void adopt_session(app::App& app, app::CloudState& state, const Session& session);

// The recovery kit as it is sent: the recovery key text sealed under the
// master key (associated data "recovery-kit"), in base64. The text itself
// never leaves the computer.
std::string sealed_recovery_kit(const SecretKey& master_key, const SecretText& recovery_text);

}  // namespace orvik::cloud
