/*
 * Turns error numbers and error codes into the text a user reads, and makes two error codes of its
 * own for failures that need their own wording. error_text sends system errors to os_error_text
 * and lets any other category word itself. Both private categories are function-local statics,
 * because an error code only points at its category.
 */
#include "base/fs_error.h"

#include <cstring>

#include <fmt/format.h>

namespace orvik {

namespace {

// strerror_r comes in two flavours; both are handled without caring which
// one the C library declares.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
    // This flavour returns a status and writes the text into the buffer; null sends the caller to
    // its fallback text.
    return result == 0 ? buffer : nullptr;
}
// This flavour returns the text itself, which need not lie in the buffer passed in.
[[maybe_unused]] const char* strerror_result(const char* result, const char*) { return result; }

class IoCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "io"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

class UnsupportedMoveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "unsupported move"; }
    std::string message(int errnum) const override {
        return "This disk's file system doesn't support this step (moving a folder or file into place without "
               "replacing anything): " +
               os_error_text(errnum);
    }
};

}  // namespace

std::string os_error_text(int errnum) {
    char buffer[256] = {};
    // The return type of strerror_r picks the overload at compile time, so the other one stays
    // unused.
    const char* message = strerror_result(strerror_r(errnum, buffer, sizeof buffer), buffer);
    if (message == nullptr || *message == '\0') {
        return fmt::format("Unknown error {} (os error {})", errnum, errnum);
    }
    return fmt::format("{} (os error {})", message, errnum);
}

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

std::error_code unsupported_move_error(int errnum) {
    static const UnsupportedMoveCategory category;
    return {errnum, category};
}

std::error_code write_zero_error() {
    static const IoCategory category;
    // The value must not be 0, or the code would test as no error; the message ignores it.
    return {1, category};
}

}  // namespace orvik
