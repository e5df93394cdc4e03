#pragma once
// The command rows of the cloud account (commands.h): signing up and in,
// the devices, the password and its reset, and the status.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::cloud {

void register_cloud_account_commands(dispatch::Registry& registry);

}  // namespace orvik::cloud
