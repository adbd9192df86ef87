#pragma once
// The asynchronous runtime: a fixed worker pool that never blocks, a pool for
// blocking calls (every MySQL, libpq, SQLite, file and HTTP call) that grows on
// demand, timers, and a time-out race that stops the losing work.
//
// Both pools are created on first use and live until the process ends; their
// threads run in the "C" locale, so numbers and library texts never follow the
// user's locale.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

using Task = std::function<void()>;

// Runs a short, non-blocking task on the worker pool.
void spawn(Task task);

// Runs a task that may block on the blocking pool (at most 512 threads; idle
// threads retire after a while).
void spawn_blocking(Task task);

// Calls `task` on the worker pool once `delay` has passed.
void call_after(std::chrono::milliseconds delay, Task task);

// Runs `work` on the blocking pool and waits up to `timeout` for it. When the
// work finishes first its value is returned. When the time runs out first,
// nullopt is returned at once and `stop` is called once on the blocking pool
// (to interrupt the work: sqlite3_interrupt, KILL QUERY, PQcancel, which may
// themselves take long against a server that does not answer); the work
// still runs to its end and its value is dropped.
template <typename T>
std::optional<T> run_with_timeout(std::chrono::milliseconds timeout, std::function<T()> work,
                                  std::function<void()> stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto shared = std::make_shared<Shared>();
    spawn_blocking([shared, work = std::move(work)]() mutable {
        T value = work();
        std::lock_guard lock(shared->mutex);
        shared->value.emplace(std::move(value));
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    if (shared->done.wait_for(lock, timeout, [&] { return shared->value.has_value(); })) {
        return std::move(shared->value);
    }
    lock.unlock();
    if (stop) spawn_blocking(std::move(stop));
    return std::nullopt;
}

// Makes the calling thread use the "C" locale (decimal point ".", English
// library texts). The pools do this for their own threads.
void use_c_locale_on_this_thread();

}  // namespace platform
