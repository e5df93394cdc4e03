// The tensor type, its kernels and the weights reader, against plain
// references and against hand-made weight files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "reference.h"
#include "base/fs_error.h"
#include "speech-model/tensor/ops.h"
#include "support/file_helpers.h"

namespace orvik::speech::test {
namespace {

using orvik::testing::error_of;

// Runs tensor views, numeric kernels and the weights reader, and compares the results with
// literals or with double-precision references. The kernel tests draw random tensors, convert them
// with to_double and give the same numbers to a kernel and to its reference. The reader tests get
// their data in two ways: Weights supplies named tensors, while file_of joins a length, a JSON
// header and raw data into a file with a chosen layout or defect. Failures are compared by message
// text through error_of, so rewording a message breaks a test.
TEST(SpeechTensor, ViewsShareStorageAndCopiesAreDense) {
    // Each element holds its own flat index, so [i, j, k] is 12i + 4j + k and the literals below
    // can be read as positions.
    Tensor t = Tensor::from_values({2, 3, 4}, [] {
        std::vector<float> v(24);
        for (int i = 0; i < 24; ++i) v[i] = static_cast<float>(i);
        return v;
    }());
    Tensor tr = t.transpose(1, 2);  // [2, 4, 3]
    EXPECT_EQ(tr.shape(), (Shape{2, 4, 3}));
    EXPECT_FALSE(tr.is_contiguous());
    // Swapping dimensions 1 and 2 swaps the last two indices: both sides read 12 + 4 + 2 = 18.
    EXPECT_EQ(tr.at({1, 2, 1}), t.at({1, 1, 2}));
    // The arguments are dimension, start and length, so this keeps columns 1 and 2 of each row of
    // four.
    Tensor n = t.narrow(2, 1, 2);
    EXPECT_EQ(n.to_vector(), (std::vector<float>{1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}));
    EXPECT_TRUE(n.shares_storage_with(t));
    Tensor c = tr.contiguous();
    EXPECT_TRUE(c.is_contiguous());
    EXPECT_FALSE(c.shares_storage_with(t));
    EXPECT_EQ(c.to_vector(), tr.to_vector());
    // The -1 is worked out from the element count: 24 / 6 = 4.
    EXPECT_EQ(t.reshape({6, -1}).shape(), (Shape{6, 4}));
    // A strided view must be flattened in its logical order, 0, 4, 8, 1, 5, 9 and so on;
    // relabelling the storage as it lies would give 0, 1, 2.
    EXPECT_EQ(tr.reshape({24}).to_vector(), tr.to_vector());
    EXPECT_EQ(t.unsqueeze(1).shape(), (Shape{2, 1, 3, 4}));
    EXPECT_EQ(t.unsqueeze(1).squeeze(1).to_vector(), t.to_vector());
    // Row 2 is put before rows 0 and 1, so j starts with 8, and its row 2 is row 1 of t.
    Tensor j = cat({t.narrow(1, 2, 1), t.narrow(1, 0, 2)}, 1);
    EXPECT_EQ(j.at({0, 0, 0}), 8.0f);
    EXPECT_EQ(j.at({1, 2, 3}), t.at({1, 1, 3}));
    // Writing into a view reaches the original.
    n.at({0, 0, 0}) = 100.0f;
    // n begins at column 1, so its first element is t[0, 0, 1]. The write comes last because the
    // checks above rely on the original values.
    EXPECT_EQ(t.at({0, 0, 1}), 100.0f);
}

TEST(SpeechTensor, ShapeErrorsNameTheShapes) {
    Tensor t = Tensor::zeros({1, 8, 4});
    // The range end is start plus length, 3 + 6 = 9, which passes the size 8.
    EXPECT_EQ(error_of([&] { t.narrow(1, 3, 6); }), "narrow: range 3..9 outside dimension 1 of size 8 of [1, 8, 4]");
    // The 32 elements cannot be divided by 5, so no size fits the -1.
    EXPECT_EQ(error_of([&] { t.reshape({5, -1}); }), "reshape: cannot view [1, 8, 4] as [5, -1]");
    // A weight is [outputs, inputs]: this one wants a last dimension of 6 and the input has 4.
    EXPECT_EQ(error_of([&] { linear(t, Tensor::zeros({4, 6}), nullptr); }),
              "linear: input [1, 8, 4] does not fit weight [4, 6]");
    EXPECT_EQ(error_of([&] { t.squeeze(1); }), "squeeze: dimension 1 of [1, 8, 4] is not of size 1");
}

TEST(SpeechKernels, LinearAndNormsMatchTheReference) {
    Rng rng;
    // The last dimension stays 7 to fit the weight and the norm scales; only the leading
    // dimensions vary.
    for (Shape xs : {Shape{1, 7}, Shape{2, 3, 7}, Shape{1, 1, 7}}) {
        Tensor x = rng.tensor(xs);
        Tensor w = rng.tensor({5, 7}), b = rng.tensor({5});
        Vec bv = to_double(b);
        // A strided input works as well as a dense one.
        Tensor xt = x.clone().transpose(0, x.rank() - 1).contiguous().transpose(0, x.rank() - 1);
        expect_close(linear(xt, w, &b), ref_linear(to_double(x), 7, to_double(w), 5, &bv), 1e-5, "linear");
        expect_close(linear(x, w, nullptr), ref_linear(to_double(x), 7, to_double(w), 5, nullptr), 1e-5);
        Tensor g = rng.tensor({7}), h = rng.tensor({7});
        Vec gv = to_double(g), hv = to_double(h);
        expect_close(layer_norm(x, &g, &h, 1e-5), ref_layer_norm(to_double(x), 7, &gv, &hv, 1e-5), 1e-5, "norm");
        expect_close(rms_norm(x, g, 1e-5), ref_rms_norm(to_double(x), 7, gv, 1e-5), 1e-5, "rms");
    }
    Tensor row = Tensor::from_values({1, 3}, {1, 2, 3});
    // The mean is 2 and the variance divides by n: 2/3, so the outer elements become about ±1 /
    // sqrt(2/3) = ±1.2247.
    expect_close(layer_norm(row, nullptr, nullptr, 1e-6), {-1.224744, 0, 1.224744}, 1e-6);
    // Here the mean is not subtracted from the output, and the variance divides by n - 1: it is 1,
    // so 1 becomes 1 / sqrt(1 + 1e-5) = 0.999995.
    expect_close(rms_norm(row, Tensor::from_values({3}, {1, 1, 1}), 1e-5), {0.999995, 1.999990, 2.999985}, 1e-6);
    // Variance 5/3: y = x / sqrt(5/3).
    Tensor four = Tensor::from_values({4}, {1, 2, 3, 4});
    expect_close(rms_norm(four, Tensor::from_values({4}, {1, 1, 1, 1}), 0.0), {0.774597, 1.549193, 2.323790, 3.098387},
                 1e-6);
    // Equal elements: the variance is 0 and each becomes c·alpha / sqrt(eps).
    expect_close(rms_norm(Tensor::from_values({3}, {2, 2, 2}), Tensor::from_values({3}, {1, 0.5f, 2}), 1e-4),
                 {200, 100, 400}, 1e-5);
}

TEST(SpeechKernels, ActivationsAndSoftmaxMatchTheReference) {
    Rng rng;
    Tensor x = rng.tensor({3, 9}, 4.0f);
    Vec xv = to_double(x);
    expect_close(silu(x), map(xv, ref_silu), 1e-6, "silu");
    expect_close(gelu_tanh(x), map(xv, ref_gelu), 1e-6, "gelu");
    expect_close(elu(x), map(xv, ref_elu), 1e-6, "elu");
    // The kernel overwrites its argument, so it works on a copy; the expected values come from xv,
    // taken beforehand.
    Tensor s = x.clone();
    softmax_last_inplace(s);
    Vec want(xv.size());
    // Each row of nine is normalised by its own sum, so a kernel that ran over the whole tensor
    // would fail.
    for (int r = 0; r < 3; ++r) {
        double sum = 0;
        for (int i = 0; i < 9; ++i) sum += std::exp(xv[r * 9 + i]);
        for (int i = 0; i < 9; ++i) want[r * 9 + i] = std::exp(xv[r * 9 + i]) / sum;
    }
    expect_close(s, want, 1e-6, "softmax");
}

TEST(SpeechKernels, ConvolutionsMatchTheReference) {
    Rng rng;
    struct Case {
        std::int64_t B, C, T, O, K, stride, dilation, groups;
    };
    // The cases cover stride, dilation, grouping and a kernel of width 1; the last has as many
    // groups as channels, so each output channel sees a single input channel.
    for (const Case& c : {Case{1, 3, 11, 4, 3, 1, 1, 1}, Case{2, 4, 20, 6, 4, 2, 1, 2}, Case{1, 2, 17, 3, 3, 1, 3, 1},
                          Case{1, 5, 9, 5, 1, 1, 1, 1}, Case{1, 4, 12, 4, 5, 3, 2, 4}}) {
        Tensor x = rng.tensor({c.B, c.C, c.T});
        // A group sees only its share of the input channels: 4 channels in 2 groups make the
        // weight [6, 2, 4].
        Tensor w = rng.tensor({c.O, c.C / c.groups, c.K});
        Tensor b = rng.tensor({c.O});
        Vec bv = to_double(b);
        // The reference fills in the output length, so the shape check does not depend on conv1d
        // itself.
        std::int64_t n = 0;
        Vec want = ref_conv1d(to_double(x), c.B, c.C, c.T, to_double(w), c.O, c.K, &bv, c.stride, c.dilation, c.groups,
                              &n);
        Tensor y = conv1d(x, w, &b, c.stride, c.dilation, c.groups);
        EXPECT_EQ(y.shape(), (Shape{c.B, c.O, n}));
        expect_close(y, want, 1e-5, "conv1d");
    }
    // The dilation field must stay 1 here because conv_transpose1d takes no dilation. In the last
    // case the kernel (2) is shorter than the stride (3), which leaves output positions that
    // receive nothing but the bias.
    for (const Case& c : {Case{1, 3, 5, 4, 6, 3, 1, 1}, Case{2, 4, 3, 6, 4, 2, 1, 2}, Case{1, 6, 4, 6, 8, 4, 1, 6},
                          Case{1, 2, 4, 3, 2, 3, 1, 1}}) {
        Tensor x = rng.tensor({c.B, c.C, c.T});
        // The transposed weight puts input channels first and divides the outputs by the groups: C
        // = 4, O = 6 and 2 groups give [4, 3, 4].
        Tensor w = rng.tensor({c.C, c.O / c.groups, c.K});
        Tensor b = rng.tensor({c.O});
        Vec bv = to_double(b);
        Tensor y = conv_transpose1d(x, w, &b, c.stride, c.groups);
        // Inputs are laid down stride apart and the last one adds a full kernel: (5 - 1) * 3 + 6 =
        // 18 for the first case.
        EXPECT_EQ(y.shape(), (Shape{c.B, c.O, (c.T - 1) * c.stride + c.K}));
        expect_close(y,
                     ref_conv_transpose1d(to_double(x), c.B, c.C, c.T, to_double(w), c.O / c.groups, c.K, &bv, c.stride,
                                          c.groups),
                     1e-5, "conv_transpose1d");
    }
}

TEST(SpeechKernels, EmbeddingPicksRows) {
    Tensor table = Tensor::from_values({3, 2}, {0, 1, 10, 11, 20, 21});
    // Ids may repeat and come in any order; the output follows the id list, not the table.
    EXPECT_EQ(embedding(table, {2, 0, 2}).to_vector(), (std::vector<float>{20, 21, 0, 1, 20, 21}));
    // Rows count from 0, so 3 is the first id out of range.
    EXPECT_EQ(error_of([&] { embedding(table, {3}); }), "embedding: id 3 outside a table of 3 rows");
}

// ---- Weights file ---------------------------------------------------------

std::string le64(std::uint64_t v) {
    std::string s(8, '\0');
    // Shifting puts the lowest byte first whatever the host's byte order: 5 becomes the byte 5
    // followed by seven zeros.
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The length prefix counts the header only, neither its own eight bytes nor the data, and data
// offsets start after the header.
std::string file_of(const std::string& header, const std::string& data) { return le64(header.size()) + header + data; }

std::string floats(const std::vector<float>& v) {
    // Copies the floats' memory as it lies, so the file is right only on a host that stores them
    // little-endian.
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

TEST(SpeechWeights, ScopesReadTensorsByDottedNames) {
    Weights w;
    w.add("flow_lm.flow_net.res_blocks.0.in_ln.weight", {4});
    w.add("flow_lm.bos_emb", {2, 3});
    WeightScope root = w.open("flow_lm");
    // A child with an index adds two name parts, here "res_blocks" and "0".
    WeightScope ln = root.child("flow_net").child("res_blocks", 0).child("in_ln");
    EXPECT_EQ(ln.prefix(), "flow_lm.flow_net.res_blocks.0.in_ln");
    EXPECT_EQ(ln.tensor("weight", {4}).to_vector(), w.get("flow_lm.flow_net.res_blocks.0.in_ln.weight").to_vector());
    EXPECT_TRUE(root.contains("bos_emb"));
    EXPECT_FALSE(root.contains("emb_std"));
    EXPECT_EQ(error_of([&] { root.tensor("emb_std", {32}); }), "cannot find tensor flow_lm.emb_std");
    // Both shapes hold six elements, so this shows that dimensions are compared and not just the
    // count.
    EXPECT_EQ(error_of([&] { root.tensor("bos_emb", {6}); }),
              "shape mismatch for flow_lm.bos_emb: expected [6], found [2, 3]");
    // F32 data is read in place from the mapping.
    Tensor t = root.tensor("bos_emb", {2, 3});
    EXPECT_EQ(t.to_vector(), w.get("flow_lm.bos_emb").to_vector());
}

TEST(SpeechWeights, ConvertsHalfFloatsAndUnalignedData) {
    orvik::testing::TempDir dir;
    // F16 1.0, -2.0, 0.5 and a subnormal; BF16 1.5; F32 at an odd offset.
    std::string f16 = std::string("\x00\x3c\x00\xc0\x00\x38\x01\x00", 8);
    // The length is passed explicitly, as for the F16 bytes above, where a zero byte would
    // otherwise end the string early.
    std::string bf16 = std::string("\xc0\x3f", 2);
    std::string f32 = floats({3.25f});
    std::string header =
        R"({"a":{"dtype":"F16","shape":[4],"data_offsets":[0,8]},"b":{"dtype":"BF16","shape":[1],"data_offsets":[8,10]},)"
        R"("c":{"dtype":"F32","shape":[1],"data_offsets":[11,15]},"i":{"dtype":"I64","shape":[1],"data_offsets":[15,23]},)"
        R"("__metadata__":{"format":"pt"}})";
    // The "x" fills byte 10, which no tensor claims, and pushes the F32 value to 11. The parts add
    // up to 8 + 2 + 1 + 4 + 8 = 23 bytes, so changing one means changing the offsets in the
    // header.
    orvik::testing::write_text(dir.path() / "m.safetensors", file_of(header, f16 + bf16 + "x" + f32 + le64(5)));
    WeightScope s(WeightFile::open(dir.path() / "m.safetensors"), "");
    Vec a = to_double(s.tensor("a", {4}));
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], -2.0);
    EXPECT_EQ(a[2], 0.5);
    // The smallest half-float subnormal is 2^-24, which is a normal number in 32 bits, so the
    // conversion has to renormalise it instead of just moving the exponent.
    EXPECT_FLOAT_EQ(a[3], 5.9604645e-8f);
    EXPECT_EQ(s.tensor("b", {1}).to_vector()[0], 1.5f);
    EXPECT_EQ(s.tensor("c", {1}).to_vector()[0], 3.25f);
    // An integer tensor does not stop the file from opening; it is refused only when read.
    EXPECT_EQ(error_of([&] { s.tensor("i", {1}); }), "tensor i has dtype I64, which cannot be read as 32-bit floats");
}

TEST(SpeechWeights, RefusesDamagedFiles) {
    orvik::testing::TempDir dir;
    // This entry is valid for eight bytes of data, so the case that uses it fails only because
    // four are supplied.
    const std::string ok_entry = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // The huge length also exceeds the file, yet the limit is what gets reported, so that check
    // comes first. The two overflow cases would both wrap to 0 in 64 bits: 2^32 * 2^32 elements,
    // and 2^62 elements of 4 bytes. They must be caught while multiplying, before sizes are
    // compared. Reversed offsets need their own check because an unsigned end minus start would
    // wrap as well.
    const std::vector<Case> cases = {
        {"empty", "", "invalid safetensors file: 0 bytes cannot hold the header length"},
        {"short length", std::string("\x10\x00\x00", 3), "invalid safetensors file: 3 bytes cannot hold the header length"},
        {"header beyond the file", le64(1000) + "{}",
         "invalid safetensors file: header of 1000 bytes is longer than the 2 bytes after its length"},
        {"huge header length", le64(~0ull) + "{}",
         "invalid safetensors file: header of 18446744073709551615 bytes exceeds the limit of 100000000 bytes"},
        {"truncated data", file_of(ok_entry, floats({1})),
         "invalid safetensors header: tensor w has data offsets [0, 8] outside the 4 bytes of data"},
        {"lying offsets", file_of(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[4,20]}})", floats({1, 2})),
         "invalid safetensors header: tensor w has data offsets [4, 20] outside the 8 bytes of data"},
        {"reversed offsets", file_of(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[8,0]}})", floats({1, 2})),
         "invalid safetensors header: tensor w has data offsets [8, 0] outside the 8 bytes of data"},
        {"size disagrees", file_of(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", floats({1, 2})),
         "invalid safetensors header: tensor w holds 8 bytes but dtype F32 and shape [3] need 12"},
        {"overflowing shape",
         file_of(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", floats({1, 2})),
         "invalid safetensors header: shape of tensor w is too large"},
        {"overflowing bytes",
         file_of(R"({"w":{"dtype":"F32","shape":[4611686018427387904],"data_offsets":[0,8]}})", floats({1, 2})),
         "invalid safetensors header: shape of tensor w is too large"},
        {"negative offset", file_of(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[-1,8]}})", floats({1, 2})),
         "invalid safetensors header: data_offsets of tensor w is not an unsigned integer"},
        {"unknown dtype", file_of(R"({"w":{"dtype":"Q4","shape":[2],"data_offsets":[0,8]}})", floats({1, 2})),
         "invalid safetensors header: tensor w has the unknown dtype Q4"},
        {"not an object", file_of("[1,2]", ""), "invalid safetensors header: not a JSON object"},
        {"missing offsets", file_of(R"({"w":{"dtype":"F32","shape":[2]}})", floats({1, 2})),
         "invalid safetensors header: tensor w has no data_offsets pair"},
    };
    for (const Case& c : cases) {
        auto path = dir.path() / "bad.safetensors";
        // The same path is rewritten for each case; opening alone must fail, before a tensor is
        // asked for.
        orvik::testing::write_text(path, c.bytes);
        EXPECT_EQ(error_of([&] { WeightFile::open(path); }), c.error) << c.what;
    }
    // Not JSON at all: the JSON reader's text follows the prefix.
    orvik::testing::write_text(dir.path() / "j.safetensors", file_of("{\"w\":", ""));
    // rfind with position 0 finds the prefix only at the very start, so the parser's own wording
    // is left open.
    EXPECT_EQ(error_of([&] { WeightFile::open(dir.path() / "j.safetensors"); }).rfind("invalid safetensors header: ", 0),
              0u);
    EXPECT_EQ(error_of([&] { WeightFile::open(dir.path() / "missing.safetensors"); }), os_error_text(ENOENT));
}

TEST(SpeechWeights, BorrowedTensorsKeepTheMappingAlive) {
    Weights w;
    w.add("x", {3});
    // Declared outside the block so that it outlives the scope it is read from; a bare pointer
    // tied to that scope would dangle at the comparison below.
    Tensor t;
    {
        WeightScope s = w.open("");
        t = s.tensor("x", {3});
    }
    EXPECT_EQ(t.to_vector(), w.get("x").to_vector());
}

}  // namespace
}  // namespace orvik::speech::test
