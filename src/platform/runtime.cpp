#include "platform/runtime.h"

#include <locale.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <clocale>
#include <deque>
#include <thread>
#include <vector>

#include "util/check.h"

namespace platform {
namespace {

class WorkerPool {
public:
    WorkerPool() : guard_(asio::make_work_guard(io_)) {
        unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            std::thread([this] {
                use_c_locale_on_this_thread();
                io_.run();
            }).detach();
        }
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// Grows a thread whenever a task arrives and no thread is idle, up to the cap;
// a thread idle for longer than the retire time ends.
class BlockingPool {
public:
    void post(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // Idle threads that were woken but have not taken their task yet still
        // count as idle: a new thread is needed whenever the queue is longer
        // than the idle count, or a task would wait behind a long one.
        if (queue_.size() <= static_cast<std::size_t>(idle_)) {
            wake_.notify_one();
            return;
        }
        if (threads_ < kMaxThreads) {
            ++threads_;
            lock.unlock();
            std::thread([this] { loop(); }).detach();
        }
    }

private:
    static constexpr int kMaxThreads = 512;
    static constexpr auto kRetireAfter = std::chrono::seconds(60);

    void loop() {
        use_c_locale_on_this_thread();
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty()) {
                ++idle_;
                bool woke = wake_.wait_for(lock, kRetireAfter, [this] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    int threads_ = 0;
    int idle_ = 0;
};

// Never destroyed: pool threads may still run while the process exits.
WorkerPool& workers() {
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

BlockingPool& blocking() {
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

}  // namespace

void spawn(Task task) { asio::post(workers().io(), std::move(task)); }

void spawn_blocking(Task task) { blocking().post(std::move(task)); }

void call_after(std::chrono::milliseconds delay, Task task) {
    auto timer = std::make_shared<asio::steady_timer>(workers().io(), delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code&) { task(); });
}

void use_c_locale_on_this_thread() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    CHECK(c_locale != nullptr);
    uselocale(c_locale);
}

}  // namespace platform
