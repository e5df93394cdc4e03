#pragma once
// A small, careful HTTP GET for answers from our own services: only https,
// or plain http to this computer's loopback address; certificates checked
// against the system's store; redirects never followed; the answer's size
// and the whole exchange's time capped.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

namespace orvik {

struct HttpGetLimits {
    std::size_t max_body_bytes = 1024 * 1024;
    std::chrono::milliseconds timeout{30'000};
};

struct HttpGetAnswer {
    int status = 0;
    std::string body;
};

// True for an https address, or an http one whose host is a loopback
// address ("localhost", 127.x.x.x, [::1]).
bool is_fetchable_url(std::string_view url);

// One HTTP exchange of any method, for clients that decode failures
// themselves (the cloud client): the same address rule, no redirects,
// certificates checked, a body cap and a total time limit from the start of
// connecting until the answer's body has been read. Never throws for what
// the network or the service does; the outcome says what happened.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // "Name", "value"
    std::optional<std::string> body;                           // sent as is when present
    std::string user_agent;                                    // empty: none
    HttpGetLimits limits;
};

enum class HttpFailure {
    None,
    Refused,      // the address is not one we may fetch (nothing was sent)
    Timeout,      // the time limit ran out
    TooLarge,     // the answer's body is larger than the cap
    Transport,    // connection, name resolution, TLS, a broken answer
};

struct HttpExchange {
    // 0 when no status line arrived; otherwise the answer's status, also
    // when the failure came while its body was being read.
    int status = 0;
    std::string body;
    HttpFailure failure = HttpFailure::None;
    std::string failure_text;  // the HTTP library's description; empty on success

    bool answered() const noexcept { return status != 0; }
};

HttpExchange http_exchange(const HttpRequest& request);

// Fetches the address and gives the status and body of the answer as it
// stands (a redirect comes back as its 3xx status). Throws orvik::Error when
// the address is refused, the exchange fails or times out, or the body is
// larger than the cap.
HttpGetAnswer http_get(std::string_view url, const HttpGetLimits& limits = {});

}  // namespace orvik
