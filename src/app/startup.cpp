#include "app/startup.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/all_commands.h"


namespace orvik::app {

namespace {

[[noreturn]] void fail_startup(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
}

struct ConfigurationJob {
    const ConfigurationBuilder* build;
    std::optional<Configuration> result;
    std::string failure;
};

void* run_configuration_job(void* arg) {
    auto* job = static_cast<ConfigurationJob*>(arg);
    pthread_setname_np(pthread_self(), "orvik-context");
    try {
        job->result = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

// The configuration built on a thread of its own with an 8 MiB stack, from
// its start until join().
class ConfigurationThread {
public:
    explicit ConfigurationThread(const ConfigurationBuilder& build) : job_{&build, std::nullopt, {}} {
        pthread_attr_t attr;
        bool created = pthread_attr_init(&attr) == 0;
        if (created) {
            created = pthread_attr_setstacksize(&attr, kConfigurationThreadStack) == 0 &&
                      pthread_create(&thread_, &attr, &run_configuration_job, &job_) == 0;
            pthread_attr_destroy(&attr);
        }
        if (!created) fail_startup("unable to create thread with 8MiB stack");
    }
    // A start that failed meanwhile still waits for the thread, which uses
    // this object.
    ~ConfigurationThread() {
        if (!joined_) pthread_join(thread_, nullptr);
    }
    ConfigurationThread(const ConfigurationThread&) = delete;
    ConfigurationThread& operator=(const ConfigurationThread&) = delete;

    Configuration join() {
        pthread_join(thread_, nullptr);
        joined_ = true;
        if (!job_.result) {
            fail_startup("the generated application context failed during its creation: " + job_.failure);
        }
        return std::move(*job_.result);
    }

private:
    ConfigurationJob job_;
    pthread_t thread_{};
    bool joined_ = false;
};

}  // namespace

Configuration build_configuration_on_large_stack(const ConfigurationBuilder& build) {
    return ConfigurationThread(build).join();
}

std::unique_ptr<Application> start_application(dispatch::EventSink& events,
                                               const ConfigurationBuilder& build_configuration) {
    // ffmpeg may exit while frames are still being written to it; a closed
    // pipe must fail the write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The configuration is built while the states and command rows are
    // installed: neither needs the other, and each takes a millisecond or two
    // of every start.
    ConfigurationThread configuration(build_configuration);
    auto application = std::make_unique<Application>(events);
    register_managed_states(application->app().states());
    app::register_all_commands(application->registry());
    application->app().set_configuration(configuration.join());
    return application;
}

}  // namespace orvik::app
