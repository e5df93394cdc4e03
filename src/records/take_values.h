#pragma once
// Reading a record out of a JSON value that is dropped right after it.

namespace orvik::json {
class Value;
}  // namespace orvik::json

namespace orvik::rec {

namespace detail {
inline thread_local bool t_take_values = false;
}  // namespace detail

// While one is open on a thread, rec::from_value moves the json::Value
// members of the record it reads out of their place in the value rather than
// copying them: for a value dropped right after the read (a command argument
// parsed for it, whose document may be megabytes). The value is left
// unspecified.
class TakeValues {
public:
    explicit TakeValues(json::Value& /*source*/) noexcept : was_(detail::t_take_values) {
        detail::t_take_values = true;
    }
    ~TakeValues() { detail::t_take_values = was_; }
    TakeValues(const TakeValues&) = delete;
    TakeValues& operator=(const TakeValues&) = delete;

private:
    bool was_;
};

}  // namespace orvik::rec
