// Weights kept at the file's 16-bit width (f16, bfloat16): the loader's
// views, the rounding of the writer, and products and convolutions that
// widen as they read giving what the same weights widened to 32-bit floats
// give, for sizes that leave tails in every vector loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speech-model/modules/conv.h"
#include "speech-model/tensor/kernels_16bit.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/tensor/product_helper.h"
#include "speech-model/weights/safetensors.h"
#include "support/file_helpers.h"
#include "support/speech_model/helping_thread.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;
using orvik::testing::TempDir;

// Compares 16-bit weights with the same weights widened to 32 bits, from single conversions up to
// streamed convolutions. Inputs come from a seeded generator, so using a seed again gives the same
// numbers. write_and_read passes weights through a file, so both sides of a comparison hold the
// same rounded values and a difference comes from the arithmetic, not from the narrowing. Results
// whose additions may run in another order get a tolerance; the others must be equal. Tests that
// change the vector-unit switch or the product blocking put the old setting back.
std::vector<float> pattern(std::int64_t n, std::uint64_t seed) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
    for (float& x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits of s fit a float exactly, so x lies in [-1, 1): 0 gives -1 and 2^23
        // gives 0.
        x = static_cast<float>(s >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
    }
    return v;
}

// One tensor written at `dtype` and read back twice: at its stored width and
// widened to 32-bit floats.
struct Stored {
    Tensor narrow;
    Tensor wide;
};
// The seed alone names the file, so a second call with the same seed in the same directory
// replaces it. The tensors are used after the local file handle is gone, so they must keep the
// bytes they view alive themselves.
Stored write_and_read(const TempDir& dir, const Shape& shape, DType dtype, std::uint64_t seed) {
    const std::filesystem::path path = dir.path() / ("w" + std::to_string(seed) + ".safetensors");
    write_safetensors(path, {{"w", Tensor::from_values(shape, pattern(shape_numel(shape), seed))}}, dtype);
    const auto file = WeightFile::open(path);
    return {file->stored("w", shape), file->tensor("w", shape)};
}

// |a − b| within a few units of float rounding of the sum of |terms|.
void expect_same_sums(const std::vector<float>& a, const std::vector<float>& b, std::int64_t terms,
                      const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    // Pattern values lie in [-1, 1), so a sum can grow to about the number of its terms and the
    // rounding error grows with it: 64 terms allow 2.56e-5.
    const float tolerance = 4e-7f * static_cast<float>(terms);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance) << what << " at " << i;
}

// bfloat16 is the upper half of a 32-bit float, so 0x3f808000 lies exactly halfway between 0x3f80
// and 0x3f81 and goes to the even one. f16 has ten fraction bits, steps of 1/1024 at 1, which
// makes 1 + 1/2048 a tie as well.
TEST(SpeechWeights16Bit, NarrowingRoundsToNearestEvenAndWideningIsExact) {
    struct Case {
        DType dtype;
        float value;
        std::uint16_t bits;
    };
    // clang-format off
    const Case cases[] = {
        {DType::BF16, 1.0f, 0x3f80}, {DType::BF16, -2.0f, 0xc000},
        {DType::BF16, std::bit_cast<float>(0x3f808000u), 0x3f80},  // tie, to even (down)
        {DType::BF16, std::bit_cast<float>(0x3f818000u), 0x3f82},  // tie, to even (up)
        {DType::BF16, std::bit_cast<float>(0x3f808001u), 0x3f81},
        {DType::BF16, std::numeric_limits<float>::infinity(), 0x7f80},
        {DType::BF16, std::bit_cast<float>(0x7f7fffffu), 0x7f80},  // largest float rounds up to ∞
        {DType::F16, 1.0f, 0x3c00}, {DType::F16, -2.0f, 0xc000}, {DType::F16, 0.5f, 0x3800},
        {DType::F16, 65504.0f, 0x7bff}, {DType::F16, 1e6f, 0x7c00},
        {DType::F16, 5.9604645e-8f, 0x0001},  // the smallest subnormal
        {DType::F16, 1.0f + 1.0f / 2048.0f, 0x3c00},  // tie, to even
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(narrow_to_16bit(c.value, c.dtype), c.bits) << c.value;
        const float back = widen_16bit(c.bits, c.dtype);
        EXPECT_EQ(narrow_to_16bit(back, c.dtype), c.bits) << c.value;
    }
    for (DType d : {DType::BF16, DType::F16}) {
        EXPECT_TRUE(std::isnan(widen_16bit(narrow_to_16bit(std::numeric_limits<float>::quiet_NaN(), d), d)));
        // Every 16-bit value widens exactly: narrowing it again gives its bits.
        for (std::uint32_t v = 0; v < 0x10000; ++v) {
            // The counter is 32 bits wide because a 16-bit one would wrap to 0 and never reach
            // 0x10000.
            const auto bits = static_cast<std::uint16_t>(v);
            const float f = widen_16bit(bits, d);
            // NaNs are left out, as they need not keep their payload bits on the way there and
            // back.
            if (!std::isnan(f)) ASSERT_EQ(narrow_to_16bit(f, d), bits) << v;
        }
    }
}

// Runs each view operation on the stored tensor and on the widened one and wants equal values.
// reshape keeps the stored width, while contiguous gives 32-bit floats even for a tensor that is
// already dense.
TEST(SpeechWeights16Bit, StoredTensorsAreViewsOfTheFileAtTheirWidth) {
    TempDir dir;
    for (DType d : {DType::BF16, DType::F16}) {
        const Stored s = write_and_read(dir, {3, 5}, d, 1);
        EXPECT_EQ(s.narrow.dtype(), d);
        EXPECT_EQ(s.wide.dtype(), DType::F32);
        EXPECT_EQ(s.narrow.to_vector(), s.wide.to_vector());
        EXPECT_EQ(s.narrow.contiguous().dtype(), DType::F32);
        EXPECT_EQ(s.narrow.contiguous().to_vector(), s.wide.to_vector());
        EXPECT_EQ(s.narrow.narrow(0, 1, 2).to_vector(), s.wide.narrow(0, 1, 2).to_vector());
        EXPECT_EQ(s.narrow.transpose(0, 1).to_vector(), s.wide.transpose(0, 1).to_vector());
        EXPECT_EQ(s.narrow.reshape({5, 3}).dtype(), d);
        EXPECT_EQ(s.narrow.at({2, 4}), s.wide.at({2, 4}));
        EXPECT_EQ(error_of([&] { s.narrow.data(); }), "a tensor [3, 5] of 16-bit floats has no 32-bit data");
        Tensor copy = Tensor::zeros({5, 3});
        copy.copy_from(s.narrow.transpose(0, 1));
        EXPECT_EQ(copy.to_vector(), s.wide.transpose(0, 1).contiguous().to_vector());
        EXPECT_EQ(cat({s.narrow, s.wide}, 0).to_vector(), cat({s.wide, s.wide}, 0).to_vector());
    }
    // An F32 file's tensors stay 32-bit floats, read in place.
    const Stored f = write_and_read(dir, {4}, DType::F32, 2);
    EXPECT_EQ(f.narrow.dtype(), DType::F32);
    EXPECT_EQ(f.narrow.to_vector(), f.wide.to_vector());
}

TEST(SpeechWeights16Bit, DroppedPagesAreReadAgainFromTheFile) {
    TempDir dir;
    // A weight of many pages, whole and a narrow part of it, at every width;
    // a tensor outside the mapping is left alone.
    for (DType d : {DType::F32, DType::BF16, DType::F16}) {
        const Stored s = write_and_read(dir, {64, 1031}, d, 7);
        const std::vector<float> before = s.narrow.to_vector();
        const auto file = WeightFile::open(dir.path() / "w7.safetensors");
        const Tensor view = file->stored("w", {64, 1031});
        // Takes rows 3 to 42. At 16 bits a row is 2062 bytes, not a multiple of a 4096-byte page,
        // so the edges of this part can share a page with neighbouring rows, which must read back
        // unchanged too.
        file->drop_resident_pages(view.narrow(0, 3, 40));
        EXPECT_EQ(view.to_vector(), before);
        file->drop_resident_pages(view);
        EXPECT_EQ(view.to_vector(), before);
        EXPECT_EQ(view.narrow(0, 10, 2).to_vector(), s.wide.narrow(0, 10, 2).to_vector());
        const Tensor own = s.wide.clone();
        // The clone has memory of its own with no file behind it, so values dropped there could
        // not be read again.
        file->drop_resident_pages(own);
        EXPECT_EQ(own.to_vector(), s.wide.to_vector());
    }
}

TEST(SpeechWeights16Bit, UnalignedSixteenBitDataIsCopied) {
    TempDir dir;
    // BF16 1.5 and -0.25 at an odd offset.
    const std::string header = R"({"b":{"dtype":"BF16","shape":[2],"data_offsets":[1,5]}})";
    // Eight bytes of header length come before the header. The header's 55 bytes get one space, so
    // the data starts at byte 64 and the first value, at data offset 1, at byte 65, where no
    // 16-bit value is aligned.
    std::string padded = header;
    while ((8 + padded.size()) % 8) padded += ' ';
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(padded.size() >> (8 * i));
    // The x fills the skipped byte; 0x3fc0 (1.5) and 0xbe80 (-0.25) follow, low byte first.
    bytes += padded + std::string("x\xc0\x3f\x80\xbe", 5);
    orvik::testing::write_text(dir.path() / "m.safetensors", bytes);
    const auto file = WeightFile::open(dir.path() / "m.safetensors");
    const Tensor t = file->stored("b", {2});
    EXPECT_EQ(t.dtype(), DType::BF16);
    EXPECT_EQ(t.to_vector(), (std::vector<float>{1.5f, -0.25f}));
    EXPECT_EQ(error_of([&] { file->stored("b", {3}); }), "shape mismatch for b: expected [3], found [2]");
    EXPECT_EQ(error_of([&] { file->stored("c", {2}); }), "cannot find tensor c");
}

// Rows m, input width k, output width n: single rows and small matrices,
// widths with tails of 1..7 after the 8-wide loop, outputs not a multiple of
// four rows or of a product block.
struct ProductSize {
    std::int64_t m, k, n;
};
// 1023 = 127·8 + 7 leaves a tail of 7 inputs and 33 = 4·8 + 1 a tail of 1; 259 = 64·4 + 3 leaves
// three output rows after the groups of four.
const ProductSize kSizes[] = {{1, 1, 1},    {1, 7, 5}, {1, 8, 4},    {1, 33, 131}, {1, 1023, 259},
                              {1, 64, 385}, {2, 9, 3}, {3, 37, 129}, {5, 64, 300}, {17, 15, 257}};

TEST(SpeechWeights16Bit, LinearGivesWhatTheWidenedWeightGives) {
    TempDir dir;
    std::uint64_t seed = 10;
    for (const bool vector_units : {true, false}) {
        const bool previous = allow_16bit_vector_units(vector_units);
        for (DType d : {DType::BF16, DType::F16})
            for (const ProductSize& s : kSizes) {
                const Stored w = write_and_read(dir, {s.n, s.k}, d, ++seed);
                const Tensor bias = Tensor::from_values({s.n}, pattern(s.n, ++seed));
                const Tensor x = Tensor::from_values({1, s.m, s.k}, pattern(s.m * s.k, ++seed));
                const std::string what = (vector_units ? "vector " : "plain ") +
                                         std::string(d == DType::BF16 ? "bf16 " : "f16 ") + std::to_string(s.m) + "x" +
                                         std::to_string(s.k) + "x" + std::to_string(s.n);
                expect_same_sums(linear(x, w.narrow, &bias).to_vector(), linear(x, w.wide, &bias).to_vector(), s.k,
                                 what);
                // A strided input gives the same as its dense copy.
                const Tensor xt = Tensor::from_values({1, s.k, s.m}, pattern(s.m * s.k, seed)).transpose(1, 2);
                // No tolerance here: the layout of the input must not change how the sums are
                // added up.
                EXPECT_EQ(linear(xt, w.narrow, nullptr).to_vector(),
                          linear(xt.contiguous(), w.narrow, nullptr).to_vector())
                    << what;
            }
        // A failed assertion in expect_same_sums leaves that helper alone, not the test, so a
        // mismatch still gets to this restore.
        allow_16bit_vector_units(previous);
    }
}

TEST(SpeechWeights16Bit, VectorAndPlainLoopsAgreeOnEveryRow) {
    TempDir dir;
    std::uint64_t seed = 200;
    for (DType d : {DType::BF16, DType::F16})
        for (const ProductSize& s : kSizes) {
            const Stored w = write_and_read(dir, {s.n, s.k}, d, ++seed);
            const std::vector<float> x = pattern(s.k, ++seed);
            // With beta: y = w·x + 0.5·y, y starting from known values.
            std::vector<float> vec = pattern(s.n, ++seed), plain = vec;
            const bool previous = allow_16bit_vector_units(true);
            gemv_16bit(s.n, s.k, w.narrow.data_16bit(), s.k, d, x.data(), vec.data(), 0.5f);
            allow_16bit_vector_units(false);
            gemv_16bit(s.n, s.k, w.narrow.data_16bit(), s.k, d, x.data(), plain.data(), 0.5f);
            allow_16bit_vector_units(previous);
            expect_same_sums(vec, plain, s.k, std::to_string(s.k) + "x" + std::to_string(s.n));
        }
}

TEST(SpeechWeights16Bit, SharedProductsGiveTheSameBits) {
    TempDir dir;
    const ProductBlocking previous = set_product_blocking({.vector_rows = 4, .min_shared_work = 1});
    // Puts the blocking back however the test ends. It is declared before helper and thread, so
    // those are destroyed first and the setting does not change under them; thread in turn goes
    // before the helper it was given.
    struct Restore {
        ProductBlocking b;
        ~Restore() { set_product_blocking(b); }
    } restore{previous};
    std::uint64_t seed = 300;
    ProductHelper helper;
    testing::HelpingThread thread(helper);
    for (const ProductSize& s : kSizes) {
        const Stored w = write_and_read(dir, {s.n, s.k}, DType::BF16, ++seed);
        const Tensor x = Tensor::from_values({s.m, s.k}, pattern(s.m * s.k, ++seed));
        // Computed before use exists, so without the helper; use ends with each size, so the next
        // one starts alone again.
        const std::vector<float> alone = linear(x, w.narrow, nullptr).to_vector();
        ScopedProductHelper use(helper);
        // How the work falls between the threads can vary from run to run, so the product is
        // repeated; equality asks that the split does not show in the result.
        for (int round = 0; round < 3; ++round) EXPECT_EQ(linear(x, w.narrow, nullptr).to_vector(), alone);
    }
}

TEST(SpeechWeights16Bit, EmbeddingWidensThePickedRows) {
    TempDir dir;
    const Stored table = write_and_read(dir, {7, 5}, DType::BF16, 400);
    const std::vector<std::int64_t> ids = {6, 0, 3, 3};
    EXPECT_EQ(embedding(table.narrow, ids).to_vector(), embedding(table.wide, ids).to_vector());
    EXPECT_EQ(error_of([&] { embedding(table.narrow, {7}); }), "embedding: id 7 outside a table of 7 rows");
}

TEST(SpeechWeights16Bit, ConvolutionsGiveWhatTheWidenedWeightsGive) {
    TempDir dir;
    // Convolutions with odd channel counts and kernels, stride 1 (row paths)
    // and 2, and transposed ones of kernel ≥ stride.
    std::vector<std::pair<std::string, Tensor>> tensors;
    auto add = [&](const std::string& name, const Shape& shape) {
        // The count is taken before the tensor is added, so the seeds run 500, 501 and on, and no
        // two tensors share one.
        tensors.emplace_back(name, Tensor::from_values(shape, pattern(shape_numel(shape), tensors.size() + 500)));
    };
    add("a.conv.weight", {5, 3, 3});
    add("a.conv.bias", {5});
    add("b.conv.weight", {4, 5, 4});
    add("b.conv.bias", {4});
    add("t.convtr.weight", {5, 3, 6});
    add("t.convtr.bias", {3});
    for (DType d : {DType::BF16, DType::F16}) {
        write_safetensors(dir.path() / "narrow.safetensors", tensors, d);
        const auto narrow_file = WeightFile::open(dir.path() / "narrow.safetensors");
        // The same values widened, in an F32 file.
        std::vector<std::pair<std::string, Tensor>> widened;
        // tensor gives the narrow file's values after their rounding. Writing the originals
        // instead would bring the narrowing error into the comparison.
        for (const auto& [name, t] : tensors) widened.emplace_back(name, narrow_file->tensor(name, t.shape()));
        write_safetensors(dir.path() / "wide.safetensors", widened);
        const auto wide_file = WeightFile::open(dir.path() / "wide.safetensors");
        for (const auto& file : {narrow_file, wide_file}) EXPECT_TRUE(file->contains("a.conv.weight"));

        auto build = [](const std::shared_ptr<const WeightFile>& f) {
            const WeightScope root(f, "");
            return std::make_tuple(build_stream_conv1d(3, 5, 3, 1, 2, 1, true, "constant", "a", root.child("a")),
                                   build_stream_conv1d(5, 4, 4, 2, 1, 1, true, "replicate", "b", root.child("b")),
                                   build_stream_conv_transpose1d(5, 3, 6, 3, 1, true, "t", root.child("t")));
        };
        const auto [a16, b16, t16] = build(narrow_file);
        const auto [a32, b32, t32] = build(wide_file);
        // If building a module widened its weight, the test would compare 32-bit results with each
        // other and prove nothing.
        EXPECT_NE(a16.weight.dtype(), DType::F32);
        // Each side has its own state, carried through the three pieces, so what an earlier piece
        // leaves behind is compared too.
        StreamingState s16, s32;
        for (int piece = 0; piece < 3; ++piece) {
            const Tensor x = Tensor::from_values({1, 3, 10}, pattern(30, 600 + piece));
            const Tensor y16 = a16.forward(x, s16, piece);
            // An output here sums 3 channels times 3 taps, 9 products; the strided convolution
            // below sums 5 times 4, hence 20.
            expect_same_sums(y16.to_vector(), a32.forward(x, s32, piece).to_vector(), 9, "conv");
            // Both sides get y16, so a small difference from the first convolution does not feed
            // into this one.
            expect_same_sums(b16.forward(y16, s16, piece).to_vector(), b32.forward(y16, s32, piece).to_vector(), 20,
                             "strided conv");
            const Tensor xt = Tensor::from_values({1, 5, 7}, pattern(35, 700 + piece));
            expect_same_sums(t16.forward(xt, s16, 0).to_vector(), t32.forward(xt, s32, 0).to_vector(), 5, "transposed");
            // The row paths, with the ELU on the way in.
            std::vector<float> r16(5 * 10), r32(5 * 10);
            a16.forward_rows(x.data(), 10, 10, true, r16.data(), 10, false, s16, piece);
            a32.forward_rows(x.data(), 10, 10, true, r32.data(), 10, false, s32, piece);
            expect_same_sums(r16, r32, 9, "conv rows");
            // Seven inputs at stride 3 with a kernel of 6 reach 6·3 + 6 = 24 columns, so each of
            // the three output rows has room for 21 finished ones and an overhang of 3.
            std::vector<float> q16(3 * (7 * 3 + 3)), q32(q16.size());
            t16.forward_rows(xt.data(), 7, 7, true, q16.data(), 7 * 3 + 3, s16);
            t32.forward_rows(xt.data(), 7, 7, true, q32.data(), 7 * 3 + 3, s32);
            // Rows start 24 apart, but the comparison stops after 21 columns: the overhang is not
            // finished output.
            for (std::int64_t o = 0; o < 3; ++o)
                expect_same_sums(std::vector<float>(q16.begin() + o * 24, q16.begin() + o * 24 + 21),
                                 std::vector<float>(q32.begin() + o * 24, q32.begin() + o * 24 + 21), 10,
                                 "transposed rows");
        }
    }
}

TEST(SpeechKernels, EluCopyIsTheEluInOnePassForEveryTail) {
    // Sizes around the 8-wide loop; values from −100 (past the clamp) to 3.
    for (std::int64_t n = 1; n <= 37; ++n) {
        std::vector<float> x(static_cast<std::size_t>(n));
        // The slope crosses zero between i = 18 (about 0.03) and i = 19 (about -0.13). The -100 at
        // i = 4, 9, 14 and so on puts negative values into short arrays and into tails as well.
        for (std::int64_t i = 0; i < n; ++i) x[i] = i % 5 == 4 ? -100.0f : 3.0f - 6.1f * static_cast<float>(i) / 37;
        std::vector<float> y(x.size());
        elu_copy(x.data(), y.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            const float want = x[i] < 0 ? std::expm1(x[i]) : x[i];
            ASSERT_NEAR(y[i], want, 4e-7f) << n << " at " << i;
        }
        std::vector<float> in_place = x;
        // With one array as source and destination, an element must be read before its place is
        // written.
        elu_copy(in_place.data(), in_place.data(), n);
        EXPECT_EQ(in_place, y) << n;
    }
}

}  // namespace
}  // namespace orvik::speech
