/*
 * Checks how an entry's map documents and painted raster layers are stored, read back and removed.
 * Both kinds go to the lore folder of the book, or of its series when the manifest links lore,
 * under names such as e1.fmgmap and e1.marks.png. Raster writes take folder, entry and layer as
 * hex text in headers, which are decoded and checked before a file is touched. Reading something
 * absent gives an empty result, while writing content into an absent book is an error.
 */
#include "commands/maps/map_files.h"

#include <gtest/gtest.h>

#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"
#include "storage/book_fixture.h"

namespace orvik::maps {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_text;

// "Book.orvikproj" and "e1" as the front end sends them in headers.
constexpr const char* kBookHex = "426f6f6b2e6f7276696b70726f6a";
constexpr const char* kEntryHex = "6531";
// Hex for marks, the layer name that ends up in e1.marks.png.
constexpr const char* kMarksHex = "6d61726b73";

// Gives a valid set by default, so a test changes just the header it is about; std::nullopt stands
// for a header not sent. The views do not own their text, so the arguments have to outlive the
// result.
RasterHeaders headers(std::optional<std::string_view> folder = kBookHex,
                      std::optional<std::string_view> entry = kEntryHex,
                      std::optional<std::string_view> layer = kMarksHex) {
    return RasterHeaders{folder, entry, layer};
}

class MapFilesTest : public testing::BookTest {
protected:
    fs::path lore() const { return book() / "lore"; }
    // Rewrites the manifest so that the book belongs to the series saga and shares its lore.
    void join_series() {
        write_text(book() / "manifest.json",
                   testing::manifest_json("book-1", "[]",
                                          R"("series":{"seriesId":"saga","number":2,"links":{"lore":true}})"));
    }
};

TEST_F(MapFilesTest, MapDocumentsAreNullUntilWrittenAndThenReadBackUnchanged) {
    for (MapDocument document : {MapDocument::WorldMap, MapDocument::PaintedMap}) {
        EXPECT_EQ(read_map_document(document, kBook, "e1"), std::nullopt);
    }
    // One entry id serves both kinds, since the extensions keep the files apart. The second text
    // is not valid JSON and is still stored, so documents are not parsed.
    write_map_document(MapDocument::WorldMap, kBook, "e1", "x");
    write_map_document(MapDocument::PaintedMap, kBook, "e1", "not { json ü");
    EXPECT_EQ(read_text(lore() / "e1.fmgmap"), "x");
    EXPECT_EQ(read_text(lore() / "e1.kmap"), "not { json ü");
    EXPECT_EQ(read_map_document(MapDocument::WorldMap, kBook, "e1"), "x");
    EXPECT_EQ(read_map_document(MapDocument::PaintedMap, kBook, "e1"), "not { json ü");
}

TEST_F(MapFilesTest, AMapDocumentThatIsNotUtf8IsAnError) {
    // 0xff and 0xfe occur in no UTF-8 text, so the file exists but cannot be returned as text.
    write_text(lore() / "e1.fmgmap", "\xff\xfe");
    EXPECT_EQ(error_of([] { read_map_document(MapDocument::WorldMap, kBook, "e1"); }),
              storage::kNotUtf8Text);
}

TEST_F(MapFilesTest, SharedLoreKeepsTheMapFilesInTheSeriesFolder) {
    join_series();
    const fs::path series_lore = root() / "_series" / "saga" / "lore";
    write_map_document(MapDocument::WorldMap, kBook, "e1", "world");
    write_painted_raster("png bytes", headers());
    EXPECT_EQ(read_text(series_lore / "e1.fmgmap"), "world");
    EXPECT_EQ(read_text(series_lore / "e1.marks.png"), "png bytes");
    EXPECT_FALSE(fs::exists(lore()));
    EXPECT_EQ(read_map_document(MapDocument::WorldMap, kBook, "e1"), "world");
    EXPECT_EQ(read_painted_raster(kBook, "e1", "marks"), "png bytes");
}

TEST_F(MapFilesTest, RasterLayersRoundTripAndAnEmptyBodyRemovesThem) {
    EXPECT_EQ(read_painted_raster(kBook, "e1", "marks"), "");
    write_painted_raster("first", headers());
    // Seven bytes with a zero in front, which the explicit length keeps. They replace the earlier
    // content.
    write_painted_raster(std::string("\0second", 7), headers());
    EXPECT_EQ(read_painted_raster(kBook, "e1", "marks"), std::string("\0second", 7));
    write_painted_raster("", headers());
    EXPECT_FALSE(fs::exists(lore() / "e1.marks.png"));
    write_painted_raster("", headers());  // nothing left to remove
    EXPECT_EQ(read_painted_raster(kBook, "e1", "marks"), "");
}

TEST_F(MapFilesTest, ReadingARasterFromAMissingBookGivesAnEmptyBody) {
    EXPECT_EQ(read_painted_raster("Gone.orvikproj", "e1", "features"), "");
}

TEST_F(MapFilesTest, ReadingARasterThatIsAFolderIsTheSystemsError) {
    // A folder at the file's path is not the same as an absent layer, so it must not read as an
    // empty body.
    fs::create_directories(lore() / "e1.marks.png");
    EXPECT_EQ(error_of([] { read_painted_raster(kBook, "e1", "marks"); }), os_error_text(EISDIR));
}

TEST_F(MapFilesTest, RasterHeaderErrors) {
    // The errors follow the order of the checks: the body, each header in turn, then the names,
    // then the layer. 65e282 decodes to e and two bytes of a three-byte character, hence index 1.
    // The control character literal is split in two because its hex escape would otherwise swallow
    // the 1.
    const struct {
        const char* name;
        // std::nullopt stands for a JSON body; an empty string is a raw body that asks for the
        // layer to be cleared.
        std::optional<std::string_view> body;
        RasterHeaders headers;
        std::string error;
    } cases[] = {
        {"JSON body, no headers", std::nullopt, RasterHeaders{}, "Expected the picture as raw bytes."},
        {"JSON body, bad headers", std::nullopt, headers("zz", "1"), "Expected the picture as raw bytes."},
        {"no headers", "png", RasterHeaders{}, "Missing x-folder"},
        {"no x-entry", "png", headers(kBookHex, std::nullopt), "Missing x-entry"},
        {"no x-layer", "png", headers(kBookHex, kEntryHex, std::nullopt), "Missing x-layer"},
        {"bad x-folder before missing x-entry", "png", headers("123", std::nullopt), "Bad header"},
        {"odd length", "png", headers(kBookHex, "653"), "Bad header"},
        {"no hex digits", "png", headers(kBookHex, "zz"), "invalid digit found in string"},
        {"sign in a pair", "png", headers(kBookHex, "+1"), "invalid digit found in string"},
        {"tab in a pair", "png", headers(kBookHex, "6\t"), "invalid digit found in string"},
        {"byte 255", "png", headers(kBookHex, "ff"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"cut sequence", "png", headers(kBookHex, "65e282"), "incomplete utf-8 byte sequence from index 1"},
        {"control character", "png", headers(kBookHex, "65\x01" "1"), "failed to convert header to a str"},
        {"non-ASCII byte", "png", headers(kBookHex, "\xc3\xa9"), "failed to convert header to a str"},
        {"empty folder", "png", headers(""), "Invalid project path"},
        {"folder ..", "png", headers("2e2e"), "Invalid project path"},
        {"folder with /", "png", headers("612f62"), "Invalid project path"},
        {"entry with :", "png", headers(kBookHex, "613a62"), "Invalid project path"},
        {"entry with NUL", "png", headers(kBookHex, "6100"), "Invalid project path"},
        {"empty layer", "png", headers(kBookHex, kEntryHex, ""), "Unknown layer"},
        {"layer with hyphen", "png", headers(kBookHex, kEntryHex, "612d62"), "Unknown layer"},
        {"layer with blank", "png", headers(kBookHex, kEntryHex, "612062"), "Unknown layer"},
        {"layer with é", "png", headers(kBookHex, kEntryHex, "c3a9"), "Unknown layer"},
        {"empty body, bad layer", "", headers(kBookHex, kEntryHex, "2e"), "Unknown layer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { write_painted_raster(c.body, c.headers); }), c.error) << c.name;
    }
    // Refusal comes before the lore folder is made.
    EXPECT_FALSE(fs::exists(lore()));
}

TEST_F(MapFilesTest, HeaderHexDecodesInEitherCase) {
    EXPECT_EQ(decode_hex_text("4162"), "Ab");
    EXPECT_EQ(decode_hex_text("c3A9"), decode_hex_text("C3a9"));
    EXPECT_EQ(decode_hex_text(""), "");
    // Sent as a header, the same two bytes fail with another text, because the header is checked
    // for plain characters before this decoder sees it.
    EXPECT_EQ(error_of([] { decode_hex_text("\xc3\xa9"); }), "Bad header");
    // The same book and entry in upper-case digits. The layer decodes to MARKS, and its case is
    // kept in the file name.
    write_painted_raster("up", headers("426F6F6B2E6F7276696B70726F6A", "6531", "4D41524B53"));
    EXPECT_EQ(read_text(lore() / "e1.MARKS.png"), "up");
}

TEST_F(MapFilesTest, RefusedNamesAndLayersTouchNoFile) {
    // As a folder name, an empty string or a single dot would resolve to the root itself, which is
    // why a lore folder there is checked for at the end. The lambdas hold bad by reference and run
    // within the same pass of the loop.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b"}) {
        const std::vector<std::function<void()>> calls = {
            [&] { write_map_document(MapDocument::WorldMap, bad, "e1", "x"); },
            [&] { write_map_document(MapDocument::PaintedMap, kBook, bad, "x"); },
            [&] { read_map_document(MapDocument::WorldMap, bad, "e1"); },
            [&] { read_map_document(MapDocument::PaintedMap, kBook, bad); },
            [&] { read_painted_raster(bad, "e1", "marks"); },
            [&] { read_painted_raster(kBook, bad, "marks"); },
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(error_of(calls[i]), "Invalid project path") << "call " << i << " with \"" << bad << "\"";
        }
    }
    // The names are checked before the layer.
    EXPECT_EQ(error_of([] { read_painted_raster("..", "e1", "a-b"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { read_painted_raster(kBook, "e1", "a-b"); }), "Unknown layer");
    EXPECT_FALSE(fs::exists(lore()));
    EXPECT_FALSE(fs::exists(root() / "lore"));
}

// A write that made missing parent folders would bring the old name back beside the renamed book,
// so content is refused when the book folder is gone.
TEST_F(MapFilesTest, WritesIntoARenamedBookRefuseAndLeaveNoGhostBook) {
    const fs::path renamed = root() / "Renamed.orvikproj";
    fs::rename(book(), renamed);
    EXPECT_EQ(error_of([] { write_map_document(MapDocument::WorldMap, kBook, "e1", "x"); }),
              paths::kBookFolderMissingText);
    EXPECT_EQ(error_of([] { write_map_document(MapDocument::PaintedMap, kBook, "e1", "x"); }),
              paths::kBookFolderMissingText);
    EXPECT_EQ(error_of([] { write_painted_raster("png", headers()); }), paths::kBookFolderMissingText);
    // Clearing a layer makes no folder, so it stays no failure.
    write_painted_raster("", headers());
    EXPECT_FALSE(fs::exists(book()));
    EXPECT_FALSE(fs::exists(renamed / "lore"));
    // Reading creates nothing, so an absent book gives the same answer as a document not yet
    // written.
    EXPECT_EQ(read_map_document(MapDocument::WorldMap, kBook, "e1"), std::nullopt);
}

// Two dots are refused as a whole name, not as a part of one: a..b.orvikproj is an ordinary folder
// inside the root.
TEST_F(MapFilesTest, FolderNamesWithTwoDotsInsideAreAccepted) {
    fs::create_directories(root() / "a..b.orvikproj");
    write_map_document(MapDocument::WorldMap, "a..b.orvikproj", "e1", "m");
    EXPECT_EQ(read_text(root() / "a..b.orvikproj" / "lore" / "e1.fmgmap"), "m");
}

}  // namespace
}  // namespace orvik::maps
