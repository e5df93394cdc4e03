/*
 * Exercises import, reading and deletion of user font files and the manifest kept beside them,
 * each test in a temporary home. Source files are written to a separate temporary directory, so
 * whatever appears under the library's Fonts folder was put there by the calls under test.
 * Refusals are compared by their exact text. Tests that end by finding no Fonts folder also pin
 * the order of work: a refused call must fail before that folder is made.
 */
#include "commands/fonts/user_fonts.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storage/book_fixture.h"

namespace orvik::fonts {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_text;

constexpr const char* kBadName = "That font file name isn't allowed.";
constexpr const char* kBadType = "Choose a .ttf, .otf or .woff font file.";
constexpr const char* kTooLarge = "That font file is too large (over 25 MB).";

class UserFontsTest : public testing::TempHomeTest {
protected:
    // Only builds the path and creates nothing, so tests can check that the folder is absent.
    fs::path fonts() const { return temp_home_.library_root() / "Fonts"; }
    // A source file outside the library.
    std::string source(const std::string& name, std::string_view content = "font") {
        const fs::path path = sources_.path() / name;
        write_text(path, content);
        return path.string();
    }
    std::string sized_source(const std::string& name, std::uintmax_t size) {
        const fs::path path = sources_.path() / name;
        { std::ofstream(path, std::ios::binary); }
        // The block above has closed the stream, so the file exists by now, as resize_file needs.
        // Growing it fills the file with zero bytes without writing 25 MiB from here.
        fs::resize_file(path, size);
        return path.string();
    }

    testing::TempDir sources_;
};

TEST_F(UserFontsTest, ImportAcceptsTheThreeExtensionsInAnyCase) {
    for (const char* name : {"A.TTF", "b.otf", "c.Woff", "d.e.ttf"}) {
        // Each source holds its own name as content, so the read below shows that every import
        // replaced the one before. The source's extension need not match the destination's.
        import_user_font_file(source(name, name), "Dest-1_x.ttf");
        EXPECT_EQ(read_text(fonts() / "Dest-1_x.ttf"), name);
    }
}

TEST_F(UserFontsTest, ImportRefusesOtherExtensions) {
    // Only the last extension counts, and a name that is nothing but ".ttf" has none.
    for (const char* name : {"a.woff2", "a.zip", "a", ".ttf", "a.ttf.zip", "ttf"}) {
        EXPECT_EQ(error_of([&] { import_user_font_file(source(name), "x.ttf"); }), kBadType) << name;
    }
    EXPECT_FALSE(fs::exists(fonts()));
}

TEST_F(UserFontsTest, FontFileNamesAreRefusedBeforeAnythingElse) {
    for (const char* name : {"", ".hidden.ttf", "a b.ttf", "é.ttf", "a/b.ttf", "a\\b.ttf", "..", "a:b"}) {
        // A bad extension too: the name is reported first.
        EXPECT_EQ(error_of([&] { import_user_font_file("/nowhere/x.zip", name); }), kBadName) << name;
        EXPECT_EQ(error_of([&] { read_user_font_file(name); }), kBadName) << name;
        EXPECT_EQ(error_of([&] { delete_user_font_file(name); }), kBadName) << name;
    }
    EXPECT_FALSE(fs::exists(fonts()));
}

TEST_F(UserFontsTest, TheSizeLimitIncludesExactly25MiB) {
    // 25 * 1024 * 1024 = 26,214,400, so the "25 MB" of the message is counted in binary units.
    ASSERT_EQ(kMaxFontFileBytes, 26'214'400u);
    import_user_font_file(sized_source("limit.ttf", 26'214'400), "limit.ttf");
    EXPECT_EQ(fs::file_size(fonts() / "limit.ttf"), 26'214'400u);
    EXPECT_EQ(error_of([&] { import_user_font_file(sized_source("over.ttf", 26'214'401), "over.ttf"); }), kTooLarge);
    EXPECT_FALSE(fs::exists(fonts() / "over.ttf"));
}

TEST_F(UserFontsTest, ImportReadsOnlyRegularFiles) {
    const fs::path fifo = sources_.path() / "pipe.ttf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Would block for ever if it were opened for reading like a file.
    EXPECT_EQ(error_of([&] { import_user_font_file(fifo.string(), "pipe.ttf"); }), "That font file can't be read.");
    fs::create_directories(sources_.path() / "folder.otf");
    // The folder's name passes the extension check, so the failure comes from reading it.
    EXPECT_EQ(error_of([&] { import_user_font_file((sources_.path() / "folder.otf").string(), "f.otf"); }),
              os_error_text(EISDIR));
    EXPECT_EQ(error_of([&] { import_user_font_file((sources_.path() / "missing.ttf").string(), "m.ttf"); }),
              testing::no_such_file_text());
    // The explicit length, 11 + 1 + 4 = 16, keeps the NUL byte. The whole string ends in .ttf, but
    // a C call would stop at the NUL and open another file.
    EXPECT_EQ(error_of([&] { import_user_font_file(std::string("/etc/passwd\0.ttf", 16), "p.ttf"); }),
              os_error_text(EINVAL));
    // The fonts folder is made only once a source was read.
    EXPECT_FALSE(fs::exists(fonts()));
}

TEST_F(UserFontsTest, ImportFollowsLinksToRegularFiles) {
    const std::string target = source("real.ttf", "linked");
    const fs::path link = sources_.path() / "link.ttf";
    fs::create_symlink(target, link);
    import_user_font_file(link.string(), "linked.ttf");
    EXPECT_EQ(read_text(fonts() / "linked.ttf"), "linked");
}

TEST_F(UserFontsTest, ManifestIsOpaqueTextAndNullWhenMissing) {
    // Reading a missing manifest still creates the folder, but no fonts.json in it.
    EXPECT_EQ(read_user_fonts_manifest(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(fonts()));
    EXPECT_TRUE(fs::is_empty(fonts()));
    write_user_fonts_manifest("not json [");
    EXPECT_EQ(read_text(fonts() / "fonts.json"), "not json [");
    EXPECT_EQ(read_user_fonts_manifest(), "not json [");
}

TEST_F(UserFontsTest, ReadAndDeleteFontFiles) {
    // The length of 7 is passed because the leading NUL would otherwise end the string at once.
    import_user_font_file(source("a.ttf", std::string("\0\1bytes", 7)), "a.ttf");
    EXPECT_EQ(read_user_font_file("a.ttf"), std::string("\0\1bytes", 7));
    delete_user_font_file("a.ttf");
    EXPECT_FALSE(fs::exists(fonts() / "a.ttf"));
    delete_user_font_file("a.ttf");  // already gone: no failure
    EXPECT_EQ(error_of([] { read_user_font_file("a.ttf"); }), testing::no_such_file_text());
}

}  // namespace
}  // namespace orvik::fonts
