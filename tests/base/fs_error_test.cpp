/*
 * Checks the wording of system errors and the form of new UUIDs. An errno value and an error_code
 * must lead to the same text, whichever standard category the code came with.
 */
#include "base/fs_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/uuid.h"

namespace orvik {
namespace {

TEST(OsErrorText, IsTheSystemMessageWithTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), std::string(std::strerror(EACCES)) + " (os error 13)");
    // Only the ending is compared, as the C library chooses its own words for a number it doesn't
    // know.
    EXPECT_TRUE(os_error_text(987654).ends_with(" (os error 987654)")) << os_error_text(987654);
}

TEST(OsErrorText, ErrorCodesOfTheSystemGiveTheSameText) {
    EXPECT_EQ(error_text(std::error_code(ENOSPC, std::system_category())), os_error_text(ENOSPC));
    EXPECT_EQ(error_text(std::error_code(ENOSPC, std::generic_category())), os_error_text(ENOSPC));
    EXPECT_EQ(error_text(std::make_error_code(std::errc::permission_denied)), os_error_text(EACCES));
    EXPECT_EQ(error_text(write_zero_error()), "failed to write whole buffer");

    std::error_code from_filesystem;
    (void)std::filesystem::file_size("/nonexistent/orvik/file", from_filesystem);
    EXPECT_EQ(error_text(from_filesystem), os_error_text(ENOENT));
}

TEST(Uuid, IsRandomVersion4InLowerCaseHyphenatedForm) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    std::set<char> variant_digits;
    for (int i = 0; i < 2000; ++i) {
        const std::string uuid = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        // Index 19 is the first digit of the fourth group (8+1+4+1+4+1), which carries the
        // variant. Over 2000 draws, missing one of its four values by chance is practically
        // impossible.
        variant_digits.insert(uuid[19]);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(variant_digits.size(), 4u);  // all four variant values occur
}

}  // namespace
}  // namespace orvik
