// The temporary files that a stop signal removes before the process ends.
//
// A signal handler may do almost nothing: no lock, no allocation, no call
// that is not async-signal-safe. So the names live in a fixed table made
// before any signal can come, each place guarded by one lock-free atomic
// state, and the handler only reads those states, unlinks and re-raises.

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/before_exit.h"
#include "platform/file.h"

namespace platform {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// How long the handler waits for the step before the process ends (the
// statements still running are stopped within 2 s).
constexpr int kBeforeExitLimitMs = 2500;

// More than the files any run writes at once (one export, one download,
// one update and the saved files); a name beyond them is only not removed.
constexpr std::size_t kPlaces = 64;

// The life of a place: free; being made (its name written, its entry being
// made; only the thread making it ever sees it so, as that thread holds the
// stop signals back meanwhile); made (the handler removes the entry); taken
// by the handler, which then owns it until the process ends.
enum PlaceState : int { kFree, kMaking, kMade, kTaken };

struct Place {
    std::atomic<int> state{kFree};
    char name[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free states");

// Constant-initialised: there from before main, never destroyed in a way
// the handler could see.
Place places[kPlaces];

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kStopSignals) ::sigaddset(&set, signal);
    return set;
}

void on_stop_signal(int signal) {
    const int saved_errno = errno;
    before_exit_detail::take_step_from_signal_handler(kBeforeExitLimitMs);
    // A place still being made belongs to another thread that is in the
    // middle of one system call; it is waited for a little, not for ever
    // (a file system that hangs must not keep the process from ending).
    int waits_left = 1000;
    for (Place& place : places) {
        while (place.state.load(std::memory_order_acquire) == kMaking && waits_left > 0) {
            ::poll(nullptr, 0, 1);
            --waits_left;
        }
        int made = kMade;
        if (place.state.compare_exchange_strong(made, kTaken, std::memory_order_acq_rel)) {
            ::unlink(place.name);
        }
    }
    // The process ends by the signal itself, as it would without this
    // handler, so that its parent sees what ended it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t own;
    ::sigemptyset(&own);
    ::sigaddset(&own, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal);
    errno = saved_errno;
}

}  // namespace

void remove_temporary_files_on_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // One stop signal at a time: a second one waits for the first to end
    // the process.
    action.sa_mask = stop_signal_set();
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) continue;
        // Ignored by whoever started the process (nohup, a background job):
        // it stays ignored.
        if (before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

namespace file_detail {

RemovedOnStop& RemovedOnStop::operator=(RemovedOnStop&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

int RemovedOnStop::make(const std::string& path, RemovedOnStop& held,
                        const std::function<int()>& make) {
    held.forget();
    // The stop signals wait while this thread makes the entry, so that the
    // handler never runs here on a place that only this thread can settle.
    const sigset_t stops = stop_signal_set();
    sigset_t before;
    const bool masked = ::pthread_sigmask(SIG_BLOCK, &stops, &before) == 0;
    int slot = -1;
    if (path.size() < PATH_MAX) {
        for (std::size_t i = 0; i < kPlaces && slot < 0; ++i) {
            int free = kFree;
            if (places[i].state.compare_exchange_strong(free, kMaking, std::memory_order_acquire))
                slot = static_cast<int>(i);
        }
    }
    if (slot >= 0) std::memcpy(places[slot].name, path.c_str(), path.size() + 1);
    const int code = make();
    if (slot >= 0) {
        places[slot].state.store(code == 0 ? kMade : kFree, std::memory_order_release);
        if (code == 0) held.slot_ = slot;
    }
    if (masked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return code;
}

void RemovedOnStop::forget() {
    if (slot_ < 0) return;
    int made = kMade;
    // Taken by the handler: the process is ending, and the place stays its.
    places[slot_].state.compare_exchange_strong(made, kFree, std::memory_order_acq_rel);
    slot_ = -1;
}

}  // namespace file_detail

}  // namespace platform
