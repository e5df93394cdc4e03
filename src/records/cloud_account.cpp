/*
 * Ties the members of the account records to their JSON keys and turns the master key from its
 * stored text into 32 raw bytes and back. The record reader works from the RecordDef tables, and
 * parse_stored_session_json runs it on the session secret. That read leaves `mk` as plain text:
 * its base64 form and length are checked only once decode_master_key is called on it.
 */
#include "records/cloud_account.h"

#include <algorithm>

#include <sodium.h>

#include "records/record_impl.h"
#include "records/secret_errors.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<Stored> {
    static const auto& fields() {
        // Built once, on the first call, and handed out by reference for the life of the program.
        static const auto table = std::make_tuple(required("token", &Stored::token), required("mk", &Stored::mk));
        return table;
    }
};

template <>
struct RecordDef<Meta> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("device_id", &Meta::device_id), optional("email", &Meta::email));
        return table;
    }
};

template <>
struct RecordDef<CloudStatus> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("reachable", &CloudStatus::reachable), required("dev", &CloudStatus::dev),
            required("signedIn", &CloudStatus::signed_in), optional("email", &CloudStatus::email),
            optional("lastEmail", &CloudStatus::last_email), required("deviceId", &CloudStatus::device_id),
            required("deviceName", &CloudStatus::device_name), required("subscription", &CloudStatus::subscription),
            required("usage", &CloudStatus::usage), required("devices", &CloudStatus::devices),
            required("baseUrl", &CloudStatus::base_url));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::Stored)
ORVIK_RECORD_DEFINE(orvik::records::Meta)
ORVIK_RECORD_DEFINE(orvik::records::CloudStatus)

namespace orvik::records {

Stored parse_stored_session_json(std::string_view secret) {
    return read_hiding_strings([&] { return rec::from_bytes<Stored>(secret); });
}

std::optional<crypto::Key32> decode_master_key(std::string_view mk) {
    auto bytes = crypto::base64_decode(mk);
    if (!bytes) return std::nullopt;
    std::optional<crypto::Key32> key;
    // "AAAA" is valid base64 but decodes to 3 bytes, so `key` stays empty.
    if (bytes->size() == std::tuple_size_v<crypto::Key32>) {
        key.emplace();
        std::copy(bytes->begin(), bytes->end(), key->begin());
    }
    // Runs for a wrong length too. An ordinary fill just before the vector dies could be optimised
    // away; sodium_memzero is not.
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

std::string encode_master_key(std::span<const std::uint8_t, 32> key) { return crypto::base64_encode(key); }

}  // namespace orvik::records
