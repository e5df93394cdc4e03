#include "commands/speech/resources.h"

#include <fstream>

#include <gtest/gtest.h>

#include "commands/tts/fast_engine.h"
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

    fs::create_directories(app / "resources" / "dlls");
    std::ofstream(app / "resources" / "dlls" / "libmorvane_lame.so") << "x";
    EXPECT_EQ(find_library_file("libmorvane_lame.so", roots), app / "resources" / "dlls" / "libmorvane_lame.so");
    EXPECT_EQ(find_library_file("libmorvane_vits.so", roots), std::nullopt);
    // Any entry of the library's name counts as present, a folder too: the
    // first candidate's wins (and fails to load, with the loader's text).
    fs::create_directories(app / library_file_name("morvane_lame"));
    EXPECT_EQ(find_library_file("libmorvane_lame.so", roots), app / "libmorvane_lame.so");
}

// The searches the program runs for the fast voices' folder and for an
// engine library: the first candidate that holds an entry of the name, a
// file or a folder, wins.
TEST(FindResources, AnyEntryOfTheNameIsPresentAndTheFirstCandidateWins) {
    testing::TempDir dir;
    const fs::path app = dir.path() / "app", resources = app / "resources", dev = dir.path() / "dev";
    // The fast folders in candidate order: none, two, one.
    const fs::path two = resources / "resources" / "fast", one = dev / "resources" / "fast";
    fs::create_directories(two / "cmudict.dict");  // a folder counts
    fs::create_directories(one);
    std::ofstream(one / "cmudict.dict") << "x";
    // The library folders in candidate order: the executable folder (none),
    // `resources` (one: only a library of another platform's name), then
    // `resources/dlls` (two: a folder of the library's name).
    std::ofstream(resources / "libmorvane_vits.dll") << "x";
    fs::create_directories(resources / "dlls" / library_file_name("morvane_vits"));
    const ResourceRoots roots{app, resources, dev};

    EXPECT_EQ(find_fast_voices_dir(roots), two);
    EXPECT_EQ(find_fast_voices_dir(ResourceRoots{app, resources / "none", std::nullopt}), std::nullopt);
    EXPECT_EQ(find_library_file(library_file_name("morvane_vits"), roots), resources / "dlls" / "libmorvane_vits.so");
    EXPECT_EQ(
        find_library_file(library_file_name("morvane_vits"), ResourceRoots{resources, std::nullopt, std::nullopt}),
        std::nullopt);
}

TEST(ResourceRoots, CurrentIsBesideTheExecutable) {
    const ResourceRoots roots = ResourceRoots::current();
    ASSERT_TRUE(roots.executable_folder);
    EXPECT_EQ(roots.resource_folder, *roots.executable_folder / "resources");
    EXPECT_EQ(roots.development_folder, fs::path(ORVIK_BINARY_DIR));
}

}  // namespace
}  // namespace orvik::speech
