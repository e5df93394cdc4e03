#include "support/real_disk.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/atomic_file.h"

namespace fs = std::filesystem;
using orvik::testing::RealDiskSpec;
using orvik::testing::RealFileSystem;

namespace {

std::string read_back(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RealDiskSmokeTest : public ::testing::TestWithParam<RealDiskSpec> {};

// A file written the program's way (a temporary renamed over the old one) is
// on the disk itself: it reads back after the disk was mounted again.
TEST_P(RealDiskSmokeTest, WrittenFileReadsBackAfterRemount) {
    ORVIK_REAL_DISK_OR_SKIP(disk, (GetParam()));
    const fs::path file = disk->root() / "Book" / "scene.md";
    fs::create_directory(file.parent_path());
    orvik::write_file_atomic(file, "first words\n");
    orvik::write_file_atomic(file, "second words\n");
    ASSERT_TRUE(disk->remount());
    EXPECT_EQ(read_back(file), "second words\n");
    EXPECT_GT(disk->free_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Disks, RealDiskSmokeTest,
                         ::testing::Values(RealDiskSpec{.file_system = RealFileSystem::ExFat},
                                           RealDiskSpec{.file_system = RealFileSystem::Ntfs,
                                                        .mount_options = {"windows_names"}}),
                         [](const auto& info) { return std::string(orvik::testing::name_of(info.param.file_system)); });

}  // namespace
