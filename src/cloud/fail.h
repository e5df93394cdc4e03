#pragma once
// How the bodies of the cloud and collaboration commands give up: a
// BodyError with a code for the front end and the sentence to show.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "records/error_body.h"

namespace orvik::cloud {

[[noreturn]] inline void fail(std::string_view code, std::string_view message) {
    throw BodyError(std::string(code), std::string(message));
}

// The library's folder; a library that cannot be found is an "error" body.
inline std::filesystem::path library_root_or_fail() {
    try {
        return library_root();
    } catch (const Error& e) {
        fail("error", e.what());
    }
}

}  // namespace orvik::cloud

namespace orvik::collab {
using cloud::fail;
}  // namespace orvik::collab
