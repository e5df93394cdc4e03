#pragma once
// The wire form of the bridge between the page and the program (described for
// front-end authors in docs/bridge.md), without any GTK or WebKit type, so
// that it can be tested on its own.
//
// The front end is served from memory under our own scheme, at the origin
// "orvik://app". A call is a POST to that origin:
//
//   POST orvik://app/__orvik/ipc/<command, percent-encoded>
//   x-orvik-token:   the bridge's secret of this run
//   x-orvik-payload: "json" (the body is the JSON arguments) or "raw" (the
//                    body is the raw bytes, the other headers go with it)
//
// and its answer carries "x-orvik-answer": "json" (status 200, the body is
// compact JSON), "raw" (status 200, the body is the bytes) or "rejection"
// (status 400, the body is the compact JSON of the rejection value). A
// request that the bridge refuses outright (a foreign page, a missing token)
// gets status 403 and no x-orvik-answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/permissions.h"
#include "dispatch/invoke.h"

namespace orvik::shell {

inline constexpr std::string_view kScheme = "orvik";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "orvik://app";
inline constexpr std::string_view kIpcPathPrefix = "/__orvik/ipc/";
// Only answered while an automation script runs (ORVIK_TEST_SCRIPT).
inline constexpr std::string_view kTestReportPath = "/__orvik/test-report";

inline constexpr std::string_view kTokenHeader = "x-orvik-token";
inline constexpr std::string_view kPayloadHeader = "x-orvik-payload";
inline constexpr std::string_view kAnswerHeader = "x-orvik-answer";
// Request headers with this prefix belong to the bridge and never reach a
// command.
inline constexpr std::string_view kReservedHeaderPrefix = "x-orvik-";

// A close of the window: the event that asks a listening page to store every
// key, the event of its answer, and the key (an X key name, the DOM's `key`,
// pressed with Ctrl, Shift and Alt, which desktops keep for themselves) that the program sends behind the
// keys typed before the close.
inline constexpr std::string_view kCloseRequestedEvent = "orvik://close-requested";
inline constexpr std::string_view kCloseSavedEvent = "orvik://close-saved";
inline constexpr std::string_view kCloseMarkerKey = "F12";

// True when the token a request carries is this run's secret. The time taken
// depends on the lengths only, never on where the texts first differ, so a
// page cannot find the secret out by timing its guesses.
bool token_matches(std::string_view given, std::string_view secret);

// The parts of an absolute URL that the bridge looks at. `path` is as it
// stands in the URL (still percent-encoded), without query and fragment;
// `scheme` is lower-cased.
struct UrlParts {
    std::string scheme;
    std::string host;  // empty for URLs without an authority (data:, blob:)
    std::string path;
};
std::optional<UrlParts> split_url(std::string_view url);

// The URL of one of the application's own pages ("index.html").
std::string app_page_url(std::string_view page);

// A test's span of milliseconds: a whole number of 1 to 9 digits that is not
// 0, else none.
std::optional<std::uint32_t> test_millis(const std::optional<std::string>& text);

// The query that gives the page a test's backup interval: "?backupIntervalMs=N"
// for a value of 1 to 9 digits that is not 0, else none (the page then keeps
// the settings' interval).
std::optional<std::string> backup_interval_query(const std::optional<std::string>& millis);

// True for a URL of the application's own origin (our scheme, our host).
bool is_own_origin(std::string_view url);

// The navigation rule of the main web view: true when the web view may go to
// the URL itself (our scheme, or a blob: or data: URL that the page made
// itself, which is how pages start downloads); false when it must refuse it
// and hand it to the link opener.
bool navigation_stays_in_view(std::string_view url);

// Where a call comes from, by the request's Origin header, then its Referer,
// then the address of the web view that sent it: the first that is present
// decides. A page of our own origin is local; anything else is remote.
config::CallOrigin call_origin(const std::optional<std::string>& origin_header,
                               const std::optional<std::string>& referer, std::string_view view_uri);

// Percent-decoding ("%2F" -> "/"); none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// The command named by an IPC path (after kIpcPathPrefix, percent-decoded);
// none when the path is not an IPC path or does not decode.
std::optional<std::string> ipc_command(std::string_view path);

// ASCII case-insensitive comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);

// The value of the first header of that name (compared as above).
std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name);

// One call as the scheme handler received it.
struct BridgeCall {
    std::string command;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The dispatcher's request for a call: a JSON payload (an empty body is
// the empty object) or a raw one with every header that is not the
// bridge's. Throws orvik::Error when the payload kind is unknown or the JSON
// does not parse.
dispatch::InvokeRequest invoke_request_of(BridgeCall call);

// What goes back to the page.
struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The body is moved, never copied: an answer may be tens of megabytes.
HttpAnswer http_answer_of(dispatch::Answer answer);
HttpAnswer refused_call(std::string_view reason);

// The text of a JavaScript string literal that reads back as `text`.
std::string js_string_literal(std::string_view text);

}  // namespace orvik::shell
