#pragma once
// A second thread's share of the large matrix products.
//
// The products cut their output into fixed blocks of weight rows whose
// boundaries depend only on the shapes (see gemm_abt in ops.h); every block
// is one OpenBLAS call. A thread that owns a ProductHelper and installs it
// (ScopedProductHelper) offers each large product's blocks to the helper: both
// threads claim blocks one at a time until none is left, and the product
// returns once every claimed block is written. Which thread computes a block
// never changes how it is computed, so a product gives the same bits with and
// without help.
//
// The helping thread is one that has work of its own (the audio decoder): it
// calls help_until with the test for that work and serves products only
// while the test is false, checking it again between blocks. When it is busy
// the owner simply computes every block itself; nothing ever waits for the
// helper to arrive.
//
// A failure inside a block (on either thread) is kept and thrown on the
// owner's thread as orvik::Error once every block has ended; nothing escapes
// the helping thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvik::speech {

class ProductHelper {
public:
    ProductHelper() = default;
    ProductHelper(const ProductHelper&) = delete;
    ProductHelper& operator=(const ProductHelper&) = delete;

    //! Owner's side: runs block(0) .. block(blocks − 1), sharing them with the
    //! helping thread while it is in help_until. Throws orvik::Error with the
    //! first failure's text after all blocks have ended.
    void run(std::int64_t blocks, const std::function<void(std::int64_t)>& block);

    //! Helping thread's side: returns as soon as ready() is true (checked at
    //! once, after every block and after every notify()), serving the owner's
    //! products until then. ready() must not throw.
    void help_until(const std::function<bool()>& ready);

    //! Makes help_until look at its ready() again (after the helping thread's
    //! own work arrived).
    void notify();

    //! Blocks the helping thread has computed so far (tests).
    std::int64_t helped_blocks() const { return helped_.load(); }

private:
    struct Job {
        const std::function<void(std::int64_t)>* block = nullptr;
        std::int64_t blocks = 0;
        std::atomic<std::int64_t> next{0};
        int helpers = 0;  // under mutex_
        std::optional<std::string> failure;  // under mutex_
    };
    void run_claimed(Job& job, const std::function<bool()>* stop, bool on_helper);

    std::mutex mutex_;
    std::condition_variable changed_;
    Job* job_ = nullptr;
    std::uint64_t pokes_ = 0;
    std::atomic<std::int64_t> helped_{0};
};

//! The helper the calling thread's products share their blocks with, or null.
ProductHelper* current_product_helper();

//! Installs a helper for the calling thread's products for its lifetime.
class ScopedProductHelper {
public:
    explicit ScopedProductHelper(ProductHelper& helper);
    ~ScopedProductHelper();
    ScopedProductHelper(const ScopedProductHelper&) = delete;
    ScopedProductHelper& operator=(const ScopedProductHelper&) = delete;

private:
    ProductHelper* previous_;
};

}  // namespace orvik::speech
