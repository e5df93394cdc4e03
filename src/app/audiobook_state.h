#pragma once
// One of the managed states (app/managed_states.h), owned by the audiobook
// commands.
#include <memory>
#include <string_view>

#include "dispatch/poison_mutex.h"

namespace orvik::audiobook {
struct AudiobookSession;
}

namespace orvik::app {

// The current audiobook session, if any (null when none), under one lock
// that breaks for good when a holder fails abnormally.
struct AudiobookState {
    static constexpr std::string_view state_name = "AudiobookState";
    dispatch::PoisonMutex<std::shared_ptr<audiobook::AudiobookSession>> session;
};

}  // namespace orvik::app
