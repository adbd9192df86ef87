#pragma once
// The statements this process has running on a server, so that they can all
// be stopped before the process ends: a server goes on running (and may
// commit) a statement whose client has simply gone away.
//
// A run joins with its stop signal for as long as it may have a statement on
// the server; whatever installs a stop action on that signal (PQcancel,
// KILL QUERY from a second connection, sqlite3_interrupt) is what a stop of
// everything calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "sql/stop_signal.h"

namespace sql {

class RunningStatements {
public:
    // How long the end of the process gives stop_all: everything still
    // running is stopped within it.
    static constexpr std::chrono::milliseconds kEndLimit{2000};

    // The run's place in the list; leaving the scope takes it out.
    class Membership {
    public:
        Membership() = default;
        Membership(Membership&& other) noexcept : key_(std::exchange(other.key_, 0)) {}
        Membership& operator=(Membership&& other) noexcept;
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;
        ~Membership() { leave(); }

    private:
        friend class RunningStatements;
        explicit Membership(std::uint64_t key) : key_(key) {}
        void leave();
        std::uint64_t key_ = 0;
    };

    // Adds a run. Once everything has been stopped, a run that joins later
    // is stopped at once (its signal marked, so it starts nothing).
    [[nodiscard]] static Membership join(std::shared_ptr<StopSignal> stop);

    // Stops every run in the list, all at once (each stop on a thread of its
    // own, as a stop may have to reach a server), and waits until they have
    // all been sent or `limit` has passed, whichever comes first. A stop
    // still under way then is left to the end of the process.
    static void stop_all(std::chrono::milliseconds limit);

    // True once stop_all has begun: a stop action that may wait on a server
    // keeps within the end's shorter limit.
    static bool stopping_all();
};

}  // namespace sql
