#pragma once
// Reading the members of a tokenizer JSON file's objects: a missing or
// mistyped member throws orvik::Error naming the member and where it sits.
#include <string>
#include <string_view>

namespace orvik::json {
class Value;
}

namespace orvik::speech::json_fields {

// The member `key` of `object` (`where` names the object in the message).
const json::Value& member(const json::Value& object, std::string_view key, std::string_view where);
const std::string& string_member(const json::Value& object, std::string_view key, std::string_view where);
// An absent or null member is `fallback`.
bool bool_member(const json::Value& object, std::string_view key, bool fallback);

}  // namespace orvik::speech::json_fields
