#include "commands/speech/resources.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace orvik::speech {
namespace {

namespace fs = std::filesystem;

TEST(ResourceCandidates, FollowInstallationThenDevelopmentOrder) {
    ResourceRoots roots{fs::path("/app"), fs::path("/app/resources"), fs::path("/dev")};
    EXPECT_EQ(resource_candidates("tts", roots),
              (std::vector<fs::path>{"/app/resources/tts", "/app/resources/resources/tts", "/dev/resources/tts"}));
    EXPECT_EQ(library_candidate_folders(roots),
              (std::vector<fs::path>{"/app", "/app/resources", "/app/resources/dlls", "/app/resources/resources/dlls",
                                     "/dev/resources/dlls"}));
}

TEST(ResourceCandidates, WithoutResourceFolderOnlyDevelopmentFolder) {
    ResourceRoots roots{std::nullopt, std::nullopt, fs::path("/dev")};
    EXPECT_EQ(resource_candidates("whisper", roots), (std::vector<fs::path>{"/dev/resources/whisper"}));
    EXPECT_EQ(library_candidate_folders(roots), (std::vector<fs::path>{"/dev/resources/dlls"}));
}

TEST(FindResources, FirstCompleteFolderAndFirstLibraryFileWin) {
    testing::TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app / "resources" / "tts");
    fs::create_directories(dir.path() / "dev" / "resources" / "tts");
    std::ofstream(dir.path() / "dev" / "resources" / "tts" / "model") << "x";
    ResourceRoots roots{app, app / "resources", dir.path() / "dev"};

    auto has_model = [](const fs::path& folder) { return is_file(folder / "model"); };
    EXPECT_EQ(find_resource_folder("tts", has_model, roots), dir.path() / "dev" / "resources" / "tts");
    EXPECT_EQ(find_resource_folder("fast", has_model, roots), std::nullopt);

    // A folder of the library's name is not the library.
    fs::create_directories(app / library_file_name("morvane_lame"));
    fs::create_directories(app / "resources" / "dlls");
    std::ofstream(app / "resources" / "dlls" / "libmorvane_lame.so") << "x";
    EXPECT_EQ(find_library_file("libmorvane_lame.so", roots), app / "resources" / "dlls" / "libmorvane_lame.so");
    EXPECT_EQ(find_library_file("libmorvane_vits.so", roots), std::nullopt);
}

TEST(ResourceRoots, CurrentIsBesideTheExecutable) {
    const ResourceRoots roots = ResourceRoots::current();
    ASSERT_TRUE(roots.executable_folder);
    EXPECT_EQ(roots.resource_folder, *roots.executable_folder / "resources");
    EXPECT_EQ(roots.development_folder, fs::path(ORVIK_BINARY_DIR));
}

}  // namespace
}  // namespace orvik::speech
