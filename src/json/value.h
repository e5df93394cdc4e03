#pragma once
// The JSON value: what command payloads, keys of "any JSON" kind and the
// extra-key maps of records hold.
//
// Numbers keep their kind: a non-negative integer is held as u64, a negative
// one as i64, everything else (fractions, exponents, -0, integers beyond 64
// bits) as f64. Objects hold each key once, ordered by the key's UTF-8 bytes
// (std::string's ordering compares as unsigned char). Equality tells 1 from
// 1.0. Copying, destroying, comparing and writing a value never recurses
// without bound, so a value of any depth is safe to hold.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
public:
    Value() noexcept : kind_(Kind::Null) {}
    Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
    // Signed integers: a value that is not negative is held as u64.
    Value(int v) noexcept { set_signed(v); }
    Value(long v) noexcept { set_signed(v); }
    Value(long long v) noexcept { set_signed(v); }
    Value(unsigned v) noexcept : kind_(Kind::U64) { u_.u = v; }
    Value(unsigned long v) noexcept : kind_(Kind::U64) { u_.u = v; }
    Value(unsigned long long v) noexcept : kind_(Kind::U64) { u_.u = v; }
    Value(double d) noexcept : kind_(Kind::F64) { u_.d = d; }
    Value(const char* s) : Value(std::string(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(std::string s);
    Value(Array a);
    Value(Object o);

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value array(std::initializer_list<Value> items = {});
    static Value object(std::initializer_list<std::pair<const std::string, Value>> members = {});

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_number() const noexcept { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
    bool is_integer() const noexcept { return kind_ == Kind::U64 || kind_ == Kind::I64; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }

    // Accessors; calling one for another kind is a programming error (asserted).
    bool as_bool() const noexcept { return u_.b; }
    std::uint64_t as_u64() const noexcept { return u_.u; }
    std::int64_t as_i64() const noexcept { return u_.i; }
    double as_f64() const noexcept { return u_.d; }
    // Any number as a double (integers converted).
    double to_double() const noexcept;
    const std::string& as_string() const noexcept { return *u_.s; }
    std::string& as_string() noexcept { return *u_.s; }
    const Array& as_array() const noexcept { return *u_.a; }
    Array& as_array() noexcept { return *u_.a; }
    const Object& as_object() const noexcept { return *u_.o; }
    Object& as_object() noexcept { return *u_.o; }

    // Object helpers: find returns nullptr when the key is absent or this is
    // not an object. operator[] turns a null value into an empty object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    Value& operator[](std::string_view key);

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

private:
    void set_signed(long long v) noexcept {
        if (v < 0) { kind_ = Kind::I64; u_.i = v; } else { kind_ = Kind::U64; u_.u = static_cast<std::uint64_t>(v); }
    }
    void release() noexcept;
    void destroy_container() noexcept;
    void copy_from(const Value& other);
    void copy_containers(const Value& other);

    Kind kind_;
    union {
        bool b;
        std::uint64_t u;
        std::int64_t i;
        double d;
        std::string* s;
        Array* a;
        Object* o;
    } u_{};
};

}  // namespace orvik::json
