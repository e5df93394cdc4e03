/*
 * Makes HTTP requests through a libcurl that is loaded at run time, and only to https addresses or
 * to http on this computer. http_exchange checks the address, sets up a curl handle, gathers the
 * answer in a size-capped Sink and reports refusals and transfer failures in its result. http_get
 * wraps it and turns those failures into Error exceptions. Every curl call goes through lib(),
 * whose function table is filled once and then shared by all threads.
 */
#include "base/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/error.h"
#include "base/loaded_library.h"

namespace orvik {

namespace {

// libcurl is loaded at its first use (base/loaded_library.h): most runs never
// make a request.
struct CurlFunctions {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The table is filled by the first caller, while other threads wait. If a function is missing the
// initializer throws, the static stays unset and the next call tries again.
const CurlFunctions& lib() {
    static const CurlFunctions loaded = [] {
        void* library = load_library(kCurlLibrary);
        CurlFunctions found;
        const bool complete = bind_function(library, found.global_init, "curl_global_init") &&
                              bind_function(library, found.url_cleanup, "curl_url_cleanup") &&
                              bind_function(library, found.url_get, "curl_url_get") &&
                              bind_function(library, found.url_set, "curl_url_set") &&
                              bind_function(library, found.url, "curl_url") &&
                              bind_function(library, found.free, "curl_free") &&
                              bind_function(library, found.easy_init, "curl_easy_init") &&
                              bind_function(library, found.easy_cleanup, "curl_easy_cleanup") &&
                              bind_function(library, found.slist_append, "curl_slist_append") &&
                              bind_function(library, found.slist_free_all, "curl_slist_free_all") &&
                              bind_function(library, found.easy_setopt, "curl_easy_setopt") &&
                              bind_function(library, found.easy_perform, "curl_easy_perform") &&
                              bind_function(library, found.easy_getinfo, "curl_easy_getinfo") &&
                              bind_function(library, found.easy_strerror, "curl_easy_strerror");
        if (!complete) throw Error("The HTTP library could not be started.");
        return found;
    }();
    return loaded;
}

// A throw out of call_once leaves the flag unset, so a failed start is tried again at the next
// request.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (lib().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("The HTTP library could not be started.");
    });
}

struct UrlDeleter {
    void operator()(CURLU* u) const { lib().url_cleanup(u); }
};
struct EasyDeleter {
    void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// curl allocates the part, so it is copied and then released with curl's own free. A part the
// address lacks gives none.
std::optional<std::string> url_part(CURLU* url, CURLUPart what) {
    char* part = nullptr;
    if (lib().url_get(url, what, &part, 0) != CURLUE_OK || !part) return std::nullopt;
    std::string out(part);
    lib().free(part);
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted form; curl has already normalised the host.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// Parses the address with curl's own parser, so that what is checked is
// exactly what is fetched. None when it is not an address we may fetch.
UrlHandle parse_fetchable(std::string_view text) {
    UrlHandle url(lib().url());
    if (!url) throw Error("Out of memory.");
    const std::string owned(text);
    // c_str() would end at an embedded zero byte, and curl would then parse a shorter address than
    // the one given.
    if (owned.find('\0') != std::string::npos) return nullptr;
    if (lib().url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return nullptr;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return nullptr;
    if (*scheme == "https") return url;
    if (*scheme == "http" && is_loopback_host(*host)) return url;
    return nullptr;
}

// What write_body gathers during one transfer. The body never grows beyond `cap`.
struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Compares with the room left instead of adding sizes, which could overflow; the subtraction
    // cannot wrap, as the body never exceeds the cap. With a cap of 10 and 8 bytes held, a piece
    // of 3 is more than the 2 left and is dropped whole.
    if (n > sink->cap - sink->body.size()) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

bool is_fetchable_url(std::string_view url) { return parse_fetchable(url) != nullptr; }

HttpExchange http_exchange(const HttpRequest& request) {
    HttpExchange out;
    // Checked before curl is initialised, so a refused address opens no connection. The handle is
    // declared before the curl handle that uses it and is therefore destroyed after it.
    UrlHandle url = parse_fetchable(request.url);
    if (!url) {
        out.failure = HttpFailure::Refused;
        out.failure_text = "the address is refused: only https, or http to this computer, is used";
        return out;
    }
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> curl(lib().easy_init());
    if (!curl) {
        out.failure = HttpFailure::Transport;
        out.failure_text = "the HTTP library could not be started";
        return out;
    }
    struct SlistDeleter {
        void operator()(curl_slist* l) const { lib().slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // On failure append returns null and leaves the old list alone, so `headers` still owns
        // and frees it.
        curl_slist* next = lib().slist_append(headers.get(), line.c_str());
        if (!next) {
            out.failure = HttpFailure::Transport;
            out.failure_text = "out of memory";
            return out;
        }
        (void)headers.release();
        // Append usually returns the same head it was given. Without the release before it, reset
        // would free the very list it is about to hold.
        headers.reset(next);
    }
    Sink sink;
    sink.cap = request.limits.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // Hands over the handle that was checked rather than the text, so the address is not parsed a
    // second time.
    lib().easy_setopt(c, CURLOPT_CURLU, url.get());
    lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect comes back as its own status instead of being followed, since its target has not
    // been through parse_fetchable.
    lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl require that the certificate names the host being contacted.
    lib().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would affect the whole process and its
    // other threads.
    lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.timeout.count()));
    // Stops early when the server announces too large a size. An answer that announces none is
    // still bounded by the Sink.
    lib().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_body_bytes));
    lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    lib().easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    lib().easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.user_agent.empty()) lib().easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    // CUSTOMREQUEST changes only the method word; without NOBODY curl would go on to wait for a
    // body that a HEAD answer does not have.
    if (request.method == "HEAD") lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (request.body) {
        // curl keeps this pointer without copying, so the request must stay unchanged until the
        // transfer ends. The explicit size lets the body contain zero bytes.
        lib().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (headers) lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode result = lib().easy_perform(c);
    // Stays 0 when no response arrived, for example when the connection failed.
    long status = 0;
    lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
    // Tested first because a transfer stopped by write_body ends with curl's general write error,
    // which would otherwise be reported as Transport.
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        out.failure = HttpFailure::TooLarge;
        out.failure_text = fmt::format("the answer is larger than {} bytes", request.limits.max_body_bytes);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        out.failure = HttpFailure::Timeout;
        // curl's detailed message is preferred; the buffer stays empty when it had none to give,
        // and the general text for the code is used.
        out.failure_text = error_text[0] ? error_text : lib().easy_strerror(result);
    } else if (result != CURLE_OK) {
        out.failure = HttpFailure::Transport;
        out.failure_text = error_text[0] ? error_text : lib().easy_strerror(result);
    }
    // Moved out after a failure too, so the body may then hold only the part that arrived.
    out.body = std::move(sink.body);
    return out;
}

// Only failures to get an answer throw. An HTTP error status such as 404 is returned with its body
// for the caller to judge.
HttpGetAnswer http_get(std::string_view text, const HttpGetLimits& limits) {
    HttpRequest request;
    request.url = std::string(text);
    request.limits = limits;
    HttpExchange exchange = http_exchange(request);
    switch (exchange.failure) {
    case HttpFailure::None: break;
    case HttpFailure::Refused:
        throw Error(fmt::format("The address \"{}\" is refused: only https, or http to this computer, is used.", text));
    case HttpFailure::TooLarge:
        throw Error(fmt::format("The answer from \"{}\" is larger than {} bytes.", text, limits.max_body_bytes));
    case HttpFailure::Timeout:
    case HttpFailure::Transport:
        throw Error(fmt::format("\"{}\" could not be fetched: {}", text, exchange.failure_text));
    }
    return {exchange.status, std::move(exchange.body)};
}

}  // namespace orvik
