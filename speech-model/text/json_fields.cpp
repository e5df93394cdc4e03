/*
 * Looks up members of a parsed JSON object and checks their type on the way; member and
 * string_member hand back references, not copies, so the parsed value has to outlive what callers
 * keep.
 */
#include "speech-model/text/json_fields.h"

#include <string>

#include "base/error.h"
#include "json/value.h"

namespace orvik::speech::json_fields {

const json::Value& member(const json::Value& object, std::string_view key, std::string_view where) {
    const json::Value* v = object.is_object() ? object.find(key) : nullptr;
    if (!v) throw Error(std::string(where) + " has no \"" + std::string(key) + "\"");
    return *v;
}

const std::string& string_member(const json::Value& object, std::string_view key, std::string_view where) {
    const json::Value& v = member(object, key, where);
    if (!v.is_string()) throw Error(std::string(where) + ": \"" + std::string(key) + "\" is not a string");
    return v.as_string();
}

bool bool_member(const json::Value& object, std::string_view key, bool fallback) {
    // Unlike member, this calls find without asking is_object first, so callers must already know
    // that they hold an object.
    const json::Value* v = object.find(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_bool()) throw Error("\"" + std::string(key) + "\" is not a boolean");
    return v->as_bool();
}

}  // namespace orvik::speech::json_fields
