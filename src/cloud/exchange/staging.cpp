/*
 * Makes the folder pair in the constructor and deletes the whole tree in the destructor, so the
 * object's lifetime bounds the staging folder's.
 */
#include "cloud/exchange/staging.h"

#include <string>
#include <system_error>

#include "base/uuid.h"
#include "cloud/exchange/errors.h"

namespace fs = std::filesystem;

namespace orvik::exchange {

BookStaging::BookStaging(const fs::path& library, std::string_view prefix)
    : root_(library / (std::string(prefix) + new_uuid_v4())), book_(root_ / "book") {
    remove_stale_leftovers(library, LeftoverKind{prefix, "", LeftoverKind::Type::Folder});
    std::error_code ec;
    fs::create_directories(book_ / "scenes", ec);
    if (!ec) ec = in_use_.hold(root_);
    // No destructor runs when a constructor throws, so the half-made folder goes here, with the
    // first error kept for the message.
    if (ec) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        throw io_error_body(ec);
    }
}

BookStaging::~BookStaging() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

}  // namespace orvik::exchange
