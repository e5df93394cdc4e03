// One huge or lying file in the library (a sparse manifest or scene, as a
// crash or a sync tool can leave, a cover whose chunk declares gigabytes)
// costs the listing nothing: the other books are listed, the scene counts 0.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/library/listing.h"
#include "library_fixture.h"
#include "support/memory_limits.h"
#include "support/png_fixture.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using records::BookSummary;
using testing::BookMeta;
using testing::structure_of;
using testing::write_text;

constexpr std::uintmax_t kSparseLength = std::uintmax_t{16} << 30;

std::string counted_scene(unsigned words) {
    return R"({"schemaVersion":1,"id":"x","wordCount":)" + std::to_string(words) +
           R"(,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc"}})";
}

// A text chunk that declares 2 GB, padded past the size above which the
// listing shrinks an uploaded cover.
std::string lying_cover() { return testing::make_png_with_lying_chunk("tEXt", 2'000'000'000u, 400'000); }

class HugeLibraryFilesTest : public testing::LibraryTest {};

TEST_F(HugeLibraryFilesTest, OneHugeOrLyingFileNeitherFailsTheListingNorItsCount) {
    const fs::path good = add_book("Good.orvikproj", BookMeta{.id = "good", .structure = structure_of({"a", "huge", "b"})});
    write_text(good / "scenes" / "a.json", counted_scene(10));
    write_text(good / "scenes" / "b.json", counted_scene(20));
    write_text(good / "scenes" / "huge.json", counted_scene(1000));
    fs::resize_file(good / "scenes" / "huge.json", kSparseLength);

    const fs::path huge = add_book("Huge.orvikproj", BookMeta{.id = "huge"});
    fs::resize_file(huge / "manifest.json", kSparseLength);

    std::string manifest = testing::manifest_json(BookMeta{.id = "cover"});
    const std::string generated = R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null})";
    manifest.replace(manifest.find(generated), generated.size(),
                     R"("coverImage":{"kind":"uploaded","path":"cover.png","generatedSeed":null})");
    write_text(root() / "Cover.orvikproj" / "manifest.json", manifest);
    write_text(root() / "Cover.orvikproj" / "cover.png", lying_cover());

    std::vector<BookSummary> books;
    {
        const testing::AddressSpaceCeiling ceiling(std::size_t{2} << 30);
        const long long growth = testing::peak_growth_bytes([&] { books = list_projects(); });
        EXPECT_LT(growth, 64ll << 20);
    }
    // In folder order: equal creation times.
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].id, "cover");
    EXPECT_EQ(books[0].cover_image.path, "cover.png");
    EXPECT_EQ(books[1].id, "good");
    EXPECT_EQ(books[1].word_count, 30u);
    EXPECT_EQ(testing::read_text(root() / "Cover.orvikproj" / "cover.png"), lying_cover());
}

}  // namespace
}  // namespace orvik::library
