#pragma once
// The one exception type for failures that reach the user: its text is the
// message shown (or returned as the command's rejection) unchanged.
#include <stdexcept>
#include <string>

namespace orvik {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
};

}  // namespace orvik
