#pragma once
// Lenient looks into objects that the cloud service sent: a member of the
// wanted kind, or none (also when the value is no object).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace orvik::records {

inline const std::string* text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// An integer member that fits a signed 64-bit integer.
inline std::optional<std::int64_t> i64_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr) return std::nullopt;
    if (v->kind() == json::Kind::I64) return v->as_i64();
    if (v->kind() == json::Kind::U64 &&
        v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v->as_u64());
    }
    return std::nullopt;
}

}  // namespace orvik::records
