#pragma once
// A second thread that serves the products of a ProductHelper's owner until
// it is destroyed (for tests and benchmarks that share products the way the
// decoder thread does).
#include <atomic>
#include <thread>

#include "speech-model/tensor/product_helper.h"

namespace orvik::speech::testing {

class HelpingThread {
public:
    explicit HelpingThread(ProductHelper& helper)
        : helper_(helper), thread_([this] { helper_.help_until([this] { return stop_.load(); }); }) {}
    ~HelpingThread() {
        stop_ = true;
        helper_.notify();
        thread_.join();
    }
    HelpingThread(const HelpingThread&) = delete;
    HelpingThread& operator=(const HelpingThread&) = delete;

private:
    ProductHelper& helper_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvik::speech::testing
