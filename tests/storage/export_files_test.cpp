// Export files, whole and in chunks, with the destination header's decoding.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/export_files.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::error_of;
using orvik::testing::no_such_file_text;
using orvik::testing::read_text;
using orvik::testing::TempDir;
using orvik::testing::write_text;

class ExportTest : public ::testing::Test {
protected:
    fs::path out(std::string_view name) const { return dir_.path() / std::string(name); }

    // Sends one chunk for the destination, encoded as the front end does.
    void chunk(const fs::path& destination, std::string_view body, bool first, bool last) {
        // The path goes in as it is, so names used here must be visible ASCII without a percent
        // sign. The last header is left out unless this is the last chunk.
        write_export_chunk(body, ExportChunkHeaders{destination.native(), first ? "1" : "0",
                                                    last ? std::optional<std::string_view>("1") : std::nullopt});
    }

    TempDir dir_;
};

TEST_F(ExportTest, ThreeChunksMakeOneFileAndLeaveNoPartFile) {
    const fs::path destination = out("book.epub");
    // The first chunk starts the part file, later ones append, and the last one also moves the
    // result to the destination: a + bc + def gives abcdef. Until then the destination does not
    // exist.
    chunk(destination, "a", true, false);
    EXPECT_EQ(read_text(out("book.epub.part")), "a");
    EXPECT_FALSE(fs::exists(destination));
    chunk(destination, "bc", false, false);
    chunk(destination, "def", false, true);
    EXPECT_EQ(read_text(destination), "abcdef");
    EXPECT_FALSE(fs::exists(out("book.epub.part")));
}

TEST_F(ExportTest, ASingleChunkReplacesTheDestination) {
    write_text(out("Report.pdf"), "old content");
    chunk(out("Report.pdf"), "new", true, true);
    EXPECT_EQ(read_text(out("Report.pdf")), "new");
}

TEST_F(ExportTest, AFirstChunkTouchesOnlyThePartFile) {
    write_text(out("Report.pdf"), "old");
    // A first chunk empties a part file left by an earlier export; appending would put the old
    // text in front of 12. The old destination stays until a last chunk arrives.
    write_text(out("Report.pdf.part"), "left over from an abandoned export");
    chunk(out("Report.pdf"), "12", true, false);
    EXPECT_EQ(read_text(out("Report.pdf.part")), "12");
    EXPECT_EQ(read_text(out("Report.pdf")), "old");
}

TEST_F(ExportTest, AnEmptySingleChunkMakesAnEmptyFile) {
    chunk(out("empty.txt"), "", true, true);
    ASSERT_TRUE(fs::exists(out("empty.txt")));
    EXPECT_EQ(fs::file_size(out("empty.txt")), 0u);
}

TEST_F(ExportTest, ALaterChunkWithoutAFirstOneFails) {
    // A later chunk needs an existing part file and does not create one, as otherwise the export
    // would lack its beginning.
    EXPECT_EQ(error_of([&] { chunk(out("x.bin"), "b", false, false); }), no_such_file_text());
    EXPECT_FALSE(fs::exists(out("x.bin.part")));
}

// A link planted at the part file's name is never written through.
TEST_F(ExportTest, APartFileThatIsALinkIsRefusedAndItsTargetUntouched) {
    write_text(out("precious.txt"), "keep me");
    fs::create_symlink(out("precious.txt"), out("book.epub.part"));
    // Both ways of opening the part file have to refuse a link, the one that starts it and the one
    // that appends. ELOOP is what open gives for a link when O_NOFOLLOW is set.
    for (const bool first : {true, false}) {
        EXPECT_EQ(error_of([&] { chunk(out("book.epub"), "xyz", first, false); }), os_error_text(ELOOP)) << first;
    }
    EXPECT_EQ(read_text(out("precious.txt")), "keep me");
    EXPECT_FALSE(fs::exists(out("book.epub")));
}

TEST_F(ExportTest, ALastChunkOverAFolderFailsAndKeepsThePartFile) {
    fs::create_directory(out("taken"));
    write_text(out("taken") / "inside", "kept");
    // The body reaches the part file before the move fails, since a file cannot replace a folder.
    // Keeping the part file means the exported bytes are not lost.
    const std::string error = error_of([&] { chunk(out("taken"), "x", true, true); });
    EXPECT_EQ(error, os_error_text(EISDIR));
    EXPECT_EQ(read_text(out("taken.part")), "x");
    EXPECT_EQ(read_text(out("taken") / "inside"), "kept");
}

TEST_F(ExportTest, TheHeaderIsPercentDecoded) {
    fs::create_directory(out("dir: ä\\x"));
    // Decoded once: %3A is a colon, %20 a space, %C3%A4 the two bytes of ä, %5c a backslash and
    // %25 a percent sign. Hex digits may be in either case.
    const std::string encoded = dir_.path().native() + "/dir%3A%20%C3%A4%5cx/r%25.txt";
    write_export_chunk("z", ExportChunkHeaders{encoded, "1", "1"});
    EXPECT_EQ(read_text(out("dir: ä\\x") / "r%.txt"), "z");
}

TEST_F(ExportTest, JsonInsteadOfRawBytesIsRefused) {
    EXPECT_EQ(error_of([&] { write_export_chunk(std::nullopt, ExportChunkHeaders{out("a").native(), "1", "1"}); }),
              "Expected raw bytes.");
}

struct HeaderCase {
    const char* name;
    std::optional<std::string> path;
    const char* error;
};

class ExportHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ExportHeaderTest, RefusesBadDestinations) {
    const HeaderCase& c = GetParam();
    std::optional<std::string_view> path;
    if (c.path) path = *c.path;
    EXPECT_EQ(error_of([&] { write_export_chunk("x", ExportChunkHeaders{path, "1", "1"}); }), c.error);
}

// The first four rows count as no destination at all. In the UTF-8 messages the index counts
// decoded bytes: in /tmp/%80 five bytes come before the bad one, so it is 5. ED A0 would begin a
// surrogate and is refused after one byte. E2 82 is a good start, so it is two invalid bytes when
// x follows and incomplete when the text ends. %00 is valid UTF-8, but a path cannot hold a NUL.
INSTANTIATE_TEST_SUITE_P(
    Headers, ExportHeaderTest,
    ::testing::Values(HeaderCase{"absent", std::nullopt, "Missing destination."},
                      HeaderCase{"empty", std::string(""), "Missing destination."},
                      HeaderCase{"not_visible_ascii", std::string("/tmp/\xc3\xa4"), "Missing destination."},
                      HeaderCase{"control_character", std::string("/tmp/a\x01"), "Missing destination."},
                      HeaderCase{"letters_beyond_f", std::string("/tmp/a%gz"), "invalid digit found in string"},
                      HeaderCase{"sign_is_no_digit", std::string("/tmp/a%+f"), "invalid digit found in string"},
                      HeaderCase{"lone_continuation", std::string("/tmp/%80"),
                                 "invalid utf-8 sequence of 1 bytes from index 5"},
                      HeaderCase{"surrogate", std::string("/t/%ED%A0%80"),
                                 "invalid utf-8 sequence of 1 bytes from index 3"},
                      HeaderCase{"broken_three_byte", std::string("ab%E2%82x"),
                                 "invalid utf-8 sequence of 2 bytes from index 2"},
                      HeaderCase{"cut_short", std::string("/a%E2%82"),
                                 "incomplete utf-8 byte sequence from index 2"},
                      HeaderCase{"nul_byte", std::string("/tmp/a%00b"), "Invalid destination."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportPartPath, AddsPartToTheLastComponent) {
    EXPECT_EQ(export_part_path("/a/Report.pdf"), fs::path("/a/Report.pdf.part"));
    // A trailing slash or dot is dropped, so the part file lies beside b and not inside it. After
    // .. or the bare root there is no name to extend, and export.part is used instead.
    EXPECT_EQ(export_part_path("/a/b/"), fs::path("/a/b.part"));
    EXPECT_EQ(export_part_path("/a/b/."), fs::path("/a/b.part"));
    EXPECT_EQ(export_part_path("name"), fs::path("name.part"));
    EXPECT_EQ(export_part_path("/a/.."), fs::path("/a/../export.part"));
    EXPECT_EQ(export_part_path("/"), fs::path("/export.part"));
}

TEST_F(ExportTest, AWholeFileIsWrittenAtomically) {
    write_text(out("whole.bin"), "old");
    // The length is given because the first byte is NUL, which would end a plain literal. Both
    // bytes are kept, though they are not UTF-8 text.
    write_export_file(out("whole.bin").native(), std::string("\0\xff", 2));
    EXPECT_EQ(read_text(out("whole.bin")), std::string("\0\xff", 2));
    EXPECT_EQ(error_of([&] { write_export_file((dir_.path() / "no" / "x").native(), "b"); }), no_such_file_text());
    EXPECT_EQ(error_of([&] { write_export_file(std::string("a\0b", 3), "b"); }), "Invalid destination.");
}

}  // namespace
}  // namespace orvik::storage
