// The temporary files that a stop signal removes before the process ends.
//
// A signal handler may do almost nothing: no lock, no allocation, no call
// that is not async-signal-safe. So the names live in a fixed table made
// before any signal can come, each place guarded by one lock-free atomic
// state, and the handler only reads those states, unlinks and re-raises.

#include "platform/stop_signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/before_exit.h"

namespace platform {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// How long the handler waits for the step before the process ends (the
// statements still running are stopped within 2 s).
constexpr int kBeforeExitLimitMs = 2500;

// More than the files any run writes at once (one export, one download,
// one update and the saved files); a name beyond them is only not removed.
constexpr std::size_t kPlaces = 64;

// The life of a place: free; being made or let go (its entry being made,
// removed or renamed away by one thread, which holds the stop signals back
// meanwhile, so that only a handler on another thread can see it so, and
// waits for it); made (the handler removes the entry); taken by the
// handler, which then owns it until the process ends.
enum PlaceState : int { kFree, kMaking, kMade, kTaken };

struct Place {
    std::atomic<int> state{kFree};
    char name[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free states");

// Constant-initialised: there from before main, never destroyed in a way
// the handler could see.
Place places[kPlaces];

// Set by the first handler to run. The process ends by its raise; a handler
// that another thread runs meanwhile must not end it sooner, while the
// first may still be removing the entries it took.
std::atomic<bool> handling{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kStopSignals) ::sigaddset(&set, signal);
    return set;
}

void on_stop_signal(int signal) {
    const int saved_errno = errno;
    if (handling.exchange(true, std::memory_order_acq_rel)) {
        // Another thread handles a stop signal and ends the process when it
        // is done (within the step before the end and the second it may
        // wait for places being made); waited for six, not for ever, then
        // this one ends it.
        for (int i = 0; i < 6000; ++i) ::poll(nullptr, 0, 1);
    } else {
        before_exit_detail::take_step_from_signal_handler(kBeforeExitLimitMs);
    }
    // A place still being made or let go belongs to another thread that is
    // in the middle of one system call; it is waited for a little, not for
    // ever (a file system that hangs must not keep the process from ending).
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

// The stop signals held back on this thread while a HeldBack lives, and a
// place of the table held "being made" meanwhile: whatever way the scope is
// left, even by an exception, the place gets `settled` (free unless told
// otherwise) and the thread its signals back.
class HeldBack {
public:
    HeldBack() {
        const sigset_t stops = stop_signal_set();
        masked_ = ::pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
    }
    ~HeldBack() {
        if (slot_ >= 0) places[slot_].state.store(settled, std::memory_order_release);
        if (masked_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

    // Holds the free place `slot` being made; false when it is not free.
    bool take_free(int slot) { return hold(slot, kFree); }
    // Holds the made place `slot` being let go; false when it is not made
    // (a handler took it: the process is ending).
    bool take_made(int slot) { return hold(slot, kMade); }

    int settled = kFree;

private:
    bool hold(int slot, int from) {
        if (!places[slot].state.compare_exchange_strong(from, kMaking, std::memory_order_acquire))
            return false;
        slot_ = slot;
        return true;
    }

    sigset_t before_;
    bool masked_ = false;
    int slot_ = -1;
};

}  // namespace

void remove_temporary_files_on_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // Every stop signal waits, on the thread that handles one, for that
    // handler to end the process.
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
    HeldBack back;
    int slot = -1;
    if (path.size() < PATH_MAX) {
        for (std::size_t i = 0; i < kPlaces && slot < 0; ++i)
            if (back.take_free(static_cast<int>(i))) slot = static_cast<int>(i);
    }
    if (slot >= 0) std::memcpy(places[slot].name, path.c_str(), path.size() + 1);
    const int code = make();
    if (slot >= 0 && code == 0) {
        back.settled = kMade;
        held.slot_ = slot;
    }
    return code;
}

int RemovedOnStop::let_go(const std::function<int()>& away) {
    if (slot_ < 0) return away();
    HeldBack back;
    // Taken by a handler: the process is ending, and the entry is its.
    if (!back.take_made(slot_)) {
        slot_ = -1;
        return away();
    }
    // Until `away` has done its part the entry is where it was, still to be
    // removed: so it stays when `away` fails or throws.
    back.settled = kMade;
    const int code = away();
    if (code == 0) {
        back.settled = kFree;
        slot_ = -1;
    }
    return code;
}

void RemovedOnStop::forget() {
    if (slot_ < 0) return;
    int made = kMade;
    // Taken by the handler: the process is ending, and the place stays its.
    places[slot_].state.compare_exchange_strong(made, kFree, std::memory_order_acq_rel);
    slot_ = -1;
}

}  // namespace platform
