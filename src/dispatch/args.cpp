#include "dispatch/args.h"

#include <fmt/format.h>

#include "json/error.h"
#include "json/reader.h"

namespace orvik::dispatch {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

void throw_state_not_managed(std::string_view command) {
    throw ArgError(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command));
}

void throw_missing(const CallContext& c, std::string_view key) {
    throw ArgError(invalid_args_text(c.request.command, key, missing_key_reason(c.request.command, key)));
}

void throw_bytes_payload(const CallContext& c, std::string_view key) {
    throw ArgError(invalid_args_text(c.request.command, key, bytes_payload_reason(c.request.command, key)));
}

void throw_invalid(const CallContext& c, std::string_view key, std::string_view reason) {
    throw ArgError(invalid_args_text(c.request.command, key, reason));
}

namespace detail {

namespace {
[[noreturn]] void invalid_type(const json::Value& v, std::string_view expectation) {
    throw json::ParseError(fmt::format("invalid type: {}, expected {}", json::describe_found(v), expectation));
}
}  // namespace

std::string read_string(const json::Value& v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return v.as_string();
}

bool read_bool(const json::Value& v) {
    if (!v.is_bool()) invalid_type(v, "a boolean");
    return v.as_bool();
}

std::uint64_t read_unsigned(const json::Value& v, std::uint64_t max, std::string_view kind_name) {
    if (v.kind() == json::Kind::U64 && v.as_u64() <= max) return v.as_u64();
    if (v.is_integer()) {
        throw json::ParseError(fmt::format("invalid value: {}, expected {}", json::describe_found(v), kind_name));
    }
    invalid_type(v, kind_name);
}

double read_number(const json::Value& v, std::string_view kind_name) {
    if (!v.is_number()) invalid_type(v, kind_name);
    return v.to_double();
}

void expect_array(const json::Value& v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
}

void expect_map(const json::Value& v) {
    if (!v.is_object()) invalid_type(v, "a map");
}

}  // namespace detail

}  // namespace orvik::dispatch
