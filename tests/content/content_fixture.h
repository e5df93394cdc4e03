#pragma once
// A temporary library for the tests of the book and library documents: one
// book "Book.orvikproj" with a manifest, a clock that stands still, helpers
// to put books into a series and to make special files, and a watchdog for
// calls that must not block.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "storage/book_fixture.h"
#include "support/manual_clock.h"
#include "support/special_files.h"

namespace orvik::testing {

// The instant the clock of every content test shows, and its written form.
inline constexpr Timestamp kNow{1'714'979'289, 500'000'000};
inline constexpr const char* kNowText = "2024-05-06T07:08:09.500+00:00";

// The folder names and record ids that every command must refuse before it
// touches a file.
inline const std::vector<std::string> kBadFolderNames = {"", ".", "..", "../Book.orvikproj", "a/b", "a\\b",
                                                         "C:", std::string("a\0b", 3)};
inline const std::vector<std::string> kBadRecordIds = {"", ".", "..", "../x", "a/b", "a\\b", "a:b",
                                                       std::string("a\0b", 3)};

inline constexpr const char* kInvalidProjectPath = "Invalid project path";

// The sorted names of a folder's entries; empty when it does not exist.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ContentTest : public TempHomeTest {
protected:
    static constexpr const char* kBook = "Book.orvikproj";

    ContentTest() : clock_(kNow), scoped_clock_(clock_) {}

    void SetUp() override { make_book(kBook, "book-1"); }

    std::filesystem::path root() const { return temp_home_.library_root(); }
    std::filesystem::path book(std::string_view name = kBook) const { return root() / std::string(name); }

    void make_book(std::string_view name, std::string_view id, std::string_view more_members = "") const {
        std::filesystem::create_directories(book(name));
        write_text(book(name) / "manifest.json", manifest_json(id, "[]", more_members));
    }

    // Makes the book a member of the series, sharing the kinds whose flags
    // are set.
    void join_series(std::string_view name, std::string_view series_id, bool characters, bool lore,
                     bool research) const {
        const auto flag = [](bool b) { return b ? "true" : "false"; };
        const std::string series = std::string(R"("series":{"seriesId":")") + std::string(series_id) +
                                   R"(","number":1,"links":{"characters":)" + flag(characters) +
                                   R"(,"lore":)" + flag(lore) + R"(,"research":)" + flag(research) + "}}";
        write_text(book(name) / "manifest.json", manifest_json(name, "[]", series));
    }

    std::filesystem::path series_folder(std::string_view series_id, std::string_view kind) const {
        return root() / "_series" / std::string(series_id) / std::string(kind);
    }

    ManualClock clock_;
    ScopedClock scoped_clock_;
};

}  // namespace orvik::testing
