#pragma once
// The staging folder in which a book received from outside (a share file, a
// shared version) is put together before it moves into the library.
#include <filesystem>
#include <string_view>

#include "base/leftovers.h"

namespace orvik::exchange {

// <library>/<prefix><random UUID> (prefix ".joining-" or ".restoring-") with
// "book/scenes" made inside, marked in use (InUseLock) while it lives so the
// leftover sweep passes it over; removed with everything in it when dropped.
// Making it first sweeps the prefix's leftovers of killed runs. BodyError
// "error" with the system's text when it can't be made.
class BookStaging {
public:
    BookStaging(const std::filesystem::path& library, std::string_view prefix);
    ~BookStaging();
    BookStaging(const BookStaging&) = delete;
    BookStaging& operator=(const BookStaging&) = delete;
    const std::filesystem::path& book() const { return book_; }

private:
    std::filesystem::path root_;
    std::filesystem::path book_;
    InUseLock in_use_;  // released after the removal
};

}  // namespace orvik::exchange
