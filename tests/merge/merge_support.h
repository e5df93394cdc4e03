#pragma once
// Small helpers for the merge tables: JSON from text, and an optional base
// written as "" for absent.
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace orvik::testing {

inline json::Value j(const std::string& text) { return json::parse_text(text); }

inline std::optional<json::Value> maybe(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return j(text);
}

inline const json::Value* ptr(const std::optional<json::Value>& v) { return v ? &*v : nullptr; }

inline std::string compact(const json::Value& v) { return json::to_compact(v); }

}  // namespace orvik::testing
