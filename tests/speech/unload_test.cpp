// Unloading the speech engines never waits for a running synthesis or
// transcription: a slot in use is marked for its holder to empty.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/dictation_state.h"
#include "app/tts_state.h"
#include "commands/dictation/recognizer.h"
#include "commands/tts/tts_commands.h"
#include "dispatch/poison_mutex.h"
#include "support/hang_limit.h"

namespace orvik::speech {
namespace {

using Voices = std::map<std::string, std::shared_ptr<FastVoice>>;

// Holds `mutex` on another thread until the returned promise is set.
template <class Mutex>
std::pair<std::promise<void>, std::future<void>> hold(Mutex& mutex) {
    std::promise<void> release;
    std::promise<void> holding;
    auto held = holding.get_future();
    auto done = std::async(std::launch::async, [&mutex, wait = release.get_future(), &holding]() mutable {
        mutex.with([&](auto&) {
            holding.set_value();
            wait.wait();
        });
    });
    held.wait();
    return {std::move(release), std::move(done)};
}

TEST(Unload, TtsUnloadMarksBusySlotsAndEmptiesFreeOnes) {
    app::TtsState state;
    state.fast_voices.with([](Voices& v) { v["amy"] = nullptr; });
    {
        auto [release, done] = hold(state.fast_voices);
        // The holder lets go only after the unload has returned: an unload
        // that waited for it would never return.
        auto unloading = std::async(std::launch::async, [&state] { tts_unload(state); });
        const bool returned = unloading.wait_for(orvik::testing::kHangLimit) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the unload waited for the synthesis";
        if (!returned) release.set_value();
        unloading.get();
        EXPECT_TRUE(state.fast_unload_pending.load());
        EXPECT_FALSE(state.natural_unload_pending.load());
        if (returned) release.set_value();
        done.get();
    }
    state.fast_voices.with([](Voices& v) { EXPECT_EQ(v.size(), 1u); });  // the holder would empty it
    tts_unload(state);
    EXPECT_FALSE(state.fast_unload_pending.load());
    state.fast_voices.with([](Voices& v) { EXPECT_TRUE(v.empty()); });
    {
        auto [release, done] = hold(state.natural_engine);
        tts_unload(state);
        EXPECT_TRUE(state.natural_unload_pending.load());
        release.set_value();
        done.get();
    }
}

TEST(Unload, BrokenLocks) {
    app::TtsState state;
    state.fast_voices.with([](Voices& v) { v["amy"] = nullptr; });
    EXPECT_THROW(state.fast_voices.with([](Voices&) { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_NO_THROW(tts_unload(state));  // a broken voice map is left as it is
    EXPECT_THROW(state.natural_engine.with([](auto&) { throw std::runtime_error("boom"); }), std::runtime_error);
    try {
        tts_unload(state);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), dispatch::kPoisonedLockText);
    }

    app::DictationState dictation;
    {
        auto [release, done] = hold(dictation.recognizer);
        dictation_unload(dictation);
        EXPECT_TRUE(dictation.unload_pending.load());
        release.set_value();
        done.get();
    }
    dictation_unload(dictation);
    EXPECT_FALSE(dictation.unload_pending.load());
    EXPECT_THROW(dictation.recognizer.with([](auto&) { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(dictation_unload(dictation), Error);
}

}  // namespace
}  // namespace orvik::speech
