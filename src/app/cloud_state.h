#pragma once
// One of the managed states (app/managed_states.h), owned by the cloud and
// collaboration commands.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "json/value.h"

namespace orvik::app {

// The signed-in session, the pending sign-up and reset, and the flag that
// lets one cloud backup or restore run at a time. Each slot has its own lock,
// held only to copy or swap the record (never across a request or a key
// derivation, never two at once); src/cloud/session.h is the way in.
struct CloudState {
    static constexpr std::string_view state_name = "CloudState";

    // The signed-in account. Its key wipes itself when dropped.
    struct Session {
        std::string email;  // normalised
        SecretText token;   // bearer token
        SecretKey master_key;
    };
    // A sign-up waiting for its e-mail code; memory only.
    struct PendingSignup {
        std::string email;
        SecretKey master_key;
        SecretKey recovery_key;
    };
    // A password reset whose e-mail code was verified; memory only. The
    // service's values are kept as received and read when they are used.
    struct PendingReset {
        std::string email;
        SecretText reset_token;
        std::string salt;          // base64
        std::string wrapped_mk_rk;  // base64
        json::Value kdf;           // null when the answer had none
    };

    std::mutex session_mutex;
    std::optional<Session> session;
    std::mutex signup_mutex;
    std::optional<PendingSignup> pending_signup;
    std::mutex reset_mutex;
    std::optional<PendingReset> pending_reset;
    std::atomic<bool> busy{false};
    // One collaboration sync (collab_sync, collab_milestone_create) at a time.
    std::atomic<bool> collab_syncing{false};
};

}  // namespace orvik::app
