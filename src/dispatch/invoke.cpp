/*
 * Turns the text or bytes of a call into arguments and headers read piece by piece, and carries
 * one answer back. Text arguments are scanned once by read_args, which notes byte offsets;
 * member() later cuts a single argument out by them, take_read_member() hands over an object built
 * during the scan, and json_value() parses the whole only on demand. Answer writes rejections as
 * JSON, and Responder passes the first answer to its sink.
 */
#include "dispatch/invoke.h"

#include <atomic>

#include <fmt/format.h>

#include "base/document_arena.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::dispatch {

namespace {

// Only A to Z are folded, so bytes outside ASCII must match exactly and the locale plays no part.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Payload Payload::json_text(std::string text) {
    json::Reader reader(text, true);
    ArgsPlace place = read_args(reader);
    reader.finish();
    return json_text(std::move(text), std::move(place));
}

Payload Payload::json_text(std::string text, ArgsPlace place) {
    // The string reaches its final place before the view is taken: a short string may keep its
    // characters inside itself, so a view made before the move could dangle.
    auto owned = std::make_shared<const std::string>(std::move(text));
    const std::string_view view(*owned);
    return json_text(view, std::move(owned), std::move(place));
}

Payload Payload::json_text(std::string_view text, std::shared_ptr<const void> owner, ArgsPlace place) {
    Payload p;
    p.form_ = Form::Text;
    p.json_ = nullptr;
    p.text_ = text;
    p.text_owner_ = std::move(owner);
    p.place_ = std::move(place);
    return p;
}

ArgsPlace Payload::read_args(json::Reader& reader) {
    ArgsPlace place;
    if (reader.peek() != '{') {
        place.begin = reader.offset();
        reader.check_value();
        place.end = reader.offset();
        return place;
    }
    // As Reader::check_value reads an object, noting where each member's
    // value lies.
    place.begin = reader.offset();
    reader.enter();
    std::string_view key;
    for (bool first = true; reader.next_key(first, key); first = false) {
        ArgsPlace::Member& member = place.members.emplace_back();
        member.key = std::string(key);
        reader.colon();
        // In {"a": 1} the offset is 6 once the blank is passed, so begin is 6, end is 7 and
        // member() gives the text 1.
        const bool object = reader.peek() == '{';  // past the white space
        member.begin = reader.offset();
        if (object) {
            // The same errors at the same places as the check; its blocks
            // are cut from the thread's arena, as a document read whole.
            const document_arena::Scope arena;
            member.value = reader.value();
            member.read = true;
        } else {
            reader.check_value();
        }
        member.end = reader.offset();
    }
    reader.leave();
    place.end = reader.offset();
    return place;
}

std::optional<PayloadMember> Payload::member(std::string_view key) const {
    if (form_ == Form::Text) {
        // Searching from the back lets the last of repeated keys win: {"a":1,"a":2} gives 2.
        for (auto m = place_.members.rbegin(); m != place_.members.rend(); ++m) {
            if (m->key == key) return PayloadMember{nullptr, text_.substr(m->begin, m->end - m->begin)};
        }
        return std::nullopt;
    }
    const json::Value* value = json_.find(key);
    if (value == nullptr) return std::nullopt;
    return PayloadMember{value, {}};
}

std::optional<json::Value> Payload::take_read_member(std::string_view key) {
    if (form_ != Form::Text) return std::nullopt;
    for (auto m = place_.members.rbegin(); m != place_.members.rend(); ++m) {
        if (m->key != key) continue;
        // The search ends at the last member of this key even if it holds no value: {"a":{},"a":1}
        // gives none, not the earlier object, in step with member().
        if (!m->read) return std::nullopt;
        m->read = false;
        return std::move(m->value);
    }
    return std::nullopt;
}

const json::Value& Payload::json_value() const {
    if (form_ == Form::Text && !parsed_) {
        // Parses from the text again, so objects already moved out by take_read_member() are still
        // present; parsed_ stays false if the parse throws.
        json_ = json::parse(text_.substr(place_.begin, place_.end - place_.begin));
        parsed_ = true;
    }
    return json_;
}

const std::string* Headers::find(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (same_ascii_case_insensitive(n, name)) return &v;
    }
    return nullptr;
}

std::optional<std::string_view> Headers::bytes(std::string_view name) const {
    const std::string* value = find(name);
    if (!value) return std::nullopt;
    return std::string_view(*value);
}

std::optional<std::string_view> Headers::text(std::string_view name) const {
    const std::optional<std::string_view> value = bytes(name);
    if (value && !is_header_text(*value)) throw Error(kHeaderNotTextText);
    return value;
}

// An empty value counts as text; a UTF-8 é (0xC3 0xA9) does not, nor does 0x7F.
bool is_header_text(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
    }
    return true;
}

Answer Answer::reject_text(std::string_view text) {
    std::string body;
    json::append_quoted(body, text);
    return {AnswerKind::Rejection, std::move(body)};
}

Answer Answer::reject_value(const json::Value& value) { return {AnswerKind::Rejection, json::to_compact(value)}; }

struct Responder::Channel {
    std::function<void(Answer)> sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> sink) : channel_(std::make_shared<Channel>()) {
    channel_->sink = std::move(sink);
}

void Responder::answer(Answer answer) const {
    // exchange() reads and sets the flag in one step, so of two threads answering at once just one
    // goes on. The flag is set before the sink runs and stays set if the sink throws.
    if (!channel_ || channel_->answered.exchange(true)) return;
    if (channel_->sink) channel_->sink(std::move(answer));
}

bool Responder::answered() const noexcept { return channel_ && channel_->answered.load(); }

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace orvik::dispatch
