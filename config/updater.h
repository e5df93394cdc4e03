#pragma once
// The updater: where it looks for updates and how it reads what it finds.
// It only asks the update service whether a newer version exists; nothing is
// downloaded, so no package's signature is checked here, and installing
// updates is left to the system's package manager.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_get.h"
#include "config/built_in_config.h"
#include "config/semver.h"

namespace orvik::config {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // with "{{target}}", "{{arch}}", "{{current_version}}"
    std::string pubkey;                  // the configured update key (base64); kept, not used to verify
    std::string windows_install_mode;
};

// The updater's settings from the configuration's plugin settings. Throws
// orvik::Error when they are missing or not of their form.
UpdaterSettings read_updater_settings(const BuiltInConfig& config);

// This platform's words for the endpoint: "linux" and the machine's
// architecture ("x86_64", "aarch64", ...).
std::string_view update_target();
std::string_view update_arch();

// The endpoint with its three placeholders filled in.
std::string expand_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   const SemVer& current_version);

// An update on offer, as the update service describes it.
struct UpdateOffer {
    SemVer version;
    std::string url;        // where the service offers the package (never fetched here)
    std::string signature;  // the package's signature as offered (base64)
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Reads the update service's answer to a check: status 204 means no update;
// status 200 carries a JSON object {"version", "url", "signature", "notes"?,
// "pub_date"?}. Nothing unless the offered version is newer than `current`.
// Throws orvik::Error for any other status or an answer not of that form.
std::optional<UpdateOffer> read_update_answer(int status, std::string_view body, const SemVer& current);

// Checks the update service: fetches each endpoint in turn (placeholders
// filled in for this platform and `current`) until one answers, and reads
// that answer. Nothing when there is no newer version. Throws orvik::Error
// with the last endpoint's failure when none answers.
std::optional<UpdateOffer> check_for_update(const UpdaterSettings& settings, const SemVer& current,
                                            const HttpGetLimits& limits = {});

}  // namespace orvik::config
