#pragma once
// A small, careful HTTP GET for answers from our own services: only https,
// or plain http to this computer's loopback address; certificates checked
// against the system's store; redirects never followed; the answer's size
// and the whole exchange's time capped.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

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

// Fetches the address and gives the status and body of the answer as it
// stands (a redirect comes back as its 3xx status). Throws orvik::Error when
// the address is refused, the exchange fails or times out, or the body is
// larger than the cap.
HttpGetAnswer http_get(std::string_view url, const HttpGetLimits& limits = {});

}  // namespace orvik
