/*
 * Keeps the signed-in session in a slot of CloudState and rebuilds it from storage when the slot
 * is empty. The account file gives the e-mail, and the e-mail names the credential that holds the
 * token and master key, so a restored session needs both. Session, pending sign-up and pending
 * reset each have their own mutex, and callers get copies or moved-out values, not references into
 * a slot. install_session fills only the slot; save_session is what lets a login outlast the
 * process.
 */
#include "cloud/session.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/cloud_state.h"
#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/uuid.h"
#include "cloud/credentials.h"
#include "cloud/fail.h"
#include "records/cloud_crypto.h"
#include "records/error_body.h"

namespace orvik::cloud {

namespace {

Session copy_of(const Session& s) { return Session{s.email, s.token, s.master_key}; }

// The credential-store entry's user name.
std::string credential_account(std::string_view email) { return to_lower(email); }

// A shorter stored id, the empty one included, is replaced by device_id. A generated id has 40
// bytes: 4 of prefix and 36 of UUID.
constexpr std::size_t kMinDeviceIdBytes = 16;

}  // namespace

// ---- the session slot ---------------------------------------------------------------

std::optional<Session> current_session(app::App& app, app::CloudState& state) {
    // Held during the load too, so two callers can't both restore the session, and a stored one
    // can't overwrite one installed in the meantime.
    std::lock_guard lock(state.session_mutex);
    if (!state.session) {
        if (auto stored = load_stored_session(app)) state.session = std::move(*stored);
    }
    if (!state.session) return std::nullopt;
    return copy_of(*state.session);
}

Session require_session(app::App& app, app::CloudState& state) {
    auto session = current_session(app, state);
    if (!session) fail("signed_out", kSignedOutText);
    return std::move(*session);
}

void install_session(app::CloudState& state, Session session) {
    std::lock_guard lock(state.session_mutex);
    state.session = std::move(session);
}

// Since the stored login stays, a later current_session restores it into the empty slot unless
// delete_stored_session has run.
std::optional<Session> take_session(app::CloudState& state) {
    std::lock_guard lock(state.session_mutex);
    std::optional<Session> taken = std::move(state.session);
    // A moved-from optional still counts as holding a value; without the reset the slot would look
    // signed in with a hollow session.
    state.session.reset();
    return taken;
}

void forget_session(app::App& app, app::CloudState& state) {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return;
    // Comes before the reset because the e-mail is read from the slot. Under the same lock, no
    // current_session call can reload the login between the two steps.
    delete_stored_session(app, state.session->email);
    state.session.reset();
}

// ---- pending sign-up and reset --------------------------------------------------------

void put_pending_signup(app::CloudState& state, PendingSignup signup) {
    std::lock_guard lock(state.signup_mutex);
    state.pending_signup = std::move(signup);
}

PendingSignup copy_pending_signup(app::CloudState& state, std::string_view email) {
    std::lock_guard lock(state.signup_mutex);
    // The comparison is exact, so the e-mail must be normalised the same way as the one that was
    // put in.
    if (!state.pending_signup || state.pending_signup->email != email) fail("no_signup", kNoSignupText);
    const PendingSignup& p = *state.pending_signup;
    return PendingSignup{p.email, p.master_key, p.recovery_key};
}

void clear_pending_signup(app::CloudState& state) {
    std::lock_guard lock(state.signup_mutex);
    state.pending_signup.reset();
}

void put_pending_reset(app::CloudState& state, PendingReset reset) {
    std::lock_guard lock(state.reset_mutex);
    state.pending_reset = std::move(reset);
}

PendingReset take_pending_reset(app::CloudState& state, std::string_view email) {
    std::optional<PendingReset> taken;
    {
        std::lock_guard lock(state.reset_mutex);
        taken = std::move(state.pending_reset);
        state.pending_reset.reset();
    }
    // The slot is empty by now, so asking with a different e-mail also ends the pending reset, and
    // a second try with the right one gets "no_reset".
    if (!taken || taken->email != email) fail("no_reset", kNoResetText);
    return std::move(*taken);
}

// ---- stored login and the account file ------------------------------------------------

std::optional<Session> load_stored_session(app::App& app) {
    const records::Meta meta = read_account_meta(app);
    if (!meta.email) return std::nullopt;
    std::optional<SecretText> secret;
    try {
        secret = credential_store()->read(kCredentialService, credential_account(*meta.email));
    } catch (...) {
        return std::nullopt;
    }
    if (!secret) return std::nullopt;
    try {
        records::Stored stored = records::parse_stored_session_json(secret->view());
        SecretText token(std::move(stored.token));
        SecretText mk(std::move(stored.mk));
        auto key = records::decode_master_key(mk.view());
        if (!key) return std::nullopt;
        Session session{*meta.email, std::move(token), SecretKey(*key)};
        // The SecretKey holds the key by now, so the plain decoded bytes are cleared.
        secure_wipe(key->data(), key->size());
        return session;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void save_session(app::App& app, const Session& session) {
    // Reads the record first so that the device id survives the rewrite. The e-mail is written
    // before the credential and stays recorded even if the credential store fails.
    records::Meta meta = read_account_meta(app);
    meta.email = session.email;
    write_account_meta(app, meta);
    try {
        SecretText mk(records::encode_master_key(session.master_key.span()));
        records::Stored stored{session.token.str(), mk.str()};
        SecretText text(rec::to_compact(stored));
        // These plain strings duplicate the secrets and are cleared once the JSON text is in a
        // SecretText.
        secure_wipe(stored.token);
        secure_wipe(stored.mk);
        (void)credential_store()->write(kCredentialService, credential_account(session.email), text);
    } catch (...) {
        // Not stored: the session lasts until the process ends.
    }
}

void delete_stored_session(app::App& app, std::string_view email) {
    try {
        (void)credential_store()->remove(kCredentialService, credential_account(email));
    } catch (...) {
    }
    // Again read before writing, to keep the device id. With the credential removed,
    // load_stored_session still finds the e-mail but no secret, and gives none.
    records::Meta meta = read_account_meta(app);
    meta.email = std::string(email);
    write_account_meta(app, meta);
}

std::optional<std::filesystem::path> account_meta_path(app::App&) {
    try {
        return create_application_folder() / "cloud_account.json";
    } catch (const Error&) {
        return std::nullopt;
    }
}

records::Meta read_account_meta(app::App& app) {
    const auto path = account_meta_path(app);
    if (!path) return {};
    std::error_code error;
    const auto bytes = try_read_regular_file(*path, error, 1 << 20);
    if (!bytes) return {};
    try {
        return rec::from_bytes<records::Meta>(*bytes);
    } catch (const Error&) {
        return {};
    }
}

void write_account_meta(app::App& app, const records::Meta& meta) {
    const auto path = account_meta_path(app);
    if (!path) return;
    try {
        (void)try_write_file_atomic(*path, rec::to_pretty(meta));
    } catch (...) {
    }
}

std::string device_id(app::App& app) {
    records::Meta meta = read_account_meta(app);
    if (meta.device_id.size() < kMinDeviceIdBytes) {
        meta.device_id = "dev-" + new_uuid_v4();
        // Stored at once so that later calls give the same id; the e-mail in the record is written
        // back unchanged.
        write_account_meta(app, meta);
    }
    return meta.device_id;
}

std::string device_name() {
    if (const char* host = std::getenv("HOSTNAME"); host && is_valid_utf8(host)) return host;
    // gethostname may leave a cut-off name without a terminator. The zeroed array and a size one
    // short of it keep the last byte 0.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] && is_valid_utf8(name)) return name;
    return "This computer";
}

}  // namespace orvik::cloud
