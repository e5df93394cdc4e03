#include "dispatch/invoke.h"

#include <atomic>

#include <fmt/format.h>

#include "base/error.h"
#include "json/writer.h"

namespace orvik::dispatch {

namespace {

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
    if (!channel_ || channel_->answered.exchange(true)) return;
    if (channel_->sink) channel_->sink(std::move(answer));
}

bool Responder::answered() const noexcept { return channel_ && channel_->answered.load(); }

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace orvik::dispatch
