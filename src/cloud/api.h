#pragma once
// The one way to the cloud service. Every JSON call goes through
// cloud_request (or cloud_get); blob uploads and downloads through
// cloud_put_blob and cloud_get_blob. All of them:
//   - read the base address anew (MORVANE_CLOUD_URL, else the built-in one);
//     an address that is not https, or http to a loopback address, is
//     refused without sending anything ("offline", "Couldn't reach ...");
//   - follow no redirects (a 3xx is decoded like any other failure) and cap
//     the answer's body;
//   - turn every failure into orvik::BodyError carrying the ErrorBody the
//     front end receives.
// Values that go into a path pass through cloud_path_segment first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/error_body.h"

namespace orvik {
struct HttpExchange;
}

namespace orvik::cloud {

using records::ErrorBody;

// Time limits (from the start of connecting until the body has been read)
// and body caps. The defaults are the product's; tests shorten them.
struct CloudLimits {
    std::chrono::milliseconds request_timeout{60'000};   // JSON calls
    std::chrono::milliseconds transfer_timeout{600'000};  // blob uploads and downloads
    std::size_t max_json_body = 16u << 20;
    std::size_t max_blob_body = 1u << 30;
};
CloudLimits cloud_limits();
void set_cloud_limits(const CloudLimits& limits);

// "Morvane/1.0.4".
std::string cloud_user_agent();

// MORVANE_CLOUD_URL when it is set and valid UTF-8 (also when empty), else
// the built-in address; every trailing "/" removed.
std::string cloud_base_url();

//! The service answered a GET (a blob download, a JSON read) with 404 Not
//! Found: it doesn't hold what the path names. The body is the answer's
//! ErrorBody, as for any other failure.
class NotHeld : public BodyError {
public:
    using BodyError::BodyError;
};

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method method);

// Sends a JSON request to base address + path (path begins with "/v1/").
// token: the bearer token, when the call carries one. body: sent compact,
// object members in ascending byte order. Gives the answer's JSON value
// (null included) for a 2xx answer; throws BodyError otherwise (NotHeld
// for a GET answered 404).
json::Value cloud_request(Method method, std::string_view path, std::optional<std::string_view> token,
                          std::optional<json::Value> body);
json::Value cloud_get(std::string_view path, std::optional<std::string_view> token);

// Blob transfers with the long time limit and the blob cap. The upload
// gives the answer's body (whatever it is) on 2xx, once read to its end (a
// failure while reading it: "error" with the failure's text); the download
// the bytes.
// max_bytes lowers the blob cap for one download. A 404 Not Found answer to
// the download throws NotHeld: the service doesn't hold that blob.
std::string cloud_put_blob(std::string_view path, std::string_view token, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> cloud_get_blob(std::string_view path, std::string_view token,
                                         std::optional<std::size_t> max_bytes = std::nullopt);

// The failure forms of the core, for an exchange that failed to send or
// answered outside 2xx.
ErrorBody transport_error_body(const HttpExchange& exchange);
ErrorBody read_error_body(const HttpExchange& exchange);

// Texts of the forms above.
inline constexpr std::string_view kCouldNotReachText = "Couldn't reach Morvane Cloud. Check your internet connection.";
inline constexpr std::string_view kTookTooLongText = "Morvane Cloud took too long to answer. Try again in a moment.";
inline constexpr std::string_view kUnexpectedPrefix = "Morvane Cloud sent something unexpected: ";

// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" and "@" becomes "%XX"
// (upper-case hexadecimal).
std::string percent_encode_component(std::string_view text);

// The text as one path segment: percent-encoded; "", "." and ".." (which no
// encoding keeps from meaning something else) are refused with BodyError
// code "error" before any request is made.
std::string cloud_path_segment(std::string_view text);
inline constexpr std::string_view kBadPathSegmentText = "That name can't be used with Morvane Cloud.";

// Appends two lower-case hexadecimal digits per byte.
void hex_encode_lower(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace orvik::cloud
