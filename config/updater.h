#pragma once
// The updater: where it looks for updates and how it checks what it finds.
// It checks the update service for a newer version and verifies a downloaded
// package's minisign signature against the built-in key; installing the
// package is left to the system's package manager.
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
    std::string pubkey;                  // base64 of the minisign public-key file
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
    std::string url;        // where the package is downloaded from
    std::string signature;  // base64 of the package's minisign signature file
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

// Verifies a downloaded package against its signature (the base64 form of
// the signature file, as offered) and the base64 form of the public-key file
// (the "pubkey" setting). Returns the signature's trusted comment; throws
// orvik::Error when the build has no key or the package does not verify.
std::string verify_update(std::string_view package, std::string_view signature_base64,
                          std::string_view pubkey_base64);

}  // namespace orvik::config
