/*
 * Gives module tests an independent answer to compare with. Weights draws random tensors, writes
 * them to a file and opens a scope on it for the module under test, while the ref_ functions
 * compute on the same values in double and expect_close joins the two results. A Vec carries no
 * shape, so the caller passes the sizes and must keep them consistent with the data. The streaming
 * references build on the plain ones: one pads and calls ref_conv1d, the other cuts the output of
 * ref_conv_transpose1d. Weights::open writes the list as it stands, so weights have to be added
 * before it is called.
 */
#pragma once
// Plain references for the speech model's modules: straightforward loops in
// double precision over dense row-major arrays, and helpers that generate
// random small weights into a real safetensors file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "speech-model/tensor/tensor.h"
#include "speech-model/weights/safetensors.h"
#include "support/temp_home.h"

namespace orvik::speech::test {

using Vec = std::vector<double>;

// Widening float to double is exact, so the comparison sees the tensor's own values.
inline Vec to_double(const Tensor& t) {
    std::vector<float> f = t.to_vector();
    return Vec(f.begin(), f.end());
}

// Rounds each double to float, so a round trip through a tensor can lose digits.
inline Tensor to_tensor(const Shape& shape, const Vec& v) {
    return Tensor::from_values(shape, std::vector<float>(v.begin(), v.end()));
}

// The fixed default seed makes runs repeat with the same standard library. Values depend on the
// order of draws, so an extra draw early in a test changes each later one.
class Rng {
public:
    explicit Rng(unsigned seed = 7) : gen_(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen_); }
    Tensor tensor(const Shape& shape, float scale = 1.0f) {
        std::vector<float> v(static_cast<std::size_t>(shape_numel(shape)));
        for (float& x : v) x = uniform(-scale, scale);
        return Tensor::from_values(shape, v);
    }

private:
    std::mt19937 gen_;
};

// Random weights written to a real file, read back through WeightScope.
class Weights {
public:
    explicit Weights(unsigned seed = 11) : rng_(seed) {}
    // Draws from the generator even when the name exists and is replaced. The returned reference
    // points into a vector, so a later add of a new name, or a remove, can invalidate it.
    const Tensor& add(const std::string& name, const Shape& shape, float scale = 0.3f) {
        return set(name, rng_.tensor(shape, scale));
    }
    // A known name is overwritten in place, which keeps names unique in the file and lets a test
    // change one weight's shape between two opens.
    const Tensor& set(const std::string& name, const Tensor& t) {
        for (auto& [n, v] : list_)
            if (n == name) return v = t;
        list_.emplace_back(name, t);
        return list_.back().second;
    }
    // Does nothing when the name is absent.
    void remove(const std::string& name) {
        std::erase_if(list_, [&](const auto& e) { return e.first == name; });
    }
    const Tensor& get(const std::string& name) const {
        for (const auto& [n, v] : list_)
            if (n == name) return v;
        throw std::runtime_error("test weight missing: " + name);
    }
    Vec values(const std::string& name) const { return to_double(get(name)); }
    // Each call writes a new numbered file (w0, w1, ...), so changing the list and opening again
    // leaves earlier files as they were.
    WeightScope open(const std::string& prefix) {
        std::filesystem::path p = dir_.path() / ("w" + std::to_string(files_++) + ".safetensors");
        write_safetensors(p, list_);
        return WeightScope(WeightFile::open(p), prefix);
    }
    Rng& rng() { return rng_; }

private:
    Rng rng_;
    orvik::testing::TempDir dir_;
    std::vector<std::pair<std::string, Tensor>> list_;
    int files_ = 0;
};

// |got − want| ≤ tol · (1 + |want|) for every element.
inline void expect_close(const Tensor& got, const Vec& want, double tol, const std::string& what = "") {
    Vec g = to_double(got);
    // ASSERT_ macros return only from this helper; the calling test goes on after a failure.
    ASSERT_EQ(g.size(), want.size()) << what;
    for (std::size_t i = 0; i < g.size(); ++i) {
        // A NaN in the reference demands a NaN at the same place, since ASSERT_NEAR can never
        // accept one.
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(g[i])) << what << " at " << i;
            continue;
        }
        // Absolute near zero and relative for large values: with tol 1e-5 a reference of 3 allows
        // a difference of 4e-5.
        ASSERT_NEAR(g[i], want[i], tol * (1.0 + std::abs(want[i]))) << what << " at " << i;
    }
}

inline void expect_same(const Tensor& a, const Tensor& b, double tol, const std::string& what = "") {
    // expect_close compares only element counts, so [2, 3] against [3, 2] has to be caught here.
    ASSERT_EQ(a.shape(), b.shape()) << what;
    expect_close(a, to_double(b), tol, what);
}

// ---- References -----------------------------------------------------------

// y[r, o] = Σ_i x[r, i] · w[o, i] + b[o]; x [rows, in].
inline Vec ref_linear(const Vec& x, std::int64_t in, const Vec& w, std::int64_t out, const Vec* b) {
    // All leading axes are flattened into rows: 6 values with in = 3 make 2 rows. The size of x
    // must be a multiple of in.
    const std::int64_t rows = static_cast<std::int64_t>(x.size()) / in;
    Vec y(static_cast<std::size_t>(rows * out));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t o = 0; o < out; ++o) {
            double s = b ? (*b)[o] : 0.0;
            for (std::int64_t i = 0; i < in; ++i) s += x[r * in + i] * w[o * in + i];
            y[r * out + o] = s;
        }
    return y;
}

// Normalises each row with the variance divided by n and eps inside the root. With eps 0, [1, 3]
// has mean 2 and variance 1 and gives [−1, 1]. Null w or b stands for scale 1 or shift 0.
inline Vec ref_layer_norm(const Vec& x, std::int64_t n, const Vec* w, const Vec* b, double eps) {
    Vec y(x.size());
    for (std::size_t r = 0; r < x.size() / n; ++r) {
        double m = 0, v = 0;
        for (std::int64_t i = 0; i < n; ++i) m += x[r * n + i];
        m /= n;
        for (std::int64_t i = 0; i < n; ++i) v += (x[r * n + i] - m) * (x[r * n + i] - m);
        v /= n;
        for (std::int64_t i = 0; i < n; ++i)
            y[r * n + i] = (x[r * n + i] - m) / std::sqrt(v + eps) * (w ? (*w)[i] : 1.0) + (b ? (*b)[i] : 0.0);
    }
    return y;
}

// The mean serves the variance only; x itself is not centred. The divisor is n − 1, so n must be
// at least 2. With eps 0 and alpha 1, [1, 3] has variance 2 and gives about [0.707, 2.121].
inline Vec ref_rms_norm(const Vec& x, std::int64_t n, const Vec& alpha, double eps) {
    Vec y(x.size());
    for (std::size_t r = 0; r < x.size() / n; ++r) {
        double m = 0, v = 0;
        for (std::int64_t i = 0; i < n; ++i) m += x[r * n + i];
        m /= n;
        for (std::int64_t i = 0; i < n; ++i) v += (x[r * n + i] - m) * (x[r * n + i] - m);
        v /= (n - 1);
        for (std::int64_t i = 0; i < n; ++i) y[r * n + i] = x[r * n + i] / std::sqrt(v + eps) * alpha[i];
    }
    return y;
}

inline double ref_silu(double x) { return x / (1.0 + std::exp(-x)); }
// The tanh approximation of GELU, which differs slightly from the erf form.
inline double ref_gelu(double u) {
    return 0.5 * u * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (u + 0.044715 * u * u * u)));
}
inline double ref_elu(double x) { return x >= 0 ? x : std::exp(x) - 1.0; }

inline Vec map(Vec v, double (*f)(double)) {
    for (double& x : v) x = f(x);
    return v;
}

// Runs over the length of a, so b must be at least as long.
inline Vec plus(Vec a, const Vec& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

// One-dimensional convolution, no padding. x [B, C, T], w [O, C/g, K].
inline Vec ref_conv1d(const Vec& x, std::int64_t B, std::int64_t C, std::int64_t T, const Vec& w, std::int64_t O,
                      std::int64_t K, const Vec* bias, std::int64_t stride, std::int64_t dilation, std::int64_t groups,
                      std::int64_t* tout) {
    const std::int64_t Cg = C / groups, Og = O / groups;
    // A kernel spans (K − 1)·dilation + 1 inputs, and T must cover that. T = 11, K = 3, dilation
    // 2, stride 1: span 5, so 7 outputs.
    const std::int64_t n = (T - (K - 1) * dilation - 1) / stride + 1;
    *tout = n;
    Vec y(static_cast<std::size_t>(B * O * n));
    for (std::int64_t b = 0; b < B; ++b)
        for (std::int64_t o = 0; o < O; ++o)
            for (std::int64_t t = 0; t < n; ++t) {
                double s = bias ? (*bias)[o] : 0.0;
                // Output o reads only the Cg input channels of its own group: with C = O = 4 and 2
                // groups, o = 3 is in group 1 and reads channels 2 and 3.
                const std::int64_t g = o / Og;
                for (std::int64_t c = 0; c < Cg; ++c)
                    for (std::int64_t k = 0; k < K; ++k)
                        s += w[(o * Cg + c) * K + k] * x[(b * C + g * Cg + c) * T + t * stride + k * dilation];
                y[(b * O + o) * n + t] = s;
            }
    return y;
}

// Transposed convolution, full length (T − 1)·s + K. w [C, O/g, K].
inline Vec ref_conv_transpose1d(const Vec& x, std::int64_t B, std::int64_t C, std::int64_t T, const Vec& w,
                                std::int64_t Og, std::int64_t K, const Vec* bias, std::int64_t stride,
                                std::int64_t groups) {
    const std::int64_t Cg = C / groups, O = Og * groups, L = (T - 1) * stride + K;
    Vec y(static_cast<std::size_t>(B * O * L));
    for (std::int64_t b = 0; b < B; ++b)
        for (std::int64_t o = 0; o < O; ++o) {
            const std::int64_t g = o / Og, ol = o % Og;
            for (std::int64_t t = 0; t < T; ++t)
                for (std::int64_t j = 0; j < K; ++j) {
                    double s = 0;
                    for (std::int64_t c = 0; c < Cg; ++c)
                        s += w[((g * Cg + c) * Og + ol) * K + j] * x[(b * C + g * Cg + c) * T + t];
                    // Adds rather than assigns, because neighbouring input steps land on the same
                    // output columns when K > stride.
                    y[(b * O + o) * L + t * stride + j] += s;
                }
            // Added once per column after the sums; inside the loop above it would count again
            // wherever kernels overlap.
            if (bias)
                for (std::int64_t t = 0; t < L; ++t) y[(b * O + o) * L + t] += (*bias)[o];
        }
    return y;
}

// Causal conv over the whole signal with P zeros on the left: [B, O, T / stride].
inline Vec ref_causal_conv(const Vec& x, std::int64_t B, std::int64_t C, std::int64_t T, const Vec& w, std::int64_t O,
                           std::int64_t K, const Vec* bias, std::int64_t stride, std::int64_t dilation,
                           std::int64_t* tout) {
    // Padding that makes the first output end at input stride − 1, so no output looks ahead. K =
    // 3, dilation 2, stride 1 gives P = 4, and 11 inputs yield 11 outputs. The max covers strides
    // wider than the kernel's span.
    const std::int64_t P = std::max<std::int64_t>((K - 1) * dilation + 1 - stride, 0);
    Vec padded(static_cast<std::size_t>(B * C * (T + P)), 0.0);
    for (std::int64_t r = 0; r < B * C; ++r)
        for (std::int64_t t = 0; t < T; ++t) padded[r * (T + P) + P + t] = x[r * T + t];
    return ref_conv1d(padded, B, C, T + P, w, O, K, bias, stride, dilation, 1, tout);
}

// Streaming transposed conv over the whole signal: the first T·stride steps.
inline Vec ref_stream_convtr(const Vec& x, std::int64_t B, std::int64_t C, std::int64_t T, const Vec& w,
                             std::int64_t Og, std::int64_t K, const Vec* bias, std::int64_t stride,
                             std::int64_t groups) {
    Vec full = ref_conv_transpose1d(x, B, C, T, w, Og, K, bias, stride, groups);
    // Later input could still add to columns past T·stride, so they are cut: T = 9, K = 7, stride
    // 3 has L = 31 and keeps 27. With K < stride the full length is the shorter one (K = 2: 26
    // against 27) and is kept whole.
    const std::int64_t O = Og * groups, L = (T - 1) * stride + K, keep = K >= stride ? T * stride : L;
    Vec y(static_cast<std::size_t>(B * O * keep));
    for (std::int64_t r = 0; r < B * O; ++r)
        for (std::int64_t t = 0; t < keep; ++t) y[r * keep + t] = full[r * L + t];
    return y;
}

// Attention of one head: q [T, D], k and v [K, D]; visible(r, j).
template <class Visible>
Vec ref_attention_head(const Vec& q, const Vec& k, const Vec& v, std::int64_t T, std::int64_t K, std::int64_t D,
                       double scale, Visible&& visible) {
    Vec out(static_cast<std::size_t>(T * D), 0.0);
    for (std::int64_t r = 0; r < T; ++r) {
        Vec s(static_cast<std::size_t>(K));
        double mx = -INFINITY;
        for (std::int64_t j = 0; j < K; ++j) {
            if (!visible(r, j)) {
                s[j] = -INFINITY;
                continue;
            }
            double d = 0;
            for (std::int64_t i = 0; i < D; ++i) d += q[r * D + i] * k[j * D + i];
            s[j] = d * scale;
            mx = std::max(mx, s[j]);
        }
        double sum = 0;
        for (std::int64_t j = 0; j < K; ++j) {
            // Subtracting the largest score keeps exp finite: scores 1000 and 999 become exp(0)
            // and exp(−1). Hidden keys get weight 0. A row with no visible key divides 0 by 0 and
            // yields NaN, which expect_close then requires of the module too.
            s[j] = std::isinf(s[j]) ? 0.0 : std::exp(s[j] - mx);
            sum += s[j];
        }
        for (std::int64_t j = 0; j < K; ++j)
            for (std::int64_t i = 0; i < D; ++i) out[r * D + i] += s[j] / sum * v[j * D + i];
    }
    return out;
}

}  // namespace orvik::speech::test
