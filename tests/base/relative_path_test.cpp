/*
 * Checks which paths count as staying inside a folder, with "/" and "\" both separating
 * components.
 */
#include "base/relative_path.h"

#include <string>

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(RelativePathStaysInside, AcceptsPathsInsideTheFolder) {
    // Two dots count only as a whole component, so "a..b", "..." and "..y" are plain names; "1:x"
    // has no drive letter.
    for (const std::string path : {"cover.png", "images/a.png", "lore\\map.jpg", "a..b/c", "...", "x/..y",
                                   "1:x", "_:x", ".hidden"}) {
        EXPECT_TRUE(relative_path_stays_inside(path)) << path;
    }
}

TEST(RelativePathStaysInside, RefusesPathsThatLeaveOrAreRooted) {
    // "a/.." is refused though it ends at the folder itself, and "z:" though nothing follows the
    // drive.
    for (const std::string& path : {std::string(), std::string("/etc/passwd"), std::string("\\x"),
                                    std::string("C:x"), std::string("c:\\x"), std::string("z:"),
                                    std::string(".."), std::string("../b.png"), std::string("a/../../b"),
                                    std::string("a\\..\\b"), std::string("a/.."), std::string("a\0b", 3)}) {
        EXPECT_FALSE(relative_path_stays_inside(path)) << path;
    }
}

}  // namespace
}  // namespace orvik
