/*
 * Reads the updater's settings from the built-in configuration, fills in the endpoint addresses
 * for this build and turns a service's reply into an offer or nothing. check_for_update drives the
 * rest: it expands one endpoint at a time, fetches it and hands status and body to
 * read_update_answer. Failures travel as Error, which is what lets the loop there move on to the
 * next endpoint. No state is kept between calls.
 */
#include "config/updater.h"

#include <fmt/format.h>

#include "base/error.h"
#include "json/error.h"
#include "json/reader.h"

namespace orvik::config {

namespace {

// Searching resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

[[noreturn]] void bad_answer(std::string_view why) {
    throw Error(fmt::format("The update service sent an invalid answer: {}.", why));
}

// The reference points into `answer`, so it is good only while that value lives unchanged.
const std::string& required_text(const json::Value& answer, std::string_view key) {
    const json::Value* v = answer.find(key);
    if (!v || !v->is_string()) bad_answer(fmt::format("\"{}\" is missing or not text", key));
    return v->as_string();
}

std::optional<std::string> optional_text(const json::Value& answer, std::string_view key) {
    const json::Value* v = answer.find(key);
    // An absent member and an explicit null count the same; any other non-text value spoils the
    // whole answer.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) bad_answer(fmt::format("\"{}\" is not text", key));
    return v->as_string();
}

}  // namespace

UpdaterSettings read_updater_settings(const BuiltInConfig& config) {
    const json::Value* settings = config.plugin(kUpdaterPluginName);
    if (!settings || !settings->is_object()) throw Error("The updater has no settings.");
    UpdaterSettings out;
    const json::Value* endpoints = settings->find("endpoints");
    if (!endpoints || !endpoints->is_array()) throw Error("The updater's endpoints are not configured.");
    for (const auto& e : endpoints->as_array()) {
        // One entry that is not text refuses the whole list. An empty list passes here and is
        // refused in check_for_update.
        if (!e.is_string()) throw Error("The updater's endpoints are not configured.");
        out.endpoints.push_back(e.as_string());
    }
    const json::Value* pubkey = settings->find("pubkey");
    if (!pubkey || !pubkey->is_string()) throw Error("The updater's verification key is not configured.");
    out.pubkey = pubkey->as_string();
    // Unlike the settings above, a missing or non-text install mode is no error; the field stays
    // empty.
    if (const json::Value* windows = settings->find("windows")) {
        if (const json::Value* mode = windows->find("installMode"); mode && mode->is_string()) {
            out.windows_install_mode = mode->as_string();
        }
    }
    return out;
}

std::string_view update_target() { return "linux"; }

// Chosen when compiling, so it names the architecture of the build: a 32-bit x86 build says "i686"
// even on a 64-bit machine.
std::string_view update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string expand_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   const SemVer& current_version) {
    std::string url(endpoint);
    // For example, "/{{target}}/{{arch}}" becomes "/linux/x86_64".
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version.to_string());
    return url;
}

std::optional<UpdateOffer> read_update_answer(int status, std::string_view body, const SemVer& current) {
    if (status == 204) return std::nullopt;
    if (status != 200) throw Error(fmt::format("The update service answered with status {}.", status));
    json::Value answer;
    try {
        answer = json::parse(body);
    } catch (const json::ParseError& e) {
        bad_answer(e.what());
    }
    if (!answer.is_object()) bad_answer("not a JSON object");
    UpdateOffer offer;
    const std::string& version = required_text(answer, "version");
    auto parsed = parse_semver(version);
    if (!parsed) bad_answer(fmt::format("\"{}\" is not a version", version));
    offer.version = std::move(*parsed);
    offer.url = required_text(answer, "url");
    offer.signature = required_text(answer, "signature");
    offer.notes = optional_text(answer, "notes");
    offer.pub_date = optional_text(answer, "pub_date");
    // Compared only after every member has been read, so a malformed answer is an error even when
    // its version is old. With 1.0.4 installed, "1.0.4+build.7" ranks equal and gives nothing,
    // while "1.0.5-beta.1" is offered.
    if (compare_semver(offer.version, current) <= 0) return std::nullopt;
    return offer;
}

std::optional<UpdateOffer> check_for_update(const UpdaterSettings& settings, const SemVer& current,
                                            const HttpGetLimits& limits) {
    if (settings.endpoints.empty()) throw Error("The updater's endpoints are not configured.");
    std::optional<Error> last_failure;
    for (const std::string& endpoint : settings.endpoints) {
        try {
            const HttpGetAnswer answer =
                http_get(expand_update_endpoint(endpoint, update_target(), update_arch(), current), limits);
            // Any readable answer ends the search, including "no update"; later endpoints are
            // asked only after an Error.
            return read_update_answer(answer.status, answer.body, current);
        } catch (const Error& e) {
            last_failure = e;
        }
    }
    // Set by now: the list is not empty, and the loop runs out only when each pass ended in the
    // catch.
    throw *last_failure;
}

}  // namespace orvik::config
