#pragma once
// A place for one hook that tests set to run at a step of the program's work
// (none by default), safe to set while another thread runs it: the hook is
// taken under the lock and run outside it.
//
//   HookSlot<std::function<void()>> copied;
//   copied.run();                       // at the step
//   auto previous = copied.set(hook);   // from a test
#include <mutex>
#include <utility>

namespace orvik {

template <class Hook>
class HookSlot {
public:
    //! Installs `hook` and gives back the one it replaces.
    Hook set(Hook hook) {
        const std::lock_guard lock(mutex_);
        std::swap(hook, hook_);
        return hook;
    }
    //! Runs the hook, if one is set, with `args`.
    template <class... Args>
    void run(Args&&... args) {
        Hook hook;
        {
            const std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook) hook(std::forward<Args>(args)...);
    }

private:
    std::mutex mutex_;
    Hook hook_;
};

}  // namespace orvik
