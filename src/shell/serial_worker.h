#pragma once
// One thread that runs jobs one after the other, in the order they were
// posted: the program's own commands run here, so a long one (a file sync)
// never holds the window's main loop, and their order stays the order in
// which the page sent them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvik::shell {

class SerialWorker {
public:
    explicit SerialWorker(std::string thread_name);
    // Finishes the job under way, drops the ones still waiting and joins.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

    // True when no job runs and none waits.
    bool idle();

private:
    void run();

    std::string thread_name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace orvik::shell
