/*
 * Checks where the program keeps its files and whether a path really stays inside a folder. The
 * first tests run in a temporary home and vary the environment, the user-dirs file and what is
 * already on disk, to see which folder is chosen, when it is made and which error text comes out.
 * The InsideFolder tests build a small library full of links and ask of one path after another
 * where it ends up. The last test makes sure that the temporary home puts the real HOME back.
 */
#include "base/paths.h"

#include <cerrno>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::TempHomeTest;

// Runs the call and gives back the message of the Error it throws. A call that doesn't throw
// yields "(no error)", so the comparison fails with a readable text. Exceptions of other types
// pass through.
std::string error_of(auto&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(TempHomeTest, LibraryRootIsMadeUnderDocumentsWithItsParents) {
    // Documents must be missing at first, or the test wouldn't show that parents are made too.
    ASSERT_FALSE(fs::exists(temp_home_.documents()));
    EXPECT_EQ(library_root(), temp_home_.library_root());
    EXPECT_TRUE(fs::is_directory(temp_home_.library_root()));
}

TEST_F(TempHomeTest, LibraryRootIsMadeAgainAfterDeletion) {
    const fs::path root = library_root();
    std::ofstream(root / "dictionary.json") << "[]";
    EXPECT_TRUE(fs::exists(root / "dictionary.json"));  // an existing root is left as it is
    EXPECT_EQ(library_root(), root);
    EXPECT_TRUE(fs::exists(root / "dictionary.json"));

    // The folder is looked for on disk at each call. A root remembered from the first call would
    // leave later writes without a folder.
    fs::remove_all(root);
    EXPECT_EQ(library_root(), root);
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(TempHomeTest, LibraryRootThatIsAFileIsReturnedUnchanged) {
    fs::create_directories(temp_home_.documents());
    // Something other than a folder at the root's place is neither replaced nor reported here, so
    // a returned path doesn't prove that there is a folder.
    std::ofstream(temp_home_.library_root()) << "not a folder";
    EXPECT_EQ(library_root(), temp_home_.library_root());
    EXPECT_TRUE(fs::is_regular_file(temp_home_.library_root()));
}

TEST_F(TempHomeTest, LibraryRootThatCannotBeMadeGivesTheSystemError) {
    // With a file as the parent, making the folder below it fails with ENOTDIR.
    std::ofstream(temp_home_.documents()) << "a file where the folder should be";
    EXPECT_EQ(error_of([] { library_root(); }), os_error_text(ENOTDIR));
}

// A root that is a link leading nowhere is named as such; nothing is made
// where it points.
TEST_F(TempHomeTest, LibraryRootThatIsALinkLeadingNowhereSaysSo) {
    fs::create_directories(temp_home_.documents());
    const fs::path target = temp_home_.home() / "unplugged" / "Orvik Author";
    fs::create_directory_symlink(target, temp_home_.library_root());
    EXPECT_EQ(error_of([] { library_root(); }), "The library folder \"" + temp_home_.library_root().string() +
                                                    "\" can't be reached: it is a link to \"" + target.string() +
                                                    "\": " + os_error_text(ENOENT));
    // Looks at the parent of the link's target, so that a path made only halfway would be noticed
    // as well.
    EXPECT_FALSE(fs::exists(temp_home_.home() / "unplugged"));
}

TEST_F(TempHomeTest, DocumentsComeFromUserDirsInEachForm) {
    const fs::path home = temp_home_.home();
    // A value counts when it starts with $HOME or is absolute. Quotes are optional, a backslash
    // keeps the next character as it is, and spaces around the name and the value are ignored. Of
    // two usable lines the last one wins, so "First" gives way to "Second".
    const std::pair<std::string, fs::path> cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
        {"XDG_DOCUMENTS_DIR=\"" + (home / "abs docs").string() + "\"\n", home / "abs docs"},
        {"XDG_DOCUMENTS_DIR=$HOME/Bare\n", home / "Bare"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$x\"\n", home / "My \"Docs\" $x"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_DOCUMENTS_DIR = \"$HOME/Spaced\"  \nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         home / "Spaced"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", home / "Second"},
        // Unusable lines leave the default.
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"\"\n", home / "Documents"},
        {"# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIRX=\"$HOME/Other\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"${HOME}/Braces\"\n", home / "Documents"},
        {"", home / "Documents"},
    };
    for (const auto& [content, expected] : cases) {
        temp_home_.write_user_dirs(content);
        EXPECT_EQ(documents_folder(), expected) << content;
    }
    // Read on every call: the root follows a change of the file.
    temp_home_.write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(library_root(), home / "Dokumente" / "Orvik Author");
    temp_home_.write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
    EXPECT_EQ(library_root(), home / "Papiers" / "Orvik Author");
    EXPECT_TRUE(fs::is_directory(home / "Papiers" / "Orvik Author"));
}

TEST_F(TempHomeTest, ConfigAndDataHomesDefaultUnderHome) {
    // Written while XDG_CONFIG_HOME is still set. It is found again after the unset because the
    // default folder under HOME is the same one.
    temp_home_.write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/FromDefaultConfig\"\n");
    temp_home_.environment().unset("XDG_CONFIG_HOME");
    temp_home_.environment().unset("XDG_DATA_HOME");
    EXPECT_EQ(documents_folder(), temp_home_.home() / "FromDefaultConfig");
    EXPECT_EQ(application_folder(), temp_home_.home() / ".local/share/com.pelmo.orvik-author");

    // Relative XDG values are not valid and are ignored.
    temp_home_.environment().set("XDG_CONFIG_HOME", "relative-config");
    temp_home_.environment().set("XDG_DATA_HOME", "relative-data");
    EXPECT_EQ(documents_folder(), temp_home_.home() / "FromDefaultConfig");
    EXPECT_EQ(application_folder(), temp_home_.home() / ".local/share/com.pelmo.orvik-author");

    const fs::path elsewhere = temp_home_.home() / "elsewhere";
    temp_home_.environment().set("XDG_DATA_HOME", elsewhere.string());
    EXPECT_EQ(application_folder(), elsewhere / "com.pelmo.orvik-author");
}

// Without a home there is no guess at a folder: documents_folder and window_state_path return
// nullopt, while the functions that must deliver a folder throw.
TEST_F(TempHomeTest, WithoutAHomeTheLibraryRootIsUnknown) {
    temp_home_.environment().unset("HOME");
    temp_home_.environment().unset("XDG_CONFIG_HOME");
    temp_home_.environment().unset("XDG_DATA_HOME");
    EXPECT_EQ(documents_folder(), std::nullopt);
    EXPECT_EQ(error_of([] { library_root(); }), "unknown path");
    EXPECT_EQ(error_of([] { application_folder(); }), "unknown path");
    EXPECT_EQ(error_of([] { create_application_folder(); }), "unknown path");
    EXPECT_EQ(window_state_path(), std::nullopt);

    // An empty HOME counts as none. Taken literally, it would turn the paths below it into ones
    // that start at the root of the disk.
    temp_home_.environment().set("HOME", "");
    EXPECT_EQ(error_of([] { library_root(); }), "unknown path");
}

TEST_F(TempHomeTest, ApplicationFolderWorksWithoutDocuments) {
    // XDG_DATA_HOME stays set, and that is enough for the application folder. Only the library
    // root needs HOME here.
    temp_home_.environment().unset("HOME");
    EXPECT_EQ(error_of([] { library_root(); }), "unknown path");
    EXPECT_EQ(create_application_folder(), temp_home_.application_folder());
    EXPECT_TRUE(fs::is_directory(temp_home_.application_folder()));
}

TEST_F(TempHomeTest, ApplicationFolderIsMadeOnlyOnRequestWithOwnerOnlyAccess) {
    EXPECT_EQ(application_folder(), temp_home_.application_folder());
    EXPECT_EQ(window_state_path(), temp_home_.application_folder() / "window-state.json");
    // Asking for the paths must not touch the disk, not even to make the data home above them.
    EXPECT_FALSE(fs::exists(temp_home_.data_home()));

    EXPECT_EQ(create_application_folder(), temp_home_.application_folder());
    // The data home is made on the way and must be as private as the folder inside it.
    for (const fs::path& made : {temp_home_.application_folder(), temp_home_.data_home()}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // The mask leaves out the file type bits that st_mode also holds.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // Existing folders are success and keep their contents.
    std::ofstream(temp_home_.application_folder() / "backup_settings.json") << "{}";
    EXPECT_EQ(create_application_folder(), temp_home_.application_folder());
    EXPECT_TRUE(fs::exists(temp_home_.application_folder() / "backup_settings.json"));
}

TEST_F(TempHomeTest, ApplicationFolderThatCannotBeMadeGivesTheSystemError) {
    fs::create_directories(temp_home_.data_home());
    // Here the file sits at the very name of the folder, so the error is EEXIST and not the
    // ENOTDIR of a parent that is a file.
    std::ofstream(temp_home_.application_folder()) << "file";
    EXPECT_EQ(error_of([] { create_application_folder(); }), os_error_text(EEXIST));
}

// A library with a folder inside, links that stay in it, links that lead
// out (one of them dangling) and names that do not exist yet.
class InsideFolder : public ::testing::Test {
protected:
    // Builds the library and a neighbour called "outside". Relative links are read from the folder
    // they lie in: "up" inside the book leads to the library, and "rel-round" leaves the library
    // and comes back to the book.
    void SetUp() override {
        fs::create_directories(library() / "book" / "scenes");
        fs::create_directories(dir_.path() / "outside");
        fs::create_directory_symlink(library() / "book", library() / "link-in");
        fs::create_directory_symlink(dir_.path() / "outside", library() / "link-out");
        fs::create_symlink(dir_.path() / "outside" / "gone", library() / "dangling-out");
        fs::create_symlink(library() / "book" / "gone", library() / "dangling-in");
        // Relative links, which the kernel follows beneath the folder itself,
        // and ways out of the library that lead back into it.
        fs::create_directory_symlink("book", library() / "rel-in");
        fs::create_directory_symlink("..", library() / "book" / "up");
        fs::create_directory_symlink("../outside", library() / "rel-out");
        fs::create_directory_symlink("../library/book", library() / "rel-round");
        fs::create_directory_symlink(library() / "book", dir_.path() / "outside" / "back");
        fs::create_symlink("gone", library() / "rel-dangling");
    }
    fs::path library() const { return dir_.path() / "library"; }
    testing::TempDir dir_;
};

// One row of the table. The path is joined to the library as it stands, with its dots and links
// unresolved.
struct InsideCase {
    const char* below;  // the path below the library
    bool inside;
};

// Adds the table's parameter to the folders of InsideFolder, which the plain test further down
// uses without one.
class InsideFolderCase : public InsideFolder, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(InsideFolderCase, FollowsEveryLinkAndCountsWhatCantBeResolvedAsOutside) {
    EXPECT_EQ(lies_inside_folder(library(), library() / GetParam().below), GetParam().inside) << GetParam().below;
}

// Where the path ends decides, not the way it takes: "link-out/back/scenes" leaves the library and
// still counts as inside. Links are followed before ".." is applied. In "book/up/../outside", "up"
// is the library itself, so ".." goes to its parent and "outside" is the neighbour, although the
// bare text would stay in the book. Missing names at the end are fine as long as no dots follow
// them.
INSTANTIATE_TEST_SUITE_P(
    Table, InsideFolderCase,
    ::testing::Values(InsideCase{".", true}, InsideCase{"book/scenes", true}, InsideCase{"book/new/deeper", true},
                      InsideCase{"link-in/scenes", true}, InsideCase{"link-in/new", true},
                      InsideCase{"book/../book/scenes", true}, InsideCase{"link-out", false},
                      InsideCase{"link-out/new", false}, InsideCase{"book/../../outside", false},
                      // A dangling link may be made to lead anywhere later, and a
                      // name that does not exist gives ".." no folder to go up from.
                      InsideCase{"dangling-out", false}, InsideCase{"dangling-out/below", false},
                      InsideCase{"dangling-in", false}, InsideCase{"missing/../link-out/d", false},
                      InsideCase{"missing/../book", false}, InsideCase{"missing/./x", false},
                      InsideCase{"rel-in", true}, InsideCase{"rel-in/scenes", true}, InsideCase{"book/up/book", true},
                      InsideCase{"book/up/link-out", false}, InsideCase{"rel-out", false},
                      InsideCase{"rel-out/new", false}, InsideCase{"rel-round/scenes", true},
                      InsideCase{"link-out/back/scenes", true}, InsideCase{"rel-dangling", false},
                      InsideCase{"book/up/../outside", false}));

TEST_F(InsideFolder, ALinkedFolderCountsAsItsTarget) {
    // The folder is resolved too: "link-in" stands for the book, so the book's scenes lie inside
    // it.
    EXPECT_TRUE(lies_inside_folder(library() / "link-in", library() / "book" / "scenes"));
    // A folder that can't be resolved contains nothing, not even itself.
    EXPECT_FALSE(lies_inside_folder(library() / "dangling-in", library() / "dangling-in"));
    // "library 2" begins with the text "library" but is a different folder, so comparing the paths
    // as plain strings would go wrong.
    EXPECT_FALSE(lies_inside_folder(library(), dir_.path() / "library 2"));
}

TEST(TempHome, RestoresTheEnvironment) {
    const char* before = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may no longer hold once the environment
    // changes.
    const std::string saved = before ? before : "";
    fs::path home;
    {
        testing::TempHome temp;
        home = temp.home();
        EXPECT_EQ(std::getenv("HOME"), home.string());
        EXPECT_EQ(std::getenv("XDG_DOCUMENTS_DIR"), nullptr);
        // HOME is also removed by hand, so the restoring has to cope with changes made while the
        // temporary home was in use.
        temp.environment().unset("HOME");
    }
    // The inner block has ended, so the destructor has run and the folder must be gone.
    EXPECT_FALSE(fs::exists(home));
    const char* after = std::getenv("HOME");
    EXPECT_EQ(after ? after : "", saved);
}

}  // namespace
}  // namespace orvik
