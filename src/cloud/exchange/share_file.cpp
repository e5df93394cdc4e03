/*
 * Builds the JSON header of a share file from the recorded exchange state and the outgoing
 * changes, and holds two helpers: one names the temporary file, the other reads a text member of a
 * header. The state is only read here, so the raised round number exists in the header alone until
 * a caller records it.
 */
#include "cloud/exchange/share_file.h"

#include "base/extension.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "config/built_in_config.h"

namespace orvik::exchange {

using json::Value;

Value build_exchange_header(const records::ExchangeState& state, const OutgoingChanges& changes,
                            std::string_view title, std::string_view from_name, std::string_view to_name,
                            std::string_view sender_role, std::string_view recipient_role, std::string_view kind) {
    json::Object hashes;
    auto add_hash = [&](const std::string& path) {
        auto it = state.base.find(path);
        // A path the base doesn't know gets a null hash instead of being left out, so each sent or
        // removed path has an entry in "baseHashes".
        hashes.insert_or_assign(path, it == state.base.end() ? Value() : Value(it->second));
    };
    for (const auto& [path, _] : changes.files) add_hash(path);
    for (const auto& path : changes.removed) add_hash(path);
    json::Array removed;
    for (const auto& path : changes.removed) removed.emplace_back(path);
    // The header carries the round being made, not the last one recorded: a state at round 3 sends
    // 4.
    const std::uint32_t round = state.round + 1;  // wraps in 32 bits

    json::Object header;
    header.emplace("appVersion", Value(config::kVersionText));
    header.emplace("baseHashes", Value(std::move(hashes)));
    header.emplace("bookId", Value(state.book_id));
    header.emplace("createdAt", Value(now_rfc3339()));
    header.emplace("exchangeId", Value(state.exchange_id));
    header.emplace("fileId", Value(new_uuid_v4()));
    header.emplace("format", Value(1));
    header.emplace("fromName", Value(from_name));
    header.emplace("kind", Value(kind));
    // Readers before it pass over a member they don't know.
    json::Object kept_out;
    // Only digests of files sent in this round are passed on. When none is left, the member is
    // omitted altogether rather than written as an empty object.
    for (const auto& [path, digest] : state.kept_out) {
        if (changes.files.contains(path)) kept_out.insert_or_assign(path, Value(digest));
    }
    if (!kept_out.empty()) header.emplace("keptOut", Value(std::move(kept_out)));
    header.emplace("recipientRole", Value(recipient_role));
    header.emplace("removed", Value(std::move(removed)));
    header.emplace("round", Value(round));
    header.emplace("senderRole", Value(sender_role));
    header.emplace("title", Value(title));
    header.emplace("toName", Value(to_name));
    return Value(std::move(header));
}

std::filesystem::path share_file_temporary_path(const std::filesystem::path& destination) {
    const std::string name = destination.filename().string();
    std::string temporary;
    if (file_extension(name)) {
        temporary = std::string(file_stem(name)) + ".morvaneshare.part";
    } else {
        temporary = name + ".morvaneshare.part";
    }
    // Staying in the destination's own folder matters, since rename(2) can't move a file from one
    // file system to another.
    return destination.parent_path() / temporary;
}

// A missing member, one that isn't a string and an empty string all give "", so a caller can't
// tell them apart by the result.
std::string header_text(const Value& header, std::string_view key) {
    const Value* member = header.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace orvik::exchange
