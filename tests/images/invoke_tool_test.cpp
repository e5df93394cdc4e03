// The picture, map and font commands through the headless invoke tool.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "images/picture_fixtures.h"
#include "storage/book_fixture.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;
using orvik::testing::read_text;
using orvik::testing::invoke_tool_path;
using orvik::testing::run_invoke_tool;
using orvik::testing::write_text;

const std::string kTool = invoke_tool_path();

// The base SetUp runs first, then the tool's existence is asserted. A fatal failure in SetUp keeps
// the test body from running, so a missing tool gives one clear message.
class ImageCommandsThroughTheTool : public orvik::testing::BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        ASSERT_TRUE(fs::exists(kTool)) << kTool << " is not built";
    }
};

// Writes bytes as a JSON array of numbers. The loop variable is unsigned char so that high bytes
// come out as 128 to 255 and not negative: 0x89 followed by P gives [137,80]. A size above 1 means
// a number already follows the bracket, so a comma is due. Empty input gives [].
std::string json_bytes(std::string_view bytes) {
    std::string out = "[";
    for (unsigned char c : bytes) {
        if (out.size() > 1) out += ',';
        out += std::to_string(c);
    }
    return out + "]";
}

TEST_F(ImageCommandsThroughTheTool, RasterLayersTravelAsRawBodies) {
    // The values are hex for Book.orvikproj, e1 and marks. X-Entry is capitalised unlike the
    // others, so header names have to match in either case.
    const std::vector<std::string> headers = {"--header", "x-folder:426f6f6b2e6f7276696b70726f6a", "--header",
                                              "X-Entry:6531", "--header", "x-layer:6d61726b73"};
    std::vector<std::string> args = headers;
    args.insert(args.begin(), "--body-stdin");
    args.push_back("write_painted_raster");
    // The length 6 is explicit because a zero byte sits inside the body.
    auto r = run_invoke_tool(args, std::string("\x89PNG\0\1", 6));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(read_text(book() / "lore" / "e1.marks.png"), std::string("\x89PNG\0\1", 6));

    r = run_invoke_tool({"read_painted_raster", R"({"folderName":"Book.orvikproj","entryId":"e1","layer":"marks"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A raster comes back as bare bytes, without the newline that ends a JSON result.
    EXPECT_EQ(r.out, std::string("\x89PNG\0\1", 6));

    r = run_invoke_tool(args, "");  // an empty body clears the layer
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(fs::exists(book() / "lore" / "e1.marks.png"));
    r = run_invoke_tool({"read_painted_raster", R"({"folderName":"Book.orvikproj","entryId":"e1","layer":"marks"})"});
    // A layer without a file reads as an empty body and success, not as an error.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ImageCommandsThroughTheTool, RasterWriteRefusesJsonAndMissingHeaders) {
    auto r = run_invoke_tool({"write_painted_raster", "{}"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Expected the picture as raw bytes.\n");
    // 41 is valid hex, so the folder header decodes and the absent entry header is the first error
    // met.
    r = run_invoke_tool({"--body-stdin", "--header", "x-folder:41", "write_painted_raster"}, "png");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Missing x-entry\n");
    r = run_invoke_tool({"read_painted_raster", R"({"folderName":"Book.orvikproj","entryId":"e1","layer":"a-b"})"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Unknown layer\n");
}

TEST_F(ImageCommandsThroughTheTool, CoverImportAndDataUrl) {
    const std::string png = orvik::testing::make_png(orvik::testing::RawPicture::filled(1800, 1200, {9, 9, 9}));
    auto r = run_invoke_tool({"import_cover_bytes", R"({"folderName":"Book.orvikproj","extension":"png","bytes":)" +
                                                           json_bytes(png) + "}"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The name ends in .jpg although a PNG was sent, because the cover is stored as the shrunk
    // JPEG.
    EXPECT_EQ(r.out, "\"cover.jpg\"\n");
    EXPECT_EQ(orvik::testing::read_jpeg(read_text(book() / "cover.jpg")).width, 900u);

    // These three bytes are no PNG, so the media type cannot come from the content. They fill one
    // base64 group exactly, hence no padding.
    write_text(book() / "lore" / "tiny.png", "abc");
    r = run_invoke_tool({"read_project_image", R"({"folderName":"Book.orvikproj","fileName":"lore/tiny.png"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "\"data:image/png;base64,YWJj\"\n");

    r = run_invoke_tool({"import_cover_bytes", R"({"folderName":"Book.orvikproj","bytes":[1]})"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              "invalid args `extension` for command `import_cover_bytes`: command import_cover_bytes missing required "
              "key extension\n");
}

TEST_F(ImageCommandsThroughTheTool, MapDocumentsAndFonts) {
    auto r = run_invoke_tool({"read_map_data", R"({"folderName":"Book.orvikproj","entryId":"e1"})"});
    EXPECT_EQ(r.out, "null\n");
    r = run_invoke_tool({"write_painted_map", R"({"folderName":"Book.orvikproj","entryId":"e1","mapData":"k"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = run_invoke_tool({"read_painted_map", R"({"folderName":"Book.orvikproj","entryId":"e1"})"});
    EXPECT_EQ(r.out, "\"k\"\n");

    const fs::path source = temp_home_.home() / "Font.TTF";
    // Five bytes that are no font are enough, since the import does not look at the content.
    write_text(source, std::string("\0font", 5));
    r = run_invoke_tool({"import_user_font_file", R"({"sourcePath":")" + source.string() + R"(","destName":"f.ttf"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = run_invoke_tool({"read_user_font_file", R"({"name":"f.ttf"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\0font", 5));
    // Importing a font file writes no manifest, so it still reads as null.
    r = run_invoke_tool({"read_user_fonts_manifest"});
    EXPECT_EQ(r.out, "null\n");
}

}  // namespace
