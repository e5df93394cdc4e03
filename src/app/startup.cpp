#include "app/startup.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "dispatch/all_commands.h"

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

}  // namespace

Configuration build_configuration_on_large_stack(const ConfigurationBuilder& build) {
    ConfigurationJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_t thread;
    bool created = pthread_attr_init(&attr) == 0;
    if (created) {
        created = pthread_attr_setstacksize(&attr, kConfigurationThreadStack) == 0 &&
                  pthread_create(&thread, &attr, &run_configuration_job, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!created) fail_startup("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result) {
        fail_startup("the generated application context failed during its creation: " + job.failure);
    }
    return std::move(*job.result);
}

std::unique_ptr<Application> start_application(dispatch::EventSink& events,
                                               const ConfigurationBuilder& build_configuration) {
    // ffmpeg may exit while frames are still being written to it; a closed
    // pipe must fail the write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    auto application = std::make_unique<Application>(events);
    register_managed_states(application->app().states());
    dispatch::register_all_commands(application->registry());
    application->app().set_configuration(build_configuration_on_large_stack(build_configuration));
    return application;
}

}  // namespace orvik::app
