#pragma once
// Handing work to the window's main loop (GLib's default context) from any
// thread.
#include <functional>
#include <string>

namespace orvik::shell {

//! What runs when a main-loop job fails: it is given the error's text, so
//! that a request the job was to answer is answered with it.
using MainLoopFailure = std::function<void(const std::string& error_text)>;

//! Runs `job` on the main loop, later, whatever thread posts it. Jobs still
//! waiting when the loop has ended are dropped. A job that throws is logged
//! on standard error ("orvik-author: a job of the main loop failed: …") and
//! `failed`, when given, runs with the error's text; nothing escapes into
//! GLib. (GLib's lock orders the posting thread's work before the job; it is
//! named to the thread checker, which does not see that lock.)
//!   post_to_main([request] { finish(request); }, [request](const std::string& text) { refuse(request, text); });
void post_to_main(std::function<void()> job, MainLoopFailure failed = {});

}  // namespace orvik::shell
