#pragma once
// The signed-in cloud account as this computer keeps it: the account file
// "cloud_account.json" (Meta), the secret of the account's credential-store
// entry (Stored), and the cloud_status result.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "records/cloud_crypto.h"
#include "records/record.h"

namespace orvik::records {

// The credential-store secret: written compact, never logged.
struct Stored {
    static constexpr std::string_view record_name = "Stored";
    std::string token;  // the service's bearer token, as issued
    std::string mk;     // the 32-byte master key in standard base64 (44 characters)
};

// "cloud_account.json". The keys are snake_case.
struct Meta {
    static constexpr std::string_view record_name = "Meta";
    std::string device_id;  // "dev-" and a UUID; shorter than 16 characters means none
    std::optional<std::string> email;  // as typed at the last sign-in; kept after sign-out
};

// The result of cloud_status. Written only.
struct CloudStatus {
    static constexpr std::string_view record_name = "CloudStatus";
    bool reachable = false;
    bool dev = false;
    bool signed_in = false;
    std::optional<std::string> email;
    std::optional<std::string> last_email;
    std::string device_id;
    std::string device_name;
    json::Value subscription;  // passed through from the service, null when not known
    json::Value usage;
    json::Value devices;
    std::string base_url;
};

// Reads the secret of a credential-store entry. The error never quotes any
// text of the secret.
Stored parse_stored_session_json(std::string_view secret);

// The master key from `mk`: standard base64 with exact padding and no stray
// bits that decodes to exactly 32 bytes; none otherwise.
std::optional<crypto::Key32> decode_master_key(std::string_view mk);
std::string encode_master_key(std::span<const std::uint8_t, 32> key);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::Stored)
ORVIK_RECORD(orvik::records::Meta)
ORVIK_RECORD(orvik::records::CloudStatus)
