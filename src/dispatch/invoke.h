#pragma once
// What a shell hands the dispatcher for one call of a command, and the
// one-shot channel through which the call is answered.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace orvik::json {
class Reader;
}

namespace orvik::dispatch {

// Where the JSON arguments of a call lie in the text they came in, as
// Payload::read_args found them: the whole value, and the value of each
// member of a top-level object (in the order written, repeated keys too).
// A member whose value is an object (a record, a document) is read into its
// value there and then, in place of a check of its text followed by a second
// reading.
struct ArgsPlace {
    struct Member {
        std::string key;  // decoded
        std::size_t begin = 0;
        std::size_t end = 0;
        bool read = false;  // `value` holds the member's value
        json::Value value;
    };
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<Member> members;
};

// One member of a JSON payload: its value, or (for arguments kept as text)
// the text of its value, already checked.
struct PayloadMember {
    const json::Value* value = nullptr;
    std::string_view text;
};

// The call's payload: the JSON arguments, or a raw byte body. JSON arguments
// that arrive as text stay that text: it is checked once as a whole, with
// the same errors at the same places as reading it into a value, and each
// argument is then read from the text of its own member, so that a long
// list of numbers becomes its list without a JSON value per element.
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
        p.form_ = Form::Raw;
        p.json_ = nullptr;
        p.bytes_ = std::move(bytes);
        return p;
    }
    // The arguments that `text` holds whole; throws json::ParseError as
    // json::parse(text) would.
    static Payload json_text(std::string text);
    // The arguments at `place` in `text`, which read_args found in it.
    static Payload json_text(std::string text, ArgsPlace place);
    // The same over text that `owner` keeps alive (the batch tool's read
    // buffer, say), so that a long request is read where it lies rather than
    // copied.
    static Payload json_text(std::string_view text, std::shared_ptr<const void> owner, ArgsPlace place);
    // Checks the value at the reader's cursor as Reader::check_value does
    // (bytes route; a member that is an object is read into its value
    // instead, with the same errors) and leaves the cursor after it; gives
    // its place in the reader's input.
    static ArgsPlace read_args(json::Reader& reader);

    bool is_raw() const noexcept { return form_ == Form::Raw; }
    // The member of a JSON payload's top-level object (of repeated keys the
    // last); none when absent or when the payload is not an object.
    std::optional<PayloadMember> member(std::string_view key) const;
    // The value of that member when it arrived as text and was read into its
    // value on arrival, moved out (once; later calls give none, and the
    // member's text stays).
    std::optional<json::Value> take_read_member(std::string_view key);
    // The JSON payload (null for a raw payload); arguments kept as text are
    // read into a value the first time.
    const json::Value& json_value() const;
    // The raw body (empty for a JSON payload).
    const std::string& bytes() const noexcept { return bytes_; }
    std::string& bytes() noexcept { return bytes_; }

private:
    enum class Form : std::uint8_t { Value, Raw, Text };
    Form form_ = Form::Value;
    // For Form::Text: read on the first json_value().
    mutable bool parsed_ = false;
    mutable json::Value json_;
    std::string bytes_;
    // For Form::Text: the text, and what keeps it alive.
    std::string_view text_;
    std::shared_ptr<const void> text_owner_;
    ArgsPlace place_;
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
