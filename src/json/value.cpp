/*
 * Copying, assigning, freeing and comparing JSON values, plus the building of objects whose keys
 * end up sorted and single. kind_ says which union member is alive, so the code that starts or
 * ends a member must keep the tag in step with it. A copy goes through copy_from, which hands
 * arrays and objects to copy_containers; that builds a separate tree and moves it in. Freeing goes
 * through release, which hands containers to destroy_container. Both walks, and the comparison of
 * values, keep their pending work in a heap vector instead of recursing.
 */
#include "json/value.h"

#include <algorithm>
#include <cassert>

#include "json/key_order.h"

namespace orvik::json {

Object::Object(std::initializer_list<value_type> members) {
    members_.reserve(members.size());
    for (const value_type& m : members) emplace(m.first, m.second);
}

// The source members are left moved-from, still for the caller to destroy. Input already in
// strictly ascending key order skips the sort and the removal of repeats.
Object::Object(value_type* first, value_type* last)
    : members_(std::make_move_iterator(first), std::make_move_iterator(last)) {
    auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    bool ascending = true;
    for (std::size_t i = 1; i < members_.size(); ++i) {
        if (!key_less(members_[i - 1].first, members_[i].first)) {
            ascending = false;
            break;
        }
    }
    if (ascending) return;
    // Stable, so that of repeated keys the last one read is the last of its
    // run, and the one kept.
    std::stable_sort(members_.begin(), members_.end(), by_key);
    std::size_t out = 0;
    // Closes the gaps in place, out being the next slot to keep. Keys b, a, b sort to a, b, b: a
    // stays in slot 0, the first b is skipped because its neighbour has the same key, the second b
    // moves to slot 1, and slot 2 is erased.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i + 1 < members_.size() && members_[i].first == members_[i + 1].first) continue;
        // The test avoids moving a member onto itself, which could lose its contents.
        if (out != i) members_[out] = std::move(members_[i]);
        ++out;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(out), members_.end());
}

// Walking both in step is enough because each side is sorted by key with no repeats.
bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !(x->second == y->second)) return false;
    }
    return true;
}

// Starts as a valid null because copying a container ends in a move assignment to this value,
// which releases what it holds according to kind_.
Value::Value(const Value& other) : kind_(Kind::Null) {
    u_ = 0;
    copy_from(other);
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // If the copy throws, this value is unchanged; it also lets other be a child of this one.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Take the other value first: it may be a child of this one.
        Value taken(std::move(other));
        release();
        // take() picks the member to construct by this value's kind_, so the kind must be set
        // before the call.
        kind_ = taken.kind_;
        take(taken);
    }
    return *this;
}

// Expects a target that owns nothing, since a string is constructed straight over the storage. The
// kind is set only after that succeeds, so a failed allocation leaves a null target null.
void Value::copy_from(const Value& other) {
    switch (other.kind_) {
        case Kind::String: new (&s_) std::string(other.s_); break;
        case Kind::Array:
        case Kind::Object: copy_containers(other); return;
        default: u_ = other.u_; break;
    }
    kind_ = other.kind_;
}

void Value::copy_containers(const Value& other) {
    // Copied one level at a time from a heap stack, so a deep value cannot
    // exhaust the call stack. Each container is sized before its children are
    // filled in, so the pointers to them stay valid. Built apart and moved in
    // at the end, so a failed allocation leaves nothing half made.
    Value root;
    std::vector<std::pair<const Value*, Value*>> pending{{&other, &root}};
    while (!pending.empty()) {
        auto [src, dst] = pending.back();
        pending.pop_back();
        if (src->kind_ == Kind::Array) {
            const Array& sa = src->a_;
            // Every element starts as null, which makes it a valid target for copy_from and
            // harmless to destroy if a later allocation throws.
            new (&dst->a_) Array(sa.size());
            dst->kind_ = Kind::Array;
            Array& da = dst->a_;
            for (std::size_t i = 0; i < sa.size(); ++i) {
                if (sa[i].is_array() || sa[i].is_object()) {
                    pending.emplace_back(&sa[i], &da[i]);
                } else {
                    da[i].copy_from(sa[i]);
                }
            }
        } else {
            const Object& so = src->o_;
            new (&dst->o_) Object;
            dst->kind_ = Kind::Object;
            Object& d = dst->o_;
            d.reserve(so.size());
            for (const auto& [key, child] : so) {
                // Source keys come in ascending order, so each insertion appends, and the reserve
                // above keeps earlier slots in place for the pointers in pending.
                Value& slot = d.emplace_hint(d.end(), key, Value())->second;
                if (child.is_array() || child.is_object()) {
                    pending.emplace_back(&child, &slot);
                } else {
                    slot.copy_from(child);
                }
            }
        }
    }
    *this = std::move(root);
}

// Ends as null, so a later release or the destructor finds nothing to free.
void Value::release() noexcept {
    switch (kind_) {
        case Kind::String: s_.~basic_string(); break;
        case Kind::Array:
        case Kind::Object: destroy_container(); break;
        default: break;
    }
    kind_ = Kind::Null;
    u_ = 0;
}

void Value::destroy_container() noexcept {
    // Frees nested containers bottom-up from a heap stack of open containers
    // (as deep as the value, not as wide), so a deep value cannot exhaust the
    // call stack. A container's storage is freed once none of its children
    // holds a container any more, so those children's destructors do not
    // come back here.
    struct Frame {
        Value* v;
        // The next child to look at, so a container resumes after the nested one just freed
        // instead of scanning again from the start.
        std::size_t index;
    };
    auto next_nested = [](Frame& f) -> Value* {
        if (f.v->kind_ == Kind::Array) {
            Array& a = f.v->a_;
            const std::size_t n = a.size();
            while (f.index < n) {
                Value& c = a[f.index++];
                // Relies on Array and Object being the last two kinds in the enum.
                if (c.kind_ >= Kind::Array) return &c;
            }
        } else {
            Object& o = f.v->o_;
            const std::size_t n = o.size();
            auto members = o.begin();
            while (f.index < n) {
                Value& c = members[static_cast<std::ptrdiff_t>(f.index++)].second;
                if (c.kind_ >= Kind::Array) return &c;
            }
        }
        return nullptr;
    };
    auto free_storage = [](Value* v) {
        if (v->kind_ == Kind::Array) {
            v->a_.~Array();
        } else {
            v->o_.~Object();
        }
        // A freed child is null by the time its parent's storage goes, so its destructor does
        // nothing.
        v->kind_ = Kind::Null;
        v->u_ = 0;
    };

    Frame root{this, 0};
    Value* nested = next_nested(root);
    // A container with no nested containers is freed without allocating a stack.
    if (nested == nullptr) {
        free_storage(this);
        return;
    }
    std::vector<Frame> stack;
    stack.reserve(16);
    stack.push_back(root);
    stack.push_back(Frame{nested, 0});
    // For [[1],2,[3]]: [1] is freed first, the outer array resumes at index 1, passes 2, pushes
    // and frees [3], then is freed itself.
    while (!stack.empty()) {
        Value* child = next_nested(stack.back());
        if (child != nullptr) {
            stack.push_back(Frame{child, 0});
        } else {
            Value* done = stack.back().v;
            stack.pop_back();
            free_storage(done);
        }
    }
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::object(std::initializer_list<std::pair<const std::string, Value>> members) {
    Object o;
    // Of repeated keys the last wins here, unlike Object's own initializer-list constructor: a
    // given as 1 and then 2 ends as 2.
    for (const auto& m : members) o.insert_or_assign(m.first, m.second);
    return Value(std::move(o));
}

// Integers beyond 2^53 in magnitude may be rounded; a value that is not a number gives 0.0.
double Value::to_double() const noexcept {
    switch (kind_) {
        case Kind::U64: return static_cast<double>(u_);
        case Kind::I64: return static_cast<double>(i_);
        case Kind::F64: return d_;
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    auto it = o_.find(key);
    return it == o_.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
    if (kind_ != Kind::Object) return nullptr;
    auto it = o_.find(key);
    return it == o_.end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
    if (kind_ == Kind::Null) *this = Value(Object{});
    assert(kind_ == Kind::Object);
    auto it = o_.find(key);
    // The key's text is copied only when it is absent. Inserting may move other members, so a
    // reference from an earlier call must not be used after a new key is added.
    if (it == o_.end()) it = o_.emplace(std::string(key), Value()).first;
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
                // Floating-point equality: 0.0 equals -0.0, and a value holding a NaN differs even
                // from its own copy.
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
                // Members pair up by position, as both objects keep their keys sorted; the
                // children wait on the stack while the keys are compared at once.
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
