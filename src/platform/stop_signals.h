#pragma once
// The stop signals (SIGTERM, SIGINT, SIGHUP) and the entries they remove
// before the process ends: the temporary files of the file layer's
// replacements and creations, and a name a copy is being written into.
// Not a query's stop (sql::StopSignal): these end the process.

#include <functional>
#include <string>
#include <utility>

namespace platform {

// Makes SIGTERM, SIGINT and SIGHUP remove the entries registered below
// before the process ends by that signal, as it would have without this. A
// signal that the process was started ignoring stays ignored. Called once,
// before any other thread starts.
//
// A stop signal is handled once: a second one to the thread that handles
// the first waits for it (the process ends first), and one that another
// thread takes meanwhile waits for the first to end the process (three
// seconds at the most, then it ends the process itself). A signal
// that comes while a thread makes or lets go an entry waits for that
// thread when it is its own (it holds the stop signals back meanwhile); one
// that another thread takes waits for the entry to be settled, up to a
// second in all (a file system that hangs must not keep the process from
// ending), and then removes it when it is made and still registered.
void remove_temporary_files_on_stop_signals();

// The registration of a name this process made an entry under and that a
// stop signal removes; let go (or forgotten) once the entry is gone or
// renamed away, or is to stay.
class RemovedOnStop {
public:
    RemovedOnStop() = default;
    RemovedOnStop(RemovedOnStop&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
    RemovedOnStop& operator=(RemovedOnStop&& other) noexcept;
    RemovedOnStop(const RemovedOnStop&) = delete;
    RemovedOnStop& operator=(const RemovedOnStop&) = delete;
    ~RemovedOnStop() { forget(); }

    // Makes the entry `path` with `make` (0, or the errno value of its
    // failure) so that no stop signal falls between its making and its
    // registration in `held`: its result. Where no registration can be had
    // (every place taken, a name too long) the entry is made all the same.
    // When `make` throws, the registration is given back and the exception
    // goes on.
    static int make(const std::string& path, RemovedOnStop& held, const std::function<int()>& make);

    // Removes the entry or renames it away with `away` (0, or the errno
    // value of its failure) so that no stop signal falls between: once it
    // is gone the registration goes with it, so that a stop signal never
    // removes a name that is no longer this process's; when `away` fails the
    // entry stays registered. Its result.
    int let_go(const std::function<int()>& away);

    // The entry is to stay: no stop signal removes it any more.
    void forget();

private:
    int slot_ = -1;
};

}  // namespace platform
