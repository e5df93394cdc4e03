/*
 * Declares the account commands as free functions over App and CloudState, which carry everything
 * that lasts from one call to the next. Some calls therefore depend on earlier ones for the same
 * e-mail address: cloud_verify on cloud_signup, and both reset endings on cloud_reset_verify.
 */
#pragma once
// The cloud account commands: sign-up and verification, sign-in and
// sign-out, device removal, password change, the two-step reset with its
// two endings, status and the remembered session.
#include <string>

#include "app/app.h"
#include "app/cloud_state.h"
#include "json/value.h"
#include "records/cloud_account.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::cloud {

// Passwords are taken by value so that the command can wipe its own copy.
void cloud_signup(app::App& app, app::CloudState& state, std::string email, std::string password);
// Returns the new recovery key as text for the user, as cloud_reset_start_over does.
std::string cloud_verify(app::App& app, app::CloudState& state, std::string email, std::string code);
void cloud_resend_code(std::string email);
void cloud_login(app::App& app, app::CloudState& state, std::string email, std::string password);
void cloud_logout(app::App& app, app::CloudState& state);
json::Value cloud_remove_device(app::App& app, app::CloudState& state, std::string device_id);
void cloud_change_password(app::App& app, app::CloudState& state, std::string current_password,
                           std::string new_password);
void cloud_reset_request(std::string email);
void cloud_reset_verify(app::CloudState& state, std::string email, std::string code);
void cloud_reset_with_recovery_key(app::App& app, app::CloudState& state, std::string email,
                                   std::string recovery_key, std::string new_password);
std::string cloud_reset_start_over(app::App& app, app::CloudState& state, std::string email,
                                   std::string new_password);
records::CloudStatus cloud_status(app::App& app, app::CloudState& state);
bool cloud_remembered(app::App& app, app::CloudState& state);

}  // namespace orvik::cloud
