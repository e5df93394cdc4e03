// libFuzzer target for the messages of the web view's bridge, as the scheme
// handler takes them apart: the input is a request in the form
//
//   URL\n
//   NAME: VALUE\n ...   (headers, up to an empty line)
//   \n
//   BODY
//
// and goes through what a call goes through before it reaches the
// dispatcher: the URL split and checked, the IPC path decoded, the token,
// Origin and Referer headers looked up and compared, the call turned into
// the dispatcher's request; and the painted map layer's headers read as the
// raster command reads them. Besides not crashing, it checks what must
// always hold: a split URL's scheme and host are lower case and its path
// holds no query or fragment; a command name percent-encoded again decodes
// to itself; the token comparison agrees with plain equality; headers of
// the bridge never reach a command; the script literal of any text reads
// back as JSON to the text made valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "commands/maps/map_files.h"
#include "dispatch/invoke.h"
#include "json/reader.h"
#include "json/value.h"
#include "shell/bridge_protocol.h"
#include "fuzz_support.h"

using namespace orvik;
using namespace orvik::shell;

namespace {

using fuzz::check;

bool has_upper(std::string_view text) {
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

std::string percent_encode_all(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

struct Message {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

Message message_of(std::string_view input) {
    Message m;
    std::size_t end = input.find('\n');
    m.url = std::string(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    while (!input.empty()) {
        end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        m.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    m.body = std::string(input);
    return m;
}

void check_url(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts) {
        check(!is_own_origin(url) && !navigation_stays_in_view(url));
        return;
    }
    check(!parts->scheme.empty() && !has_upper(parts->scheme) && !has_upper(parts->host));
    check(parts->path.find_first_of("?#") == std::string::npos);
    if (is_own_origin(url)) check(navigation_stays_in_view(url));
    if (const std::optional<std::string> command = ipc_command(parts->path)) {
        check(!command->empty());
        check(ipc_command(std::string(kIpcPathPrefix) + percent_encode_all(*command)) == command);
    }
}

// The painted layer's headers: hex-encoded UTF-8 texts.
void raster_headers(const dispatch::Headers& headers) {
    for (const std::string_view name : {"x-folder", "x-entry", "x-layer"}) {
        try {
            const std::string text = maps::required_header_text(name, headers.bytes(name));
            check(is_valid_utf8(text));
        } catch (const Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Message m = message_of(input);
    {
        const fuzz::ExactBlock url(m.url);
        check_url(url.view());
    }

    const std::optional<std::string> token = find_header(m.headers, kTokenHeader);
    const std::string_view secret = "0123456789abcdef0123456789abcdef";
    if (token) check(token_matches(*token, secret) == (*token == secret));
    call_origin(find_header(m.headers, "Origin"), find_header(m.headers, "Referer"), m.url);

    const std::optional<UrlParts> parts = split_url(m.url);
    const std::optional<std::string> command = parts ? ipc_command(parts->path) : std::nullopt;
    try {
        dispatch::InvokeRequest request =
            invoke_request_of(BridgeCall{command.value_or("probe"), m.headers, m.body});
        check(request.command == command.value_or("probe"));
        for (const auto& [name, value] : request.headers.entries()) {
            check(!header_name_equals(std::string_view(name).substr(0, std::min(name.size(), kReservedHeaderPrefix.size())),
                                      kReservedHeaderPrefix));
        }
        if (request.payload.is_raw()) {
            check(request.payload.bytes() == m.body);
            raster_headers(request.headers);
        } else {
            request.payload.json_value();
        }
    } catch (const Error&) {
    }

    const json::Value literal = json::parse(js_string_literal(m.body));
    check(literal.is_string() && literal.as_string() == utf8_lossy(m.body));
    check(js_string_literal(m.body).find_first_of("<\n\r") == std::string::npos);
    return 0;
}
