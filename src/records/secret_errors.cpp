/*
 * Rebuilds a parse error's message piece by piece without the quoted texts that follow the word
 * `string`, then wraps the result in a new error.
 */
#include "records/secret_errors.h"

namespace orvik::records {

json::ParseError without_quoted_strings(const json::ParseError& error) {
    static constexpr std::string_view kFound = "string \"";
    const std::string& message = error.message();
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = message.find(kFound, pos);
        if (at == std::string::npos) break;
        // The constant is eight bytes long; leaving off its space and quote turns `string "ab", x`
        // into `string, x`.
        out.append(message, pos, at + kFound.size() - 2 - pos);  // up to "string"
        // The quoted text escapes its quotes and backslashes with a backslash.
        std::size_t i = at + kFound.size();
        while (i < message.size() && message[i] != '"') i += message[i] == '\\' ? 2 : 1;
        // An unclosed quote drops the rest. A final backslash can carry `i` past the end, where
        // `append` would throw.
        pos = i < message.size() ? i + 1 : message.size();
    }
    out.append(message, pos);
    if (!error.has_position()) return json::ParseError(std::move(out));
    return json::ParseError(std::move(out), error.line(), error.column());
}

}  // namespace orvik::records
