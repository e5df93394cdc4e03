#pragma once
// What every test of the cloud sets up around the loopback service, for as
// long as it lives: the service started and named by MORVANE_CLOUD_URL (and
// a fixed HOSTNAME) in the test's environment, the given in-memory credential
// store in place of the Secret Service, and time limits that end a request
// the service never answers before the harness gives up on it. The store and
// the limits are put back when it goes.
#include <memory>
#include <utility>

#include "cloud/api.h"
#include "cloud/credentials.h"
#include "support/cloud_service/cloud_service.h"
#include "support/hang_limit.h"
#include "support/temp_home.h"

namespace orvik::testing {

class CloudTestSetting {
public:
    CloudTestSetting(CloudTestService& service, EnvironmentGuard& environment,
                     std::shared_ptr<cloud::CredentialStore> store) {
        service.start();
        environment.set("MORVANE_CLOUD_URL", service.base_url());
        environment.set("HOSTNAME", "test-host");
        previous_store_ = cloud::replace_credential_store(std::move(store));
        saved_limits_ = cloud::cloud_limits();
        // A slow machine never reaches this bound.
        cloud::CloudLimits limits;
        limits.request_timeout = kHangLimit / 2;
        limits.transfer_timeout = kHangLimit / 2;
        cloud::set_cloud_limits(limits);
    }
    ~CloudTestSetting() {
        cloud::replace_credential_store(previous_store_);
        cloud::set_cloud_limits(saved_limits_);
    }
    CloudTestSetting(const CloudTestSetting&) = delete;
    CloudTestSetting& operator=(const CloudTestSetting&) = delete;

private:
    std::shared_ptr<cloud::CredentialStore> previous_store_;
    cloud::CloudLimits saved_limits_;
};

}  // namespace orvik::testing
