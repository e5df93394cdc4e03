#pragma once
// The one invoke handler: recognises a command by its exact name and hands
// the request to that command's row. Commands of class Sync are taken, run
// and answered within the call; task commands are handed whole to a new task
// of the runtime, which takes the arguments, runs the body and answers, so
// their answers (argument errors included) arrive after dispatch returned.
#include "dispatch/app_handle.h"
#include "dispatch/invoke.h"
#include "dispatch/registry.h"

namespace orvik::dispatch {

class Dispatcher {
public:
    Dispatcher(const Registry& registry, app::App& app) : registry_(registry), app_(app) {}

    // True when the name is a registered command: the request has been moved
    // into its handler, which answers it exactly once. False for any other
    // name: the request is left as it was, unanswered, for the shell to
    // reject with command_not_found_text.
    bool dispatch(InvokeRequest&& request);

    // Dispatches, and answers an unknown name with the shell's rejection.
    void dispatch_or_reject(InvokeRequest&& request);

private:
    const Registry& registry_;
    app::App& app_;
};

// Takes the arguments of the row from the request, runs its body on this
// thread and answers; for TaskBlocking rows the body goes on to the pool for
// blocking work and answers from there. Nothing escapes: every failure is
// the request's rejection.
void run_command(const CommandRow& row, app::App& app, InvokeRequest& request);

}  // namespace orvik::dispatch
