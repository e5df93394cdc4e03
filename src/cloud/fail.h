#pragma once
// How the bodies of the cloud and collaboration commands give up: a
// BodyError with a code for the front end and the sentence to show.
#include <string>
#include <string_view>

#include "base/error.h"
#include "records/error_body.h"

namespace orvik::cloud {

[[noreturn]] inline void fail(std::string_view code, std::string_view message) {
    throw BodyError(std::string(code), std::string(message));
}

// Runs a step and gives its plain orvik::Error as a BodyError "error", for
// the few callers that tell the two apart (a command's own answer needs no
// such step: its boundary answers a plain Error with "error" already).
//
//     const fs::path root = as_body_error([] { return library_root(); });
template <class F>
auto as_body_error(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const BodyError&) {
        throw;
    } catch (const Error& e) {
        fail("error", e.what());
    }
}

}  // namespace orvik::cloud

namespace orvik::collab {
using cloud::fail;
}  // namespace orvik::collab
