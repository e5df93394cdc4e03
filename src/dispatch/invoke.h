#pragma once
// What a shell hands the dispatcher for one call of a command, and the
// one-shot channel through which the call is answered.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace orvik::dispatch {

// The call's payload: the JSON arguments, or a raw byte body.
class Payload {
public:
    Payload() : json_(json::Object{}) {}
    static Payload json(json::Value value) {
        Payload p;
        p.json_ = std::move(value);
        return p;
    }
    static Payload raw(std::string bytes) {
        Payload p;
        p.raw_ = true;
        p.json_ = nullptr;
        p.bytes_ = std::move(bytes);
        return p;
    }

    bool is_raw() const noexcept { return raw_; }
    // The JSON payload (null for a raw payload).
    const json::Value& json_value() const noexcept { return json_; }
    // The raw body (empty for a JSON payload).
    const std::string& bytes() const noexcept { return bytes_; }
    std::string& bytes() noexcept { return bytes_; }

private:
    bool raw_ = false;
    json::Value json_;
    std::string bytes_;
};

// The refusal of a header value that is not text.
inline constexpr const char* kHeaderNotTextText = "failed to convert header to a str";

// True when a header value is text: only tabs and the ASCII characters from
// blank to tilde.
bool is_header_text(std::string_view value);

// Request headers: name/value pairs, names compared without regard to ASCII
// case; values are bytes as the shell received them.
class Headers {
public:
    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
    bool empty() const noexcept { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }

    // The first value under the name, as bytes; null when absent.
    const std::string* find(std::string_view name) const;
    // The same as a view; none when absent.
    std::optional<std::string_view> bytes(std::string_view name) const;
    // The first value under the name as text; none when absent. Throws
    // orvik::Error(kHeaderNotTextText) unless is_header_text.
    std::optional<std::string_view> text(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

enum class AnswerKind {
    Json,       // body: compact JSON text of the result
    Raw,        // body: the result's bytes
    Rejection,  // body: compact JSON text of the rejection value
};

struct Answer {
    AnswerKind kind = AnswerKind::Json;
    std::string body;

    static Answer json(std::string compact) { return {AnswerKind::Json, std::move(compact)}; }
    static Answer raw(std::string bytes) { return {AnswerKind::Raw, std::move(bytes)}; }
    // A rejection whose value is the JSON string `text`.
    static Answer reject_text(std::string_view text);
    // A rejection with any JSON value (an ErrorBody object, for instance).
    static Answer reject_value(const json::Value& value);
};

// The one-shot answer channel. Copies share one channel; only the first
// answer goes through, later ones are dropped.
class Responder {
public:
    Responder() = default;  // answers go nowhere
    explicit Responder(std::function<void(Answer)> sink);

    void answer(Answer answer) const;
    bool answered() const noexcept;

private:
    struct Channel;
    std::shared_ptr<Channel> channel_;
};

struct InvokeRequest {
    std::string command;
    Payload payload;
    Headers headers;
    Responder responder;
};

// The shell's rejection of a name that the dispatcher does not handle.
std::string command_not_found_text(std::string_view command);

}  // namespace orvik::dispatch
