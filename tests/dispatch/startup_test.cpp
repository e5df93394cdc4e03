/*
 * Checks what start-up leaves behind and how it fails: the states and commands the application
 * holds, the thread and stack its configuration is built on, and two faults that must end the
 * process. The normal path goes through start_application with an event sink that outlives the
 * application; the stack test calls the builder helper directly and measures from inside its
 * callback. The two failure tests are gtest death tests, so the exit happens in a child process,
 * and its status and error output are what is compared.
 */
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/audiobook_state.h"
#include "app/city_download_state.h"
#include "app/cloud_state.h"
#include "app/dictation_state.h"
#include "app/managed_states.h"
#include "app/tts_state.h"
#include "app/startup.h"
#include "dispatch/command_list.h"
#include "dispatch/events.h"
#include "support/temp_home.h"

using namespace orvik;

namespace {

// Measures the calling thread only, so it has to run inside the builder callback. If the
// attributes can't be read it returns 0, which fails the lower bound in the test instead of
// passing unnoticed.
std::size_t current_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        // The attributes object is initialised only when the call above succeeded, so reading and
        // destroying it both stay inside this branch.
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

}  // namespace

TEST(Startup, RegistersTheFiveStatesInOrderWithTheirStartValues) {
    // Declared before the application, so the temporary home is destroyed after it.
    orvik::testing::TempHome home;
    dispatch::NullEventSink events;
    auto application = app::start_application(events);
    auto& states = application->app().states();
    // Compares the sequence, not just the set: the same five names in another order fail.
    EXPECT_EQ(states.names(), (std::vector<std::string_view>{"CityDownloadState", "DictationState", "TtsState",
                                                             "AudiobookState", "CloudState"}));
    EXPECT_FALSE(application->app().state<app::CityDownloadState>().target());
    EXPECT_FALSE(application->app().state<app::CloudState>().busy.load());
    EXPECT_EQ(application->app().configuration().config.identifier, "com.pelmo.orvik-author");
    EXPECT_NE(application->app().configuration().config.find_window("main"), nullptr);
    // Every row that start-up installs is a command of the program.
    for (const auto* row : application->registry().rows()) {
        EXPECT_NE(dispatch::find_in_command_list(row->name), nullptr) << row->name;
    }
    // The loop above would pass on an empty registry, so the count is checked as well.
    EXPECT_GT(application->registry().size(), 0u);
}

TEST(Startup, BuildsTheConfigurationOnItsOwnThreadWithAnEightMebibyteStack) {
    const auto main_thread = std::this_thread::get_id();
    std::thread::id builder_thread;
    std::size_t stack = 0;
    app::Configuration config = app::build_configuration_on_large_stack([&] {
        builder_thread = std::this_thread::get_id();
        stack = current_stack_size();
        return app::build_builtin_configuration();
    });
    EXPECT_EQ(config.config.identifier, "com.pelmo.orvik-author");
    EXPECT_NE(builder_thread, main_thread);
    // At least 8388608 bytes; a larger stack passes too.
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(StartupDeathTest, FailingConfigurationExitsWith101) {
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dispatch::NullEventSink events;
    // The throwing builder takes the place of the built-in one, and the expected output ends with
    // the exception's own text.
    EXPECT_EXIT(app::start_application(events, []() -> app::Configuration { throw std::logic_error("bad table"); }),
                ::testing::ExitedWithCode(101), "generated application context failed during its creation: bad table");
}

TEST(StartupDeathTest, SecondStateOfOneTypeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The states object lives inside the statement, so registration and the clashing second
    // TtsState both happen in the child.
    EXPECT_EXIT(
        {
            app::ManagedStates states;
            app::register_managed_states(states);
            states.manage(std::make_unique<app::TtsState>());
        },
        ::testing::ExitedWithCode(101), "state for type 'TtsState' is already being managed");
}
