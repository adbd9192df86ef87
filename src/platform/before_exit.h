#pragma once
// The one step the process takes before it ends, whichever way it ends: the
// window's close, the exit and restart routes, the end of the headless
// runner, or a stop signal (SIGTERM, SIGINT, SIGHUP).
//
// A signal handler may not take the step itself (it may lock, allocate and
// talk to servers), so a thread of its own, which never receives a stop
// signal, takes it when the handler asks through a pipe, and the handler
// waits for it a bounded time before the process ends.

#include <functional>

namespace platform {

// Sets the step. Called once at start-up, before any other thread starts
// and after the stop signals' handler is in place.
void set_before_exit(std::function<void()> step);

// Takes the step, once; a caller that comes while it is under way waits for
// it. Nothing happens when no step was set.
void run_before_exit();

namespace before_exit_detail {

// For the stop signals' handler only (async-signal-safe): has the step's
// thread take the step and waits for it up to `limit_ms`.
void take_step_from_signal_handler(int limit_ms);

}  // namespace before_exit_detail

}  // namespace platform
