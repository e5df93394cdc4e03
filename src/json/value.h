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
//
// A value holds its string, array or object in place (no allocation of its
// own beyond the text or the elements). So moving a value moves them too: a
// reference or pointer to a value's std::string, Array or Object, or a
// string_view into a short string's text, does not survive a move of the
// value (std::move, a vector of values growing, an insertion into or erase
// from the object that holds it). The elements and members themselves stay
// where they are when their container is moved.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orvik::json {

class Value;
class Reader;
using Array = std::vector<Value>;

// The members of an object: one flat vector of (key, value) pairs sorted by
// the key's bytes, with the interface of a std::map of text to Value
// (find, emplace, insert_or_assign, operator[], erase, ordered iteration).
// Unlike a map, inserting or erasing a member moves the members after it:
// references and iterators into the object do not survive a change of its
// keys. Keys reached through an iterator must not be changed.
class Object {
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using size_type = std::size_t;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using reverse_iterator = std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

    Object() noexcept = default;
    // As a map's: of repeated keys, the first is kept.
    Object(std::initializer_list<value_type> members);

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    reverse_iterator rbegin() noexcept;
    reverse_iterator rend() noexcept;
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;

    bool empty() const noexcept;
    size_type size() const noexcept;
    void clear() noexcept;
    void reserve(size_type n);
    void swap(Object& other) noexcept;

    iterator lower_bound(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    size_type count(std::string_view key) const;
    bool contains(std::string_view key) const;
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;
    Value& operator[](std::string_view key);

    // Inserts when the key is absent; otherwise leaves the member as it is.
    template <class K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args);
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        return emplace(std::forward<K>(key), std::forward<Args>(args)...);
    }
    template <class K, class... Args>
    iterator emplace_hint(const_iterator hint, K&& key, Args&&... args);
    std::pair<iterator, bool> insert(value_type member);
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

    size_type erase(std::string_view key);
    // As a map's extract: the member taken out (empty when absent).
    struct node_type;
    node_type extract(std::string_view key);
    iterator erase(const_iterator position);
    iterator erase(const_iterator first, const_iterator last);

    friend bool operator==(const Object& a, const Object& b);
    friend bool operator!=(const Object& a, const Object& b) { return !(a == b); }

private:
    friend class Reader;
    // The members as a reader collected them, moved from [first, last):
    // sorted here, and of repeated keys the last kept.
    Object(value_type* first, value_type* last);
    std::vector<value_type> members_;
};

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
public:
    Value() noexcept : kind_(Kind::Null) { u_ = 0; }
    Value(std::nullptr_t) noexcept : kind_(Kind::Null) { u_ = 0; }
    Value(bool b) noexcept : kind_(Kind::Bool) { u_ = 0; b_ = b; }
    // Signed integers: a value that is not negative is held as u64.
    Value(int v) noexcept { set_signed(v); }
    Value(long v) noexcept { set_signed(v); }
    Value(long long v) noexcept { set_signed(v); }
    Value(unsigned v) noexcept : kind_(Kind::U64) { u_ = v; }
    Value(unsigned long v) noexcept : kind_(Kind::U64) { u_ = v; }
    Value(unsigned long long v) noexcept : kind_(Kind::U64) { u_ = v; }
    Value(double d) noexcept : kind_(Kind::F64) { d_ = d; }
    Value(const char* s) : kind_(Kind::String) { new (&s_) std::string(s); }
    Value(std::string_view s) : kind_(Kind::String) { new (&s_) std::string(s); }
    Value(std::string s) noexcept : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
    Value(Array a) noexcept : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }
    Value(Object o) noexcept;

    Value(const Value& other);
    Value(Value&& other) noexcept : kind_(other.kind_) { take(other); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() {
        if (kind_ >= Kind::String) release();
    }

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
    bool as_bool() const noexcept { return b_; }
    std::uint64_t as_u64() const noexcept { return u_; }
    std::int64_t as_i64() const noexcept { return i_; }
    double as_f64() const noexcept { return d_; }
    // Any number as a double (integers converted).
    double to_double() const noexcept;
    const std::string& as_string() const noexcept { return s_; }
    std::string& as_string() noexcept { return s_; }
    const Array& as_array() const noexcept { return a_; }
    Array& as_array() noexcept { return a_; }
    const Object& as_object() const noexcept { return o_; }
    Object& as_object() noexcept { return o_; }

    // Object helpers: find returns nullptr when the key is absent or this is
    // not an object. operator[] turns a null value into an empty object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    Value& operator[](std::string_view key);

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

private:
    friend class Reader;
    void set_signed(long long v) noexcept {
        if (v < 0) {
            kind_ = Kind::I64;
            i_ = v;
        } else {
            kind_ = Kind::U64;
            u_ = static_cast<std::uint64_t>(v);
        }
    }
    // Moves the other value's contents into this one (whose kind_ is already
    // the other's and whose storage holds nothing) and leaves the other null.
    void take(Value& other) noexcept;
    void release() noexcept;
    void destroy_container() noexcept;
    void copy_from(const Value& other);
    void copy_containers(const Value& other);

    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double d_;
        std::string s_;
        Array a_;
        Object o_;
    };
    Kind kind_;
};

// ---- Object members that need the whole Value -----------------------------
// Even the ones that only pass on to the vector are defined here, not in the
// class: the vector's members are constexpr, and clang instantiates a
// constexpr function where it is named, which needs the pair (and so Value)
// complete.

inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline Object::const_iterator Object::cbegin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::cend() const noexcept { return members_.end(); }
inline Object::reverse_iterator Object::rbegin() noexcept { return members_.rbegin(); }
inline Object::reverse_iterator Object::rend() noexcept { return members_.rend(); }
inline Object::const_reverse_iterator Object::rbegin() const noexcept { return members_.rbegin(); }
inline Object::const_reverse_iterator Object::rend() const noexcept { return members_.rend(); }
inline Object::iterator Object::erase(const_iterator position) { return members_.erase(position); }
inline Object::iterator Object::erase(const_iterator first, const_iterator last) { return members_.erase(first, last); }
inline Object::size_type Object::count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }

inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::size_type Object::size() const noexcept { return members_.size(); }
inline void Object::clear() noexcept { members_.clear(); }
inline void Object::reserve(size_type n) { members_.reserve(n); }
inline void Object::swap(Object& other) noexcept { members_.swap(other.members_); }

inline Object::iterator Object::lower_bound(std::string_view key) {
    return std::lower_bound(members_.begin(), members_.end(), key,
                            [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
}

inline Object::const_iterator Object::lower_bound(std::string_view key) const {
    return std::lower_bound(members_.begin(), members_.end(), key,
                            [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
}

inline Object::iterator Object::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

inline Object::const_iterator Object::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

inline Value& Object::at(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) throw std::out_of_range("json::Object::at");
    return it->second;
}

inline const Value& Object::at(std::string_view key) const {
    auto it = find(key);
    if (it == members_.end()) throw std::out_of_range("json::Object::at");
    return it->second;
}

inline Value& Object::operator[](std::string_view key) {
    auto it = lower_bound(key);
    if (it != members_.end() && it->first == key) return it->second;
    return members_.emplace(it, std::string(key), Value())->second;
}

template <class K, class... Args>
std::pair<Object::iterator, bool> Object::emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    // Members often come in order: then the new one goes at the end.
    if (members_.empty() || std::string_view(members_.back().first) < k) {
        members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {members_.end() - 1, true};
    }
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k) return {it, false};
    it = members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
}

template <class K, class... Args>
Object::iterator Object::emplace_hint(const_iterator, K&& key, Args&&... args) {
    return emplace(std::forward<K>(key), std::forward<Args>(args)...).first;
}

inline std::pair<Object::iterator, bool> Object::insert(value_type member) {
    return emplace(std::move(member.first), std::move(member.second));
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
    const std::string_view k(key);
    if (members_.empty() || std::string_view(members_.back().first) < k) {
        members_.emplace_back(std::forward<K>(key), std::forward<V>(value));
        return {members_.end() - 1, true};
    }
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k) {
        it->second = std::forward<V>(value);
        return {it, false};
    }
    it = members_.emplace(it, std::forward<K>(key), std::forward<V>(value));
    return {it, true};
}

struct Object::node_type {
    bool empty() const noexcept { return !has_member; }
    explicit operator bool() const noexcept { return has_member; }
    std::string& key() noexcept { return member.first; }
    Value& mapped() noexcept { return member.second; }
    value_type member;
    bool has_member = false;
};

inline Object::node_type Object::extract(std::string_view key) {
    node_type node;
    auto it = find(key);
    if (it == members_.end()) return node;
    node.member = std::move(*it);
    node.has_member = true;
    members_.erase(it);
    return node;
}

inline Object::size_type Object::erase(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) return 0;
    members_.erase(it);
    return 1;
}

inline Value::Value(Object o) noexcept : kind_(Kind::Object) { new (&o_) Object(std::move(o)); }

inline void Value::take(Value& other) noexcept {
    switch (kind_) {
        case Kind::String:
            new (&s_) std::string(std::move(other.s_));
            other.s_.~basic_string();
            break;
        case Kind::Array:
            new (&a_) Array(std::move(other.a_));
            other.a_.~Array();
            break;
        case Kind::Object:
            new (&o_) Object(std::move(other.o_));
            other.o_.~Object();
            break;
        default: u_ = other.u_; break;
    }
    other.kind_ = Kind::Null;
    other.u_ = 0;
}

}  // namespace orvik::json
