/*
 * Translates between the web view's HTTP-like bridge calls and the dispatcher's requests and
 * answers, and decides which URLs count as the program's own. For a call, `ipc_command` takes the
 * command name from the path, `call_origin` names the calling page, and `invoke_request_of` sorts
 * headers and body into a request; `http_answer_of` carries the result back. The origin checks
 * rest on `split_url`, which lowercases scheme and host so that plain comparisons suffice. The
 * functions share no mutable state, so the order of steps is up to the caller.
 */
#include "shell/bridge_protocol.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/percent.h"
#include "base/text.h"
#include "json/reader.h"

namespace orvik::shell {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A blob: URL names the origin of the page that made it: "blob:orvik://app/<uuid>".
bool is_own_blob(std::string_view url) {
    constexpr std::string_view prefix = "blob:";
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(url[i]) != prefix[i]) return false;
    }
    return is_own_origin(url.substr(prefix.size()));
}

}  // namespace

bool token_matches(std::string_view given, std::string_view secret) {
    // Every byte of the secret is compared whatever the given token holds.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    // The loop follows the secret's length; a shorter token counts as zero bytes past its end. A
    // wrong length can't match, because `difference` then starts at 1 and `|=` never clears a bit.
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(secret[i]));
    }
    // Read through a volatile, so the compiler cannot stop at the first
    // difference.
    volatile unsigned char result = difference;
    return result == 0;
}

std::optional<UrlParts> split_url(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
    }
    UrlParts parts;
    for (char c : url.substr(0, colon)) parts.scheme += ascii_lower(c);
    std::string_view rest = url.substr(colon + 1);
    // Query and fragment go first, so that a slash or an @ inside them is not taken for part of
    // the authority.
    const std::size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        // Neither user information nor a port has a place in our URLs, but
        // they must not be mistaken for part of the host.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            // The last @ decides: "a@b@host" leaves "host".
            authority.remove_prefix(at + 1);
        }
        for (char c : authority) parts.host += ascii_lower(c);
        parts.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    } else {
        parts.path = std::string(rest);
    }
    return parts;
}

std::string app_page_url(std::string_view page) {
    while (page.starts_with('/')) page.remove_prefix(1);
    // With the leading slashes gone, "/a" and "a" give the same URL.
    return fmt::format("{}/{}", kOrigin, page);
}

std::optional<std::uint32_t> test_millis(const std::optional<std::string>& text) {
    // Nine digits reach at most 999999999, which fits 32 bits, so the sum below can't overflow.
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Zero counts as not given, and so does "000".
    if (value == 0) return std::nullopt;
    return value;
}

std::optional<std::string> backup_interval_query(const std::optional<std::string>& millis) {
    if (!test_millis(millis)) return std::nullopt;
    // Passes on the text itself, not the number, so "0500" keeps its zero. It needs no escaping
    // because `test_millis` admits digits only.
    return "?backupIntervalMs=" + *millis;
}

bool is_own_origin(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    return parts && parts->scheme == kScheme && parts->host == kHost;
}

bool navigation_stays_in_view(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts) return false;
    if (parts->scheme == kScheme) return true;
    // `split_url` leaves the inner origin of a blob URL in the path with an empty host, so it has
    // to be split again without its prefix.
    if (parts->scheme == "blob") return is_own_blob(url);
    return parts->scheme == "data";
}

config::CallOrigin call_origin(const std::optional<std::string>& origin_header,
                               const std::optional<std::string>& referer, std::string_view view_uri) {
    std::string_view page = view_uri;
    // A header that is present wins even when it is no URL: an Origin of "null" has no scheme and
    // makes the caller a remote page, without a look at the referer or the view's address.
    if (origin_header) {
        page = *origin_header;
    } else if (referer) {
        page = *referer;
    }
    if (is_own_origin(page)) return config::CallOrigin::local_page();
    return config::CallOrigin::remote_page(std::string(page));
}

// Stricter than orvik::percent_decode: a command name with any malformed
// escape, a short one at the end included, names no command.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%41" gives "A", while "%4" at the end gives none.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit_value(text[i + 1]);
        const int lo = hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> ipc_command(std::string_view path) {
    if (!path.starts_with(kIpcPathPrefix)) return std::nullopt;
    // The prefix is matched against the path still encoded; only the name after it is decoded, so
    // "%2F" there becomes a slash within the name.
    std::optional<std::string> command = percent_decode(path.substr(kIpcPathPrefix.size()));
    if (!command || command->empty()) return std::nullopt;
    return command;
}

bool header_name_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (const auto& [n, v] : headers) {
        // The first header of that name wins; the value is returned as a copy.
        if (header_name_equals(n, name)) return v;
    }
    return std::nullopt;
}

dispatch::InvokeRequest invoke_request_of(BridgeCall call) {
    dispatch::InvokeRequest request;
    request.command = std::move(call.command);
    std::optional<std::string> kind;
    // Headers with the reserved prefix belong to the bridge and are not passed to the command.
    // Among them only the first payload header counts; repeats are dropped.
    for (auto& [name, value] : call.headers) {
        const bool reserved = name.size() >= kReservedHeaderPrefix.size() &&
                              header_name_equals(std::string_view(name).substr(0, kReservedHeaderPrefix.size()),
                                                 kReservedHeaderPrefix);
        if (!reserved) {
            request.headers.add(std::move(name), std::move(value));
        } else if (header_name_equals(name, kPayloadHeader) && !kind) {
            kind = value;
        }
    }
    // An empty optional equals neither word, so a missing header ends in the error below, as does
    // a value in other letter case.
    if (kind == "raw") {
        request.payload = dispatch::Payload::raw(std::move(call.body));
    } else if (kind == "json") {
        // Empty text is not valid JSON, so a call without a body stands for an empty object.
        if (call.body.empty()) {
            request.payload = dispatch::Payload::json(json::Object{});
        } else {
            request.payload = dispatch::Payload::json_text(std::move(call.body));
        }
    } else {
        throw Error(fmt::format("The bridge call carries no valid {} header", kPayloadHeader));
    }
    return request;
}

HttpAnswer http_answer_of(dispatch::Answer answer) {
    HttpAnswer http;
    // Only a rejection sets the status; the other kinds keep HttpAnswer's default. The answer
    // header is what tells a rejection's JSON from a result's.
    switch (answer.kind) {
        case dispatch::AnswerKind::Json:
            http.content_type = "application/json";
            http.headers.emplace_back(kAnswerHeader, "json");
            break;
        case dispatch::AnswerKind::Raw:
            http.content_type = "application/octet-stream";
            http.headers.emplace_back(kAnswerHeader, "raw");
            break;
        case dispatch::AnswerKind::Rejection:
            http.status = 400;
            http.content_type = "application/json";
            http.headers.emplace_back(kAnswerHeader, "rejection");
            break;
    }
    http.body = std::move(answer.body);
    return http;
}

// Carries no answer header, unlike a rejection from the dispatcher, which comes as 400 with JSON.
HttpAnswer refused_call(std::string_view reason) {
    HttpAnswer http;
    http.status = 403;
    http.content_type = "text/plain; charset=utf-8";
    http.body = std::string(reason);
    return http;
}

std::string js_string_literal(std::string_view text) {
    // Repairing the text first means the byte tests below see well-formed UTF-8, where 0xE2 can
    // only begin a three-byte character.
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04x}", c);
                } else if (c == 0xe2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(valid[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(valid[i + 2]) == 0xa9)) {
                    // U+2028 and U+2029 end a line in older script grammars.
                    out += static_cast<unsigned char>(valid[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    // Skips the two remaining bytes of the character, which the escape already
                    // stands for.
                    i += 2;
                } else if (c == '<') {
                    // Keeps "</script>" and "<!--" inert wherever the text lands.
                    out += "\\u003c";
                } else {
                    // Other multi-byte characters pass through here one byte at a time, unchanged.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace orvik::shell
