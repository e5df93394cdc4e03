#include "json/value.h"

#include <cassert>

namespace orvik::json {

Value::Value(std::string s) : kind_(Kind::String) { u_.s = new std::string(std::move(s)); }
Value::Value(Array a) : kind_(Kind::Array) { u_.a = new Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::Object) { u_.o = new Object(std::move(o)); }

Value::Value(const Value& other) : kind_(Kind::Null) { copy_from(other); }

Value::Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) {
    other.kind_ = Kind::Null;
    other.u_.u = 0;
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Take the other value first: it may be a child of this one.
        Kind k = other.kind_;
        auto u = other.u_;
        other.kind_ = Kind::Null;
        other.u_.u = 0;
        release();
        kind_ = k;
        u_ = u;
    }
    return *this;
}

Value::~Value() { release(); }

void Value::copy_from(const Value& other) {
    switch (other.kind_) {
        case Kind::String: u_.s = new std::string(*other.u_.s); break;
        case Kind::Array: u_.a = new Array(*other.u_.a); break;
        case Kind::Object: u_.o = new Object(*other.u_.o); break;
        default: u_ = other.u_; break;
    }
    kind_ = other.kind_;
}

namespace {
bool is_container(const Value& v) { return v.is_array() || v.is_object(); }

// Moves the container children of `v` onto `pending`, so that destroying `v`
// afterwards only frees scalars.
void move_nested_out(Value& v, std::vector<Value>& pending) {
    if (v.is_array()) {
        for (auto& child : v.as_array()) {
            if (is_container(child)) pending.push_back(std::move(child));
        }
    } else if (v.is_object()) {
        for (auto& member : v.as_object()) {
            if (is_container(member.second)) pending.push_back(std::move(member.second));
        }
    }
}
}  // namespace

void Value::release() noexcept {
    switch (kind_) {
        case Kind::String: delete u_.s; break;
        case Kind::Array:
        case Kind::Object: {
            // Destroy nested containers one level at a time from a heap stack,
            // so a deep value cannot exhaust the call stack.
            std::vector<Value> pending;
            move_nested_out(*this, pending);
            while (!pending.empty()) {
                Value v = std::move(pending.back());
                pending.pop_back();
                move_nested_out(v, pending);
            }
            if (kind_ == Kind::Array) {
                delete u_.a;
            } else {
                delete u_.o;
            }
            break;
        }
        default: break;
    }
    kind_ = Kind::Null;
    u_.u = 0;
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::object(std::initializer_list<std::pair<const std::string, Value>> members) {
    Object o;
    for (const auto& m : members) o.insert_or_assign(m.first, m.second);
    return Value(std::move(o));
}

double Value::to_double() const noexcept {
    switch (kind_) {
        case Kind::U64: return static_cast<double>(u_.u);
        case Kind::I64: return static_cast<double>(u_.i);
        case Kind::F64: return u_.d;
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    auto it = u_.o->find(key);
    return it == u_.o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
    if (kind_ != Kind::Object) return nullptr;
    auto it = u_.o->find(key);
    return it == u_.o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
    if (kind_ == Kind::Null) *this = Value(Object{});
    assert(kind_ == Kind::Object);
    auto it = u_.o->find(key);
    if (it == u_.o->end()) it = u_.o->emplace(std::string(key), Value()).first;
    return it->second;
}

bool operator==(const Value& a, const Value& b) {
    // Compared with an explicit stack so that deep values are safe.
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case Kind::Null: break;
            case Kind::Bool:
                if (x->as_bool() != y->as_bool()) return false;
                break;
            case Kind::U64:
                if (x->as_u64() != y->as_u64()) return false;
                break;
            case Kind::I64:
                if (x->as_i64() != y->as_i64()) return false;
                break;
            case Kind::F64:
                if (!(x->as_f64() == y->as_f64())) return false;
                break;
            case Kind::String:
                if (x->as_string() != y->as_string()) return false;
                break;
            case Kind::Array: {
                const auto& xa = x->as_array();
                const auto& ya = y->as_array();
                if (xa.size() != ya.size()) return false;
                for (std::size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
                break;
            }
            case Kind::Object: {
                const auto& xo = x->as_object();
                const auto& yo = y->as_object();
                if (xo.size() != yo.size()) return false;
                for (auto xi = xo.begin(), yi = yo.begin(); xi != xo.end(); ++xi, ++yi) {
                    if (xi->first != yi->first) return false;
                    pending.emplace_back(&xi->second, &yi->second);
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace orvik::json
