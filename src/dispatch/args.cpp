#include "dispatch/args.h"

#include <algorithm>
#include <type_traits>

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

std::int64_t read_signed(const json::Value& v, std::int64_t min, std::int64_t max, std::string_view kind_name) {
    if (v.kind() == json::Kind::U64 && v.as_u64() <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(v.as_u64());
    }
    if (v.kind() == json::Kind::I64 && v.as_i64() >= min) return v.as_i64();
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

namespace {

// The element as the route through the JSON value would take it (the same
// number, held as the same kind); false where that route would refuse it.
template <class T>
bool take_number(const json::Number& n, T& out) {
    if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<T>(n.to_double());
        return true;
    } else if constexpr (std::is_unsigned_v<T>) {
        if (n.kind != json::Kind::U64 || n.u > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(n.u);
        return true;
    } else {
        if (n.kind == json::Kind::U64) {
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(n.u);
            return true;
        }
        if (n.kind != json::Kind::I64 || n.i < std::numeric_limits<T>::min()) return false;
        out = static_cast<T>(n.i);
        return true;
    }
}

template <class T>
bool read_numbers(std::string_view text, std::vector<T>& out) {
    if (text.empty() || text.front() != '[') return false;
    // A list of numbers has one comma fewer than elements.
    out.clear();
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    json::Reader reader(text, false);
    reader.enter();
    for (bool first = true; reader.next_element(first); first = false) {
        const int c = reader.peek();
        if (c != '-' && (c < '0' || c > '9')) return false;
        T element;
        if (!take_number(reader.number(), element)) return false;
        out.push_back(element);
    }
    reader.leave();
    return true;
}

}  // namespace

bool read_straight(std::string_view text, std::vector<std::uint8_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::uint16_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::uint32_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<unsigned long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<unsigned long long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int8_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int16_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<std::int32_t>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<long long>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<float>& out) { return read_numbers(text, out); }
bool read_straight(std::string_view text, std::vector<double>& out) { return read_numbers(text, out); }

bool read_straight(std::string_view text, std::string& out) {
    if (text.empty() || text.front() != '"') return false;
    json::Reader reader(text, true);
    reader.string_into(out);
    return true;
}

json::Value parse_member(std::string_view text) { return json::parse(text); }

}  // namespace detail

}  // namespace orvik::dispatch
