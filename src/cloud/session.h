#pragma once
// The signed-in session and where an account survives a restart, the one
// way every cloud feature reaches them:
//   - current_session: a copy of the session (loaded lazily from the
//     credential store and the account file), or none; require_session
//     turns none into "signed_out". Copies wipe their key when dropped.
//   - install_session / take_session / forget_session: sign-in, sign-out.
//   - the pending sign-up and pending reset slots.
//   - "cloud_account.json" (device id, last e-mail), device_id, device_name.
// Storage never reports a failure: an unreadable store or file counts as
// no stored session.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/cloud_state.h"
#include "records/cloud_account.h"

namespace orvik::cloud {

using Session = app::CloudState::Session;
using PendingSignup = app::CloudState::PendingSignup;
using PendingReset = app::CloudState::PendingReset;

inline constexpr std::string_view kSignedOutText = "You're signed out of Morvane Cloud. Sign in again.";
inline constexpr std::string_view kNoResetText = "That reset isn't in progress any more. Start again.";
inline constexpr std::string_view kNoSignupText = "That sign-up isn't in progress any more. Start again.";

// ---- the session slot ---------------------------------------------------------------
std::optional<Session> current_session(app::App& app, app::CloudState& state);
// current_session, or BodyError "signed_out".
Session require_session(app::App& app, app::CloudState& state);
// Puts the session in place of any previous one (whose key is wiped).
void install_session(app::CloudState& state, Session session);
// Takes the session out of the slot; the stored login stays.
std::optional<Session> take_session(app::CloudState& state);
// Signs out locally: takes the session out and deletes its stored login.
// With an empty slot nothing happens.
void forget_session(app::App& app, app::CloudState& state);

// ---- pending sign-up and reset --------------------------------------------------------
void put_pending_signup(app::CloudState& state, PendingSignup signup);
// A copy of the pending sign-up of this (normalised) e-mail; it stays in the
// slot. BodyError "no_signup" without one.
PendingSignup copy_pending_signup(app::CloudState& state, std::string_view email);
void clear_pending_signup(app::CloudState& state);
void put_pending_reset(app::CloudState& state, PendingReset reset);
// Empties the slot; gives its reset when it is for this (normalised)
// e-mail, else BodyError "no_reset".
PendingReset take_pending_reset(app::CloudState& state, std::string_view email);

// ---- stored login and the account file ------------------------------------------------
std::optional<Session> load_stored_session(app::App& app);
// The e-mail into the account file, token and key into the credential store.
void save_session(app::App& app, const Session& session);
// Deletes the credential of the e-mail and records it as the last e-mail.
void delete_stored_session(app::App& app, std::string_view email);

// The application folder (created when missing) joined with
// "cloud_account.json"; none when it cannot be resolved or made.
std::optional<std::filesystem::path> account_meta_path(app::App& app);
records::Meta read_account_meta(app::App& app);  // the empty Meta on any failure
void write_account_meta(app::App& app, const records::Meta& meta);

// The device id of the account file; a new "dev-<uuid>" (stored) when it
// holds none of at least 16 bytes.
std::string device_id(app::App& app);
// $HOSTNAME (set, even empty), else gethostname(), else "This computer".
std::string device_name();

}  // namespace orvik::cloud
