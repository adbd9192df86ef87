#pragma once
// Lets a time-out stop the statement that is running on its behalf. The
// engine installs a stop action (sqlite3_interrupt, KILL QUERY, PQcancel)
// only while the run holds its connection, so a late stop never reaches the
// next user of that connection.

#include <functional>
#include <memory>
#include <mutex>

namespace sql {

class StopSignal {
public:
    // Installs the action for as long as the returned guard lives. When a stop
    // was already requested the action runs at once.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (signal_) signal_->clear();
        }

    private:
        std::shared_ptr<StopSignal> signal_;
    };

    static Guard install(const std::shared_ptr<StopSignal>& signal, std::function<void()> action) {
        if (!signal) return Guard(nullptr);
        std::unique_lock lock(signal->mutex_);
        if (signal->stopped_) {
            lock.unlock();
            action();
            lock.lock();
        }
        signal->action_ = std::move(action);
        return Guard(signal);
    }

    // Requests the stop: runs the installed action, if any, and marks the
    // signal so that later statements of the run are not started.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (action_) action_();
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    void clear() {
        std::lock_guard lock(mutex_);
        action_ = nullptr;
    }

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::function<void()> action_;
};

}  // namespace sql
