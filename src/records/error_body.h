#pragma once
// The error of the cloud, collaboration and exchange commands: a stable code
// for the front end's logic, the sentence to show, and the service's detail.
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace orvik::records {

struct ErrorBody {
    std::string code;     // short snake_case word: "error", "offline", "signed_out", "busy", …
    std::string message;  // the text shown to the user
    json::Value extra;    // the service's error reply, or null
};

// The rejection value: an object whose keys come out sorted (code, extra,
// message), all three always present.
json::Value write_error_body(const ErrorBody& body);

}  // namespace orvik::records

namespace orvik {

// A failure with its own code (and the service's detail), thrown by the
// steps of cloud, collaboration and exchange commands; the command boundary
// rejects the call with write_error_body(body()), whatever the command's
// error form. A kind of failure that always has one code derives from it
// (cloud::CryptoError is "crypto"), so no step has to convert it.
class BodyError : public Error {
public:
    explicit BodyError(records::ErrorBody body) : Error(body.message), body_(std::move(body)) {}
    BodyError(std::string code, std::string message, json::Value extra = {})
        : BodyError(records::ErrorBody{std::move(code), std::move(message), std::move(extra)}) {}
    const records::ErrorBody& body() const noexcept { return body_; }

private:
    records::ErrorBody body_;
};

}  // namespace orvik
