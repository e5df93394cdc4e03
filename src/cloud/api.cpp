/*
 * Builds the HTTP requests to the cloud service, sends them and turns failures into BodyError. The
 * JSON and blob calls share one path: base_request fills in address and limits, send picks the
 * transport, and the exchange is then sorted by status before its body is used. A 2xx status alone
 * isn't success, so each call also looks at the exchange's failure afterwards. The limits and the
 * transport are process-wide, each behind its own mutex, and are copied out for a request, so
 * changing them affects later requests only.
 */
#include "cloud/api.h"

#include <algorithm>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/http_get.h"
#include "base/secret.h"
#include "base/text.h"
#include "cloud/transport.h"
#include "config/built_in_config.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::cloud {

namespace {

std::mutex limits_mutex;
CloudLimits limits_value;

// Guards transport_value. An empty transport_value means that no replacement is set and requests
// go through http_exchange.
std::mutex transport_mutex;
CloudTransport transport_value;

// Copies the transport under the lock but calls it after the lock is released. Otherwise one slow
// request would hold up all others, and a transport that itself called set_cloud_transport would
// deadlock.
HttpExchange send(const HttpRequest& request) {
    CloudTransport transport;
    {
        std::lock_guard lock(transport_mutex);
        transport = transport_value;
    }
    return transport ? transport(request) : http_exchange(request);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

[[noreturn]] void fail(ErrorBody body) { throw BodyError(std::move(body)); }

// Takes one snapshot of the limits, so the time limit and the body cap come from the same set. The
// path is appended as it stands: it has to begin with "/", because the base address has lost its
// trailing ones, and its variable parts must already be encoded.
HttpRequest base_request(Method method, std::string_view path, bool long_transfer) {
    const CloudLimits limits = cloud_limits();
    HttpRequest request;
    request.method = std::string(method_name(method));
    request.url = cloud_base_url() + std::string(path);
    request.user_agent = cloud_user_agent();
    request.limits.timeout = long_transfer ? limits.transfer_timeout : limits.request_timeout;
    request.limits.max_body_bytes = long_transfer ? limits.max_blob_body : limits.max_json_body;
    return request;
}

void add_bearer(HttpRequest& request, std::string_view token) {
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
}

// A failed send, or an answer outside 2xx, as the core's ErrorBody.
void check_answer(const HttpExchange& exchange) {
    // The status is looked at only once there is an answer. A 2xx whose body failed to arrive
    // whole passes both tests, which is why callers check exchange.failure again.
    if (!exchange.answered()) fail(transport_error_body(exchange));
    if (!is_success(exchange.status)) fail(read_error_body(exchange));
}

}  // namespace

// Gives back the previous transport so that a caller can restore it later; an empty one brings
// back http_exchange. Requests that already hold their copy finish with the old transport.
CloudTransport set_cloud_transport(CloudTransport transport) {
    std::lock_guard lock(transport_mutex);
    std::swap(transport, transport_value);
    return transport;
}

CloudLimits cloud_limits() {
    std::lock_guard lock(limits_mutex);
    return limits_value;
}

void set_cloud_limits(const CloudLimits& limits) {
    std::lock_guard lock(limits_mutex);
    limits_value = limits;
}

std::string cloud_user_agent() { return fmt::format("{}/{}", config::kProductName, config::kVersionText); }

std::string cloud_base_url() {
    std::string base;
    const char* value = std::getenv("MORVANE_CLOUD_URL");
    if (value && is_valid_utf8(value)) {
        base = value;
    } else {
        base = std::string(config::built_in_cloud_base_url());
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string_view method_name(Method method) {
    switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    }
    // Reached only by a value outside the enumerators.
    return "GET";
}

ErrorBody transport_error_body(const HttpExchange& exchange) {
    if (exchange.failure == HttpFailure::Timeout) return {"offline", std::string(kTookTooLongText), nullptr};
    return {"offline", std::string(kCouldNotReachText), nullptr};
}

// Parses only a body that arrived whole; one that is cut short, empty or not JSON leaves the value
// null. For example, status 503 with {"error":"busy"} gives code "busy", the message "Morvane
// Cloud had a problem (error 503)." and the whole object as extra.
ErrorBody read_error_body(const HttpExchange& exchange) {
    json::Value value;
    if (exchange.failure == HttpFailure::None && !exchange.body.empty()) {
        try {
            value = json::parse(exchange.body);
        } catch (const Error&) {
            value = nullptr;
        }
    }
    ErrorBody body;
    const json::Value* code = value.find("error");
    body.code = code && code->is_string() ? code->as_string() : "error";
    const json::Value* message = value.find("message");
    body.message = message && message->is_string()
                       ? message->as_string()
                       : fmt::format("Morvane Cloud had a problem (error {}).", exchange.status);
    // Has to come last: code and message point into value, and their texts must be copied before
    // it is moved away.
    body.extra = std::move(value);
    return body;
}

json::Value cloud_request(Method method, std::string_view path, std::optional<std::string_view> token,
                          std::optional<json::Value> body) {
    HttpRequest request = base_request(method, path, false);
    request.headers.emplace_back("Accept", "application/json");
    if (token) add_bearer(request, *token);
    if (body) {
        // The value's objects are maps ordered by key bytes, so the compact
        // text has every member in ascending byte order.
        request.body = json::to_compact(*body);
        request.headers.emplace_back("Content-Type", "application/json");
        body.reset();
    }
    HttpExchange exchange = send(request);
    // Request bodies carry auth keys; do not leave them in freed memory.
    if (request.body) secure_wipe(*request.body);
    // Must come before check_answer, which would throw a plain BodyError for the same 404 and
    // leave callers unable to tell a missing item from other failures. A 404 to any other method
    // does go that way.
    if (method == Method::Get && exchange.status == 404) throw NotHeld(read_error_body(exchange));
    check_answer(exchange);
    // Without this test a truncated body could pass as a complete one: "123" cut to "12" is still
    // valid JSON.
    if (exchange.failure != HttpFailure::None) {
        fail({"error", std::string(kUnexpectedPrefix) + exchange.failure_text, nullptr});
    }
    try {
        return json::parse(exchange.body);
    } catch (const Error& e) {
        fail({"error", std::string(kUnexpectedPrefix) + e.what(), nullptr});
    }
}

json::Value cloud_get(std::string_view path, std::optional<std::string_view> token) {
    return cloud_request(Method::Get, path, token, std::nullopt);
}

std::string cloud_put_blob(std::string_view path, std::string_view token, std::span<const std::uint8_t> bytes) {
    HttpRequest request = base_request(Method::Put, path, true);
    add_bearer(request, token);
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.headers.emplace_back("Expect", "");  // send the body at once
    // The request owns a copy, so the blob is in memory twice during the upload. An empty span
    // still sets a body, of zero bytes.
    request.body = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    HttpExchange exchange = send(request);
    check_answer(exchange);
    // A 2xx answer counts only once it has been read to its end: one cut
    // short, timed out or over the cap may stand for a blob never stored.
    if (exchange.failure != HttpFailure::None) fail({"error", exchange.failure_text, nullptr});
    return std::move(exchange.body);
}

std::vector<std::uint8_t> cloud_get_blob(std::string_view path, std::string_view token,
                                         std::optional<std::size_t> max_bytes) {
    HttpRequest request = base_request(Method::Get, path, true);
    // The minimum lets a caller lower the cap but not raise it: with a cap of 1 GiB, 4096 gives
    // 4096, while 2 GiB stays at 1 GiB.
    if (max_bytes) request.limits.max_body_bytes = std::min(request.limits.max_body_bytes, *max_bytes);
    add_bearer(request, token);
    HttpExchange exchange = send(request);
    if (exchange.status == 404) throw NotHeld(read_error_body(exchange));
    check_answer(exchange);
    // A body that broke off is reported with code "offline", and the bytes received so far are
    // dropped rather than returned.
    if (exchange.failure != HttpFailure::None) fail(transport_error_body(exchange));
    return std::vector<std::uint8_t>(exchange.body.begin(), exchange.body.end());
}

std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: as a negative char, a byte from 0x80 up would give a negative
    // index into kHex. 0xC3 splits into 12 and 3 and becomes "%C3".
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string cloud_path_segment(std::string_view text) {
    // The encoder keeps dots, so "." and ".." would reach the path unchanged, and an empty text
    // would leave two slashes in a row. A slash needs no refusal: "a/b" becomes the single segment
    // "a%2Fb".
    if (text.empty() || text == "." || text == "..") fail({"error", std::string(kBadPathSegmentText), nullptr});
    return percent_encode_component(text);
}

// Keeps what out already holds: the bytes 0x0A 0xFF add "0aff".
void hex_encode_lower(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
}

}  // namespace orvik::cloud
