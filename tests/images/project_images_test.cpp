/*
 * Runs the image and cover commands against a book folder on disk and checks both the answer and
 * the files left behind. Tests call a command with kBook, then look below book() or, after
 * join_series(), below series_folder(), because a shared file is stored in the series while the
 * answer still names it as if it were in the book. Failures are compared by their text through
 * error_of. Tests of refused writes also compare tree() before and after, so a stray file or
 * folder fails them.
 */
#include "commands/images/project_images.h"

#include <regex>

#include <gtest/gtest.h>

#include "commands/paths/book_paths.h"
#include "images/picture_fixtures.h"
#include "storage/book_fixture.h"

namespace orvik::images {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_text;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The seriesId must match the folder name used in series_folder(). Research is not shared, so only
// the characters and lore folders move to the series.
constexpr const char* kSeriesMembers =
    R"("series":{"seriesId":"saga","number":1,"links":{"characters":true,"lore":true,"research":false}})";

class ProjectImagesTest : public testing::BookTest {
protected:
    // Makes the book a member of the series "saga" sharing characters and lore.
    void join_series() { write_text(book() / "manifest.json", testing::manifest_json("book-1", "[]", kSeriesMembers)); }
    fs::path series_folder(const char* kind) const { return root() / "_series" / "saga" / kind; }

    // Every entry below the library root, for "touches no file" checks.
    std::vector<std::string> tree() const {
        // Lists folders as well as files, so even an empty folder left by a refused call shows up.
        // It holds names only, not contents.
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            entries.push_back(fs::relative(entry.path(), root()).string());
        }
        // Directory iteration has no fixed order, so two lists can be compared only once sorted.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

TEST_F(ProjectImagesTest, CoverImportShrinksTheUploadAndLeavesOnlyCoverJpg) {
    // cover.jpg is seeded too but missing from the second loop, because the new cover takes that
    // name. The decode below proves that its old text was replaced.
    for (const char* old : {"cover.png", "cover.jpeg", "cover.webp", "cover.jpg"}) write_text(book() / old, "old");
    const std::string png = testing::make_png(testing::RawPicture::filled(1800, 1200, {1, 2, 3}));
    EXPECT_EQ(import_cover_bytes(kBook, "png", bytes_of(png)), "cover.jpg");
    for (const char* old : {"cover.png", "cover.jpeg", "cover.webp"}) EXPECT_FALSE(fs::exists(book() / old)) << old;
    const testing::JpegFacts facts = testing::read_jpeg(read_text(book() / "cover.jpg"));
    // 1800 × 1200 is halved on both axes, which keeps the 3:2 shape.
    EXPECT_EQ(facts.width, 900u);
    EXPECT_EQ(facts.height, 600u);
}

// The new cover is written before the old ones go: a write that fails
// (here "cover.jpg" is a folder) leaves the book with its old cover.
TEST_F(ProjectImagesTest, ACoverThatCannotBeWrittenLeavesTheOldOne) {
    write_text(book() / "cover.png", "old cover");
    // The file inside makes cover.jpg a folder that is not empty, so it cannot simply be replaced,
    // and the expected text is the system's own for EISDIR.
    write_text(book() / "cover.jpg" / "inside", "x");
    EXPECT_EQ(error_of([] { import_cover_bytes(kBook, "gif", bytes_of("GIF89a")); }), os_error_text(EISDIR));
    EXPECT_EQ(read_text(book() / "cover.png"), "old cover");
}

// Bytes that cannot be read as a picture are not rejected: they are kept unchanged, and under
// cover.jpg even though the extension given is gif.
TEST_F(ProjectImagesTest, CoverThatIsNoPictureIsStoredByteForByte) {
    const std::string gif = "GIF89a\x01\x00\x01\x00";
    EXPECT_EQ(import_cover_bytes(kBook, "gif", bytes_of(gif)), "cover.jpg");
    EXPECT_EQ(read_text(book() / "cover.jpg"), gif);
}

// A missing book gives the system's text here, unlike the writes in
// WritesIntoARenamedBookRefuseAndLeaveNoGhostBook, which answer kBookFolderMissingText.
TEST_F(ProjectImagesTest, CoverImportIntoAMissingBookFailsAndCreatesNothing) {
    EXPECT_EQ(error_of([] { import_cover_bytes("Gone.orvikproj", "jpg", bytes_of("x")); }),
              testing::no_such_file_text());
    EXPECT_FALSE(fs::exists(root() / "Gone.orvikproj"));
}

// Only the extension decides the type, in any letter case: every file holds the same four letters
// and is no picture. An extension without a type of its own here, such as gif, and a name without
// one both fall back to JPEG.
TEST_F(ProjectImagesTest, DataUrlTypeFollowsTheExtension) {
    const struct {
        const char* file;
        const char* prefix;
    } cases[] = {
        {"cover.jpg", "data:image/jpeg;base64,"},   {"lore/a.PNG", "data:image/png;base64,"},
        {"lore/b.WebP", "data:image/webp;base64,"}, {"characters/c.gif", "data:image/jpeg;base64,"},
        {"noextension", "data:image/jpeg;base64,"}, {"manuscript/d.png", "data:image/png;base64,"},
    };
    for (const auto& c : cases) {
        write_text(book() / c.file, "abcd");
        // Base64 of "abcd": the first three bytes give YWJj, and the one left over gives ZA and
        // two padding signs.
        EXPECT_EQ(read_project_image(kBook, c.file), std::string(c.prefix) + "YWJjZA==") << c.file;
    }
}

TEST_F(ProjectImagesTest, DataUrlOfAMissingFileIsTheSystemsError) {
    EXPECT_EQ(error_of([this] { read_project_image(kBook, "lore/none.png"); }), testing::no_such_file_text());
}

// The file exists only in the series folder, yet it is asked for by its path in the book.
TEST_F(ProjectImagesTest, DataUrlFindsSharedLoreInTheSeriesFolder) {
    join_series();
    // The hex escape ends at P, which is no hex digit, so the file holds four bytes.
    write_text(series_folder("lore") / "map.png", "\x89PNG");
    EXPECT_EQ(read_project_image(kBook, "lore/map.png"), "data:image/png;base64,iVBORw==");
}

// Covers parent steps at the start and in the middle, with either slash, as well as absolute paths
// and a drive letter. The refusal text, rather than a missing-file error, shows that the path is
// judged before any file is opened.
TEST_F(ProjectImagesTest, DataUrlRefusesPathsOutOfTheBook) {
    for (const char* file : {"../Other.orvikproj/cover.jpg", "/etc/passwd", "\\x", "C:cover.jpg", "lore/../../x",
                             "lore\\..\\x"}) {
        EXPECT_EQ(error_of([&] { read_project_image(kBook, file); }), "Invalid project path") << file;
    }
}

// A kind never saved reads as nullopt, not as an error. The text is stored without being parsed,
// so broken JSON comes back unchanged, and each kind has its own file.
TEST_F(ProjectImagesTest, CoverProjectsRoundTripPerKind) {
    EXPECT_EQ(read_cover_project(kBook, "ebook"), std::nullopt);
    write_cover_project(kBook, "paperback", "not { json");
    write_cover_project(kBook, "ebook", "{\"e\":1}");
    EXPECT_EQ(read_text(book() / "cover" / "paperback.kcc"), "not { json");
    EXPECT_EQ(read_cover_project(kBook, "paperback"), "not { json");
    EXPECT_EQ(read_cover_project(kBook, "ebook"), "{\"e\":1}");
}

// Kinds are case-sensitive, and the refused text is repeated as given. "../paperback" shows that a
// kind cannot be used as a path; the last check shows that a refused write does not even create
// the cover folder.
TEST_F(ProjectImagesTest, CoverProjectKindsAreExact) {
    for (const char* kind : {"Paperback", "EBOOK", "hardcover", "", "../paperback"}) {
        const std::string expected = std::string("Unknown cover project kind: ") + kind;
        EXPECT_EQ(error_of([&] { write_cover_project(kBook, kind, "{}"); }), expected);
        EXPECT_EQ(error_of([&] { read_cover_project(kBook, kind); }), expected);
    }
    EXPECT_FALSE(fs::exists(book() / "cover"));
}

// The name depends on the entry id alone, so a second snapshot overwrites the first.
TEST_F(ProjectImagesTest, LoreSnapshotReplacesTheOldOne) {
    EXPECT_EQ(write_lore_snapshot(kBook, "e1", bytes_of("one")), "lore/e1-snapshot.png");
    EXPECT_EQ(write_lore_snapshot(kBook, "e1", bytes_of("two")), "lore/e1-snapshot.png");
    EXPECT_EQ(read_text(book() / "lore" / "e1-snapshot.png"), "two");
}

// Leading dots are dropped and letters lowered before a single dot is put back, so both an empty
// extension and "..." end in a bare dot.
TEST_F(ProjectImagesTest, ImportedImagesAreNamedByANewUuidAndTheNormalisedExtension) {
    const struct {
        const char* extension;
        const char* ending;
    } cases[] = {{".JPG", ".jpg"}, {"PNG", ".png"}, {"..webp", ".webp"}, {"", "."}, {"...", "."}};
    // Version 4 layout: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& c : cases) {
        const std::string answer = import_lore_image_bytes(kBook, "e1", c.extension, bytes_of("pic"));
        // An assertion that stops the test, because the substr calls below rely on this length.
        // For ".JPG" it is 8 for "lore/e1-", 36 for the UUID and 4 for ".jpg", 48 in all.
        ASSERT_EQ(answer.size(), std::string("lore/e1-").size() + 36 + std::string(c.ending).size()) << answer;
        EXPECT_TRUE(answer.starts_with("lore/e1-")) << answer;
        EXPECT_TRUE(std::regex_match(answer.substr(8, 36), uuid)) << answer;
        EXPECT_TRUE(answer.ends_with(c.ending)) << answer;
        EXPECT_EQ(read_text(book() / answer), "pic");
    }
    // The same arguments twice must give two names, so an import never replaces an earlier one.
    EXPECT_NE(import_lore_image_bytes(kBook, "e1", "png", bytes_of("a")),
              import_lore_image_bytes(kBook, "e1", "png", bytes_of("a")));
}

TEST_F(ProjectImagesTest, SharedLoreImagesGoToTheSeriesButAnswerLore) {
    join_series();
    const std::string answer = import_lore_image_bytes(kBook, "e1", "png", bytes_of("pic"));
    EXPECT_TRUE(answer.starts_with("lore/e1-"));
    // Dropping the five characters of "lore/" turns the answer into the name within the series
    // folder.
    EXPECT_EQ(read_text(series_folder("lore") / answer.substr(5)), "pic");
    EXPECT_FALSE(fs::exists(book() / "lore"));
    EXPECT_EQ(write_lore_snapshot(kBook, "e1", bytes_of("snap")), "lore/e1-snapshot.png");
    EXPECT_EQ(read_text(series_folder("lore") / "e1-snapshot.png"), "snap");
}

// The folder holding the character's JSON file decides where the image goes, even when the series
// shares characters. With no such file, the image goes to the series.
TEST_F(ProjectImagesTest, CharacterImagesLandBesideTheCharactersFile) {
    join_series();
    // "hero" lives in the book, "sage" only in the series, "newcomer" nowhere.
    write_text(book() / "characters" / "hero.json", "{}");
    write_text(series_folder("characters") / "sage.json", "{}");
    EXPECT_EQ(import_character_portrait_bytes(kBook, "hero", "PNG", bytes_of("h")), "characters/hero-portrait.png");
    EXPECT_EQ(read_text(book() / "characters" / "hero-portrait.png"), "h");
    EXPECT_EQ(import_character_portrait_bytes(kBook, "sage", "jpg", bytes_of("s")), "characters/sage-portrait.jpg");
    EXPECT_EQ(read_text(series_folder("characters") / "sage-portrait.jpg"), "s");
    const std::string image = import_character_image_bytes(kBook, "newcomer", "png", bytes_of("n"));
    EXPECT_TRUE(image.starts_with("characters/newcomer-"));
    // "characters/" is 11 characters long.
    EXPECT_EQ(read_text(series_folder("characters") / image.substr(11)), "n");
}

// No JSON file exists for "hero" here, so the choice rests on the missing series alone, and the
// answer is also the real path below the book.
TEST_F(ProjectImagesTest, CharacterImagesOfABookOutsideASeriesStayInTheBook) {
    const std::string image = import_character_image_bytes(kBook, "hero", ".Png", bytes_of("n"));
    EXPECT_TRUE(image.starts_with("characters/hero-") && image.ends_with(".png"));
    EXPECT_EQ(read_text(book() / image), "n");
}

// The file name is made of the id and the extension, so the second png overwrites the first while
// the jpg is stored beside it.
TEST_F(ProjectImagesTest, APortraitReplacesOnlyOneOfTheSameExtension) {
    import_character_portrait_bytes(kBook, "hero", "png", bytes_of("1"));
    import_character_portrait_bytes(kBook, "hero", "png", bytes_of("2"));
    import_character_portrait_bytes(kBook, "hero", "jpg", bytes_of("3"));
    EXPECT_EQ(read_text(book() / "characters" / "hero-portrait.png"), "2");
    EXPECT_EQ(read_text(book() / "characters" / "hero-portrait.jpg"), "3");
}

TEST_F(ProjectImagesTest, RefusedNamesTouchNoFile) {
    const std::vector<std::string> before = tree();
    const std::vector<uint8_t> pic = bytes_of("pic");
    // Each value is refused both as a book name and as an id. Separators and the colon could lead
    // to another folder or drive; the dots and the empty name would stand for a folder itself.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b"}) {
        // Built anew for each value because the lambdas capture `bad` by reference. The failure
        // message gives a call's position in this list.
        const std::vector<std::function<void()>> calls = {
            [&] { import_cover_bytes(bad, "png", pic); },
            [&] { read_project_image(bad, "cover.jpg"); },
            [&] { write_cover_project(bad, "ebook", "{}"); },
            [&] { read_cover_project(bad, "ebook"); },
            [&] { write_lore_snapshot(bad, "e1", pic); },
            [&] { write_lore_snapshot(kBook, bad, pic); },
            [&] { import_lore_image_bytes(bad, "e1", "png", pic); },
            [&] { import_lore_image_bytes(kBook, bad, "png", pic); },
            [&] { import_character_image_bytes(bad, "c1", "png", pic); },
            [&] { import_character_image_bytes(kBook, bad, "png", pic); },
            [&] { import_character_portrait_bytes(bad, "c1", "png", pic); },
            [&] { import_character_portrait_bytes(kBook, bad, "png", pic); },
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(error_of(calls[i]), "Invalid project path") << "call " << i << " with \"" << bad << "\"";
        }
    }
    // The extension becomes part of the file name, so it must meet the same rule. In ".\\png" the
    // backslash is still there once the leading dot is dropped.
    for (const char* extension : {"a/b", ".\\png", "c:"}) {
        EXPECT_EQ(error_of([&] { import_lore_image_bytes(kBook, "e1", extension, pic); }), "Invalid project path");
        EXPECT_EQ(error_of([&] { import_character_portrait_bytes(kBook, "c1", extension, pic); }),
                  "Invalid project path");
    }
    EXPECT_EQ(tree(), before);
}

// kBook now names a folder that is gone. A write that created its missing parent folders would
// bring back a second book under the old name, holding nothing but the image.
TEST_F(ProjectImagesTest, WritesIntoARenamedBookRefuseAndLeaveNoGhostBook) {
    write_text(book() / "characters" / "hero.json", "{}");
    const fs::path renamed = root() / "Renamed.orvikproj";
    fs::rename(book(), renamed);
    // Taken after the rename, so the comparison is with the renamed layout.
    const std::vector<std::string> before = tree();
    const std::vector<uint8_t> pic = bytes_of("pic");
    const std::vector<std::function<void()>> calls = {
        [&] { write_cover_project(kBook, "ebook", "{}"); },
        [&] { write_lore_snapshot(kBook, "e1", pic); },
        [&] { import_lore_image_bytes(kBook, "e1", "png", pic); },
        [&] { import_character_image_bytes(kBook, "hero", "png", pic); },
        [&] { import_character_portrait_bytes(kBook, "hero", "png", pic); },
        [&] { import_manuscript_image_bytes(kBook, "png", pic); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(error_of(calls[i]), paths::kBookFolderMissingText) << "call " << i;
    }
    EXPECT_EQ(tree(), before);
    EXPECT_FALSE(fs::exists(book()));
}

// Dots are refused only when they make up the whole name, as in "." and ".."; inside a longer name
// they are ordinary characters, for books and ids alike.
TEST_F(ProjectImagesTest, NamesWithDotsInsideAreAccepted) {
    fs::create_directories(root() / "Saga... two.orvikproj");
    EXPECT_EQ(write_lore_snapshot("Saga... two.orvikproj", "e..1", bytes_of("x")), "lore/e..1-snapshot.png");
    EXPECT_EQ(read_text(root() / "Saga... two.orvikproj" / "lore" / "e..1-snapshot.png"), "x");
}

}  // namespace
}  // namespace orvik::images
