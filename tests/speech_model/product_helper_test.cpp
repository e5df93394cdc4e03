// Products shared with a helping thread: the same bits as one thread alone on
// awkward sizes, the helper really taking blocks, failures on either thread
// becoming the owner's error, and the helper leaving when its own work comes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "speech-model/tensor/ops.h"
#include "speech-model/tensor/product_helper.h"
#include "support/file_helpers.h"
#include "support/hang_limit.h"
#include "support/speech_model/helping_thread.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;
using testing::HelpingThread;

std::vector<float> values(std::int64_t n, std::uint32_t seed) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) - 0.5f;
    }
    return v;
}

struct Blocking {
    explicit Blocking(ProductBlocking b) : previous(set_product_blocking(b)) {}
    ~Blocking() { set_product_blocking(previous); }
    ProductBlocking previous;
};

TEST(SharedProducts, GiveTheSameBitsAsOneThreadOnOddSizes) {
    // Small blocks, so every size below is cut into several.
    Blocking small({.vector_rows = 7, .min_shared_work = 1});
    ProductHelper helper;
    HelpingThread helping(helper);
    struct Case {
        std::int64_t m, n, k;
        float beta;
    };
    const Case cases[] = {{1, 1, 1, 0.0f},   {1, 13, 5, 0.0f},  {1, 129, 33, 0.0f}, {1, 1001, 67, 1.0f},
                          {3, 15, 9, 0.0f},  {5, 127, 31, 0.5f}, {50, 301, 65, 0.0f}, {2, 7, 1, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.m << "x" << c.n << "x" << c.k << " beta " << c.beta);
        const std::vector<float> a = values(c.m * c.k, 1), b = values(c.n * c.k, 2), c0 = values(c.m * c.n, 3);
        std::vector<float> alone = c0, shared = c0;
        gemm_abt(c.m, c.n, c.k, a.data(), c.k, b.data(), c.k, alone.data(), c.n, c.beta);
        // Repeated, so the helper (which may be slow to wake) surely takes part.
        for (int round = 0; round < 20; ++round) {
            shared = c0;
            ScopedProductHelper use(helper);
            gemm_abt(c.m, c.n, c.k, a.data(), c.k, b.data(), c.k, shared.data(), c.n, c.beta);
            ASSERT_EQ(std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(float)), 0) << "round " << round;
        }
    }
    // A product long enough for the helper to wake, until it has taken part
    // (it may be slow to be scheduled on a busy machine).
    {
        const std::int64_t n = 20001, k = 257;
        const std::vector<float> a = values(k, 8), b = values(n * k, 9);
        std::vector<float> alone(static_cast<std::size_t>(n)), shared(static_cast<std::size_t>(n));
        gemm_abt(1, n, k, a.data(), k, b.data(), k, alone.data(), n);
        ScopedProductHelper use(helper);
        for (int round = 0; round < 500 && helper.helped_blocks() == 0; ++round) {
            gemm_abt(1, n, k, a.data(), k, b.data(), k, shared.data(), n);
            ASSERT_EQ(std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(float)), 0) << "round " << round;
        }
    }
    EXPECT_GT(helper.helped_blocks(), 0);
    // The products went through linear() too: one and the same result.
    const Tensor x = Tensor::from_values({2, 3, 19}, values(2 * 3 * 19, 4));
    const Tensor w = Tensor::from_values({41, 19}, values(41 * 19, 5));
    const Tensor expected = linear(x, w, nullptr);
    ScopedProductHelper use(helper);
    EXPECT_EQ(linear(x, w, nullptr).to_vector(), expected.to_vector());
}

TEST(SharedProducts, FailuresOnEitherThreadBecomeTheOwnersError) {
    ProductHelper helper;
    HelpingThread helping(helper);
    const std::thread::id owner = std::this_thread::get_id();
    for (bool on_helper : {false, true}) {
        std::atomic<int> ran{0};
        std::string text;
        // The helper may be slow to wake (on a busy machine, for many
        // products): the blocks wait a little for it, and the product is
        // run again until a block of the failing side has run.
        orvik::testing::eventually([&] {
            text = error_of([&] {
                helper.run(64, [&](std::int64_t) {
                    ++ran;
                    const bool here = std::this_thread::get_id() == owner;
                    if (here != on_helper) throw std::runtime_error(on_helper ? "helper block failed" : "owner failed");
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                });
            });
            return !text.empty();
        });
        EXPECT_EQ(text, on_helper ? "helper block failed" : "owner failed");
        EXPECT_GT(ran.load(), 0);
    }
    // A failed product leaves the helper usable.
    std::atomic<int> sum{0};
    helper.run(100, [&](std::int64_t i) { sum += static_cast<int>(i); });
    EXPECT_EQ(sum.load(), 4950);
}

TEST(SharedProducts, HelperLeavesWhenItsOwnWorkArrives) {
    ProductHelper helper;
    std::atomic<bool> work{false};
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        helper.help_until([&] { return work.load(); });
        returned = true;
    });
    // A product runs whole on the owner even while the helper waits.
    std::atomic<int> blocks{0};
    helper.run(10, [&](std::int64_t) { ++blocks; });
    EXPECT_EQ(blocks.load(), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    work = true;
    helper.notify();
    thread.join();
    EXPECT_TRUE(returned.load());
    // With nobody helping, the owner does every block itself.
    blocks = 0;
    helper.run(5, [&](std::int64_t) { ++blocks; });
    EXPECT_EQ(blocks.load(), 5);
}

}  // namespace
}  // namespace orvik::speech
