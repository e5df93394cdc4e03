/*
 * Fills the registry with the cloud account's commands, one row for each. A row ties the name a
 * command is called by to its handler and a run class, then describes where the handler's
 * arguments come from: the app handle, the shared CloudState or a string looked up by name. The
 * handlers are passed by address and aren't called here.
 */
#include "cloud/register.h"

#include <string>

#include "app/cloud_state.h"
#include "cloud/commands.h"
#include "dispatch/registry.h"

namespace orvik::cloud {

void register_cloud_account_commands(dispatch::Registry& registry) {
    using dispatch::app_handle;
    using dispatch::arg;
    using dispatch::managed;
    using dispatch::RunClass;
    using app::CloudState;
    registry.add("cloud_signup", RunClass::Task, &cloud_signup, app_handle(), managed<CloudState>(),
                 arg<std::string>("email"), arg<std::string>("password"));
    registry.add("cloud_verify", RunClass::Task, &cloud_verify, app_handle(), managed<CloudState>(),
                 arg<std::string>("email"), arg<std::string>("code"));
    // Takes just the e-mail: like cloud_reset_request below, this handler is given neither the app
    // handle nor the CloudState with its session and pending slots.
    registry.add("cloud_resend_code", RunClass::Task, &cloud_resend_code, arg<std::string>("email"));
    registry.add("cloud_login", RunClass::Task, &cloud_login, app_handle(), managed<CloudState>(),
                 arg<std::string>("email"), arg<std::string>("password"));
    registry.add("cloud_logout", RunClass::Task, &cloud_logout, app_handle(), managed<CloudState>());
    registry.add("cloud_remove_device", RunClass::Task, &cloud_remove_device, app_handle(), managed<CloudState>(),
                 arg<std::string>("deviceId"));
    // Both passwords are plain strings, so the compiler can't notice if the two are swapped.
    registry.add("cloud_change_password", RunClass::Task, &cloud_change_password, app_handle(),
                 managed<CloudState>(), arg<std::string>("currentPassword"), arg<std::string>("newPassword"));
    registry.add("cloud_reset_request", RunClass::Task, &cloud_reset_request, arg<std::string>("email"));
    // Gets the shared state but no app handle, which the session.h functions for the stored login
    // ask for.
    registry.add("cloud_reset_verify", RunClass::Task, &cloud_reset_verify, managed<CloudState>(),
                 arg<std::string>("email"), arg<std::string>("code"));
    registry.add("cloud_reset_with_recovery_key", RunClass::Task, &cloud_reset_with_recovery_key, app_handle(),
                 managed<CloudState>(), arg<std::string>("email"), arg<std::string>("recoveryKey"),
                 arg<std::string>("newPassword"));
    registry.add("cloud_reset_start_over", RunClass::Task, &cloud_reset_start_over, app_handle(),
                 managed<CloudState>(), arg<std::string>("email"), arg<std::string>("newPassword"));
    registry.add("cloud_status", RunClass::Task, &cloud_status, app_handle(), managed<CloudState>());
    // The one row of class Sync; the twelve above are of class Task.
    registry.add("cloud_remembered", RunClass::Sync, &cloud_remembered, app_handle(), managed<CloudState>());
}

}  // namespace orvik::cloud
