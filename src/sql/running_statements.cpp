/*
 * Keeps one process-wide map of stop signals under numeric keys, so that a single call can stop
 * them all. A run enters through join and its Membership erases the entry by key. stop_all raises
 * the stopping flag and copies the list under one hold of the mutex, so a run is either in that
 * copy or finds the flag set in join and is stopped there. Signals are called with the registry's
 * mutex released, so a slow stop doesn't block runs that are leaving.
 */
#include "sql/running_statements.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sql {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<StopSignal>> runs;
    // Starts at 1 because key 0 marks a Membership that holds no place.
    std::uint64_t next_key = 1;
    bool stopping = false;
};

// Never destroyed: runs may still leave it while static destructors run.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// What the waiting thread and the stopping threads share; the threads may
// outlive the wait.
struct Countdown {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = 0;
};

}  // namespace

RunningStatements::Membership& RunningStatements::Membership::operator=(
    Membership&& other) noexcept {
    if (this != &other) {
        // Gives up the place held so far first; once the key is overwritten, nothing could erase
        // that entry.
        leave();
        key_ = std::exchange(other.key_, 0);
    }
    return *this;
}

void RunningStatements::Membership::leave() {
    if (key_ == 0) return;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.runs.erase(key_);
    key_ = 0;
}

RunningStatements::Membership RunningStatements::join(std::shared_ptr<StopSignal> stop) {
    if (!stop) return Membership();
    Registry& reg = registry();
    std::unique_lock lock(reg.mutex);
    if (reg.stopping) {
        lock.unlock();
        stop->stop();
        return Membership();
    }
    const std::uint64_t key = reg.next_key++;
    reg.runs.emplace(key, std::move(stop));
    return Membership(key);
}

bool RunningStatements::stopping_all() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.stopping;
}

void RunningStatements::stop_all(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<StopSignal>> runs;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.stopping = true;
        for (const auto& [key, stop] : reg.runs) runs.push_back(stop);
    }
    if (runs.empty()) return;
    auto countdown = std::make_shared<Countdown>();
    // Set in full before the first thread starts, so an early finisher can't take the unsigned
    // count below zero.
    countdown->left = runs.size();
    for (std::shared_ptr<StopSignal>& stop : runs) {
        try {
            std::thread([stop = std::move(stop), countdown] {
                stop->stop();
                std::lock_guard lock(countdown->mutex);
                --countdown->left;
                countdown->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread left to start: this one is not stopped, the others
            // still are.
            std::lock_guard lock(countdown->mutex);
            --countdown->left;
        }
    }
    std::unique_lock lock(countdown->mutex);
    // The count is checked before sleeping, so stops that finished earlier aren't missed. The
    // deadline was fixed on entry, so time spent starting threads counts against the limit.
    countdown->done.wait_until(lock, deadline, [&] { return countdown->left == 0; });
}

}  // namespace sql
