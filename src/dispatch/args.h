#pragma once
// Taking a command's arguments from its invoke request, one descriptor per
// parameter, in parameter order:
//
//   app_handle()            the application handle (never fails)
//   managed<S>()            the managed state S (key `state`)
//   arg<T>("key")           the payload member "key", read as T
//   arg<std::string>("kind").one_of(kCoverProjectKinds)
//                           the same, and the reference lists the closed set
//                           of texts that the body accepts (base/text_choices.h)
//   raw_request({{"x-rate", Required, "…"}})
//                           the raw body and the request headers that the
//                           body reads, handed to it unread; the body can
//                           read only the headers declared here
//
// Payload kinds: std::string (text), bool, unsigned and signed integers,
// float and double (numbers), std::vector<std::uint8_t> (bytes: integers
// 0..255),
// json::Value (any JSON value, null included), a record (read by its
// reader), std::vector<X>, std::map<std::string, X> and std::optional<X>
// (none when the member is absent or null).
//
// Every failure is an ArgError whose text is the shell's invalid-arguments
// text naming the key and the command.
//
// Arguments kept as text (Payload::json_text) are read from the text of
// their member: lists of numbers and texts straight into their type, every
// other kind (and any list holding what the straight route does not take)
// through the member's JSON value, so the texts of refusals are the same on
// both routes.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dispatch/app_handle.h"
#include "dispatch/invoke.h"
#include "dispatch/kind_name.h"
#include "json/value.h"
#include "records/record.h"
#include "records/take_values.h"

namespace orvik::dispatch {

// An argument that could not be taken; the call is rejected with its text
// as a JSON string, whatever the command's error form.
class ArgError : public Error {
public:
    using Error::Error;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// What a descriptor takes its argument from. The request is the call's own;
// raw_request() moves its body out.
struct CallContext {
    app::App& app;
    InvokeRequest& request;
};

// ---- reading one payload member -------------------------------------------

// Reads a member's JSON value as T; throws json::ParseError with the reason.
template <class T>
struct ArgReader;

namespace detail {
std::string read_string(const json::Value& v);
bool read_bool(const json::Value& v);
std::uint64_t read_unsigned(const json::Value& v, std::uint64_t max, std::string_view kind_name);
std::int64_t read_signed(const json::Value& v, std::int64_t min, std::int64_t max, std::string_view kind_name);
double read_number(const json::Value& v, std::string_view kind_name);
void expect_array(const json::Value& v);
void expect_map(const json::Value& v);

// The straight route from a member's text (checked JSON) into a list or a
// text: false, with `out` unspecified, when the text holds anything else
// than elements of the list's kind that fit (or is no text), so that the
// route through the JSON value decides.
bool read_straight(std::string_view text, std::vector<std::uint8_t>& out);
bool read_straight(std::string_view text, std::vector<std::uint16_t>& out);
bool read_straight(std::string_view text, std::vector<std::uint32_t>& out);
bool read_straight(std::string_view text, std::vector<unsigned long>& out);
bool read_straight(std::string_view text, std::vector<unsigned long long>& out);
bool read_straight(std::string_view text, std::vector<std::int8_t>& out);
bool read_straight(std::string_view text, std::vector<std::int16_t>& out);
bool read_straight(std::string_view text, std::vector<std::int32_t>& out);
bool read_straight(std::string_view text, std::vector<long>& out);
bool read_straight(std::string_view text, std::vector<long long>& out);
bool read_straight(std::string_view text, std::vector<float>& out);
bool read_straight(std::string_view text, std::vector<double>& out);
bool read_straight(std::string_view text, std::string& out);

template <class T>
concept ReadStraight = requires(std::string_view text, T& out) { detail::read_straight(text, out); };

// A member's text (checked JSON) read into its JSON value.
json::Value parse_member(std::string_view text);
}  // namespace detail

template <>
struct ArgReader<std::string> {
    static std::string read(const json::Value& v) { return detail::read_string(v); }
};
template <>
struct ArgReader<bool> {
    static bool read(const json::Value& v) { return detail::read_bool(v); }
};
template <std::unsigned_integral T>
    requires(!std::is_same_v<T, bool>)
struct ArgReader<T> {
    static T read(const json::Value& v) {
        return static_cast<T>(detail::read_unsigned(v, std::numeric_limits<T>::max(), integer_kind_name<T>()));
    }
};
template <std::signed_integral T>
struct ArgReader<T> {
    static T read(const json::Value& v) {
        return static_cast<T>(detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                                  integer_kind_name<T>()));
    }
};
template <>
struct ArgReader<float> {
    static float read(const json::Value& v) { return static_cast<float>(detail::read_number(v, "f32")); }
};
template <>
struct ArgReader<double> {
    static double read(const json::Value& v) { return detail::read_number(v, "f64"); }
};
template <>
struct ArgReader<json::Value> {
    static json::Value read(const json::Value& v) { return v; }
};
template <detail::Record R>
struct ArgReader<R> {
    static R read(const json::Value& v) { return rec::from_value<R>(v); }
};
template <class T>
struct ArgReader<std::optional<T>> {
    static std::optional<T> read(const json::Value& v) {
        if (v.is_null()) return std::nullopt;
        return ArgReader<T>::read(v);
    }
};
template <class T>
struct ArgReader<std::vector<T>> {
    static std::vector<T> read(const json::Value& v) {
        detail::expect_array(v);
        std::vector<T> out;
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) out.push_back(ArgReader<T>::read(e));
        return out;
    }
};
template <class T>
struct ArgReader<std::map<std::string, T>> {
    static std::map<std::string, T> read(const json::Value& v) {
        detail::expect_map(v);
        std::map<std::string, T> out;
        for (const auto& [k, e] : v.as_object()) out.emplace(k, ArgReader<T>::read(e));
        return out;
    }
};

// A member's JSON value as T.
template <class T>
T read_member_value(json::Value value) {
    if constexpr (detail::is_optional<T>::value) {
        if (value.is_null()) return std::nullopt;
        return read_member_value<typename T::value_type>(std::move(value));
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return value;
    } else if constexpr (detail::Record<T>) {
        // Dropped right after: its documents move into the record.
        const rec::TakeValues taking(value);
        return ArgReader<T>::read(value);
    } else {
        return ArgReader<T>::read(value);
    }
}

// Reads a member kept as text (PayloadMember::text) as T.
template <class T>
T read_member_text(std::string_view text) {
    if constexpr (detail::is_optional<T>::value) {
        // The text is checked JSON: null is the only value to begin with n.
        if (text.starts_with('n')) return std::nullopt;
        return read_member_text<typename T::value_type>(text);
    } else {
        if constexpr (detail::ReadStraight<T>) {
            T out;
            if (detail::read_straight(text, out)) return out;
        }
        return read_member_value<T>(detail::parse_member(text));
    }
}

// ---- descriptors ------------------------------------------------------------

// Where a descriptor takes its argument from: only payload members and the
// raw body are given by the caller.
enum class ArgSource : std::uint8_t { App, State, Payload, Raw };

// One request header of a raw-body command, as its row declares it.
struct RequestHeader {
    enum Need : std::uint8_t { Required, Optional };
    std::string_view name;  // lower case: "x-rate"
    Need need = Required;
    std::string_view meaning;
};

// One descriptor as the command reference shows it: the payload member's
// key and kind ("folderName", "text"), or the application handle, a managed
// state (its name) or the raw body.
struct ArgInfo {
    ArgInfo(std::string key_text, std::string kind_text, ArgSource from)
        : key(std::move(key_text)), kind(std::move(kind_text)), source(from) {}

    std::string key;
    std::string kind;
    ArgSource source = ArgSource::Payload;
    // The texts the body accepts, when they are a closed set.
    std::vector<std::string_view> choices;
    // The request headers that a raw body's command reads.
    std::vector<RequestHeader> headers;
    // The records its kind names.
    std::vector<rec::RecordInfoOf> records;
};

struct AppArg {
    using type = app::App&;
    static constexpr ArgSource source = ArgSource::App;
    ArgInfo info() const { return {"app", "application handle", source}; }
    app::App& take(CallContext& c) const { return c.app; }
};

// The state's absence cannot occur once start-up has registered the five.
[[noreturn]] void throw_state_not_managed(std::string_view command);

template <class S>
struct StateArg {
    using type = S&;
    static constexpr ArgSource source = ArgSource::State;
    ArgInfo info() const { return {"state", std::string(S::state_name), source}; }
    S& take(CallContext& c) const {
        S* s = static_cast<S*>(find_managed_state(c.app, typeid(S)));
        if (!s) throw_state_not_managed(c.request.command);
        return *s;
    }
};

// Throw the ArgError of a missing member, of a raw payload, or of a member
// that its reader refused.
[[noreturn]] void throw_missing(const CallContext& c, std::string_view key);
[[noreturn]] void throw_bytes_payload(const CallContext& c, std::string_view key);
[[noreturn]] void throw_invalid(const CallContext& c, std::string_view key, std::string_view reason);

template <class T>
struct PayloadArg {
    using type = T;
    static constexpr ArgSource source = ArgSource::Payload;
    std::string_view name;
    std::span<const std::string_view> choices;

    // The same member, of which the body accepts only these texts. The body
    // still checks them itself, with its own refusal: the set is declared
    // once (beside that check) so that the reference lists what it accepts.
    PayloadArg one_of(std::span<const std::string_view> texts) const
        requires(std::is_same_v<std::remove_cvref_t<T>, std::string>)
    {
        PayloadArg described = *this;
        described.choices = texts;
        return described;
    }
    // The member's kind (kind_name.h): "text", "list of u8", "SceneFile" …
    ArgInfo info() const {
        ArgInfo described{std::string(name), kind_name<T>(), source};
        described.choices.assign(choices.begin(), choices.end());
        rec::add_named_records<T>(described.records);
        return described;
    }
    T take(CallContext& c) const {
        const Payload& payload = c.request.payload;
        if (payload.is_raw()) throw_bytes_payload(c, name);
        const std::optional<PayloadMember> member = payload.member(name);
        if (!member) {
            if constexpr (detail::is_optional<T>::value) {
                return std::nullopt;
            } else {
                throw_missing(c, name);
            }
        }
        try {
            if (member->value != nullptr) return ArgReader<T>::read(*member->value);
            if (std::optional<json::Value> read = c.request.payload.take_read_member(name)) {
                return read_member_value<T>(std::move(*read));
            }
            return read_member_text<T>(member->text);
        } catch (const Error& e) {
            throw_invalid(c, name, e.what());
        }
    }
};

// The request's body (raw bytes or JSON) and the headers that the row
// declares, for the body to read.
class RawRequest {
public:
    RawRequest(Payload body, Headers headers, std::span<const RequestHeader> declared)
        : payload(std::move(body)), headers_(std::move(headers)), declared_(declared) {}

    Payload payload;

    // The value of a declared header, as bytes or as text (Headers); none
    // when absent. Throws std::logic_error for a header that the row does
    // not declare: the reference would not name it.
    std::optional<std::string_view> header_bytes(std::string_view name) const;
    std::optional<std::string_view> header_text(std::string_view name) const;

private:
    const Headers& declared(std::string_view name) const;

    Headers headers_;
    std::span<const RequestHeader> declared_;
};

struct RawArg {
    using type = RawRequest;
    static constexpr ArgSource source = ArgSource::Raw;
    std::vector<RequestHeader> headers;
    ArgInfo info() const {
        ArgInfo described{"raw body", "raw body", source};
        described.headers = headers;
        return described;
    }
    RawRequest take(CallContext& c) const {
        return RawRequest(std::move(c.request.payload), c.request.headers, headers);
    }
};

inline AppArg app_handle() { return {}; }
template <class S>
StateArg<S> managed() {
    return {};
}
template <class T>
PayloadArg<T> arg(std::string_view key) {
    return PayloadArg<T>{key, {}};
}
// The raw body and the request headers that the body reads.
inline RawArg raw_request(std::initializer_list<RequestHeader> headers = {}) { return RawArg{headers}; }

}  // namespace orvik::dispatch
