#pragma once
// The one exception type for failures that reach the user: its text is the
// message shown (or returned as the command's rejection) unchanged. A command
// that answers an ErrorBody gives a plain Error the code "error"; a failure
// that needs another code is a BodyError (records/error_body.h), which
// carries its whole body. The command boundary makes that choice, once, so a
// step throws where it fails and never converts an error on its way out.
#include <stdexcept>
#include <string>

namespace orvik {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
};

}  // namespace orvik
