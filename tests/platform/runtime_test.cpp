#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, TimeOutStopsTheWorkAndAnswersAtOnce) {
    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::promise<void>>();
    auto finished_future = finished->get_future();
    auto started = std::chrono::steady_clock::now();
    auto value = platform::run_with_timeout<int>(
        100ms,
        [stop_requested, finished] {
            // Stands in for a statement that ends once it is interrupted.
            while (!stop_requested->load()) std::this_thread::sleep_for(5ms);
            finished->set_value();
            return 1;
        },
        [stop_requested] { stop_requested->store(true); });
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(finished_future.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Runtime, TheTimeOutAnswersWithoutWaitingForItsStopAction) {
    // The stop action stands in for a KILL or a cancel request to a server
    // that does not answer: it is held until the time-out has answered.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto stop_ran = std::make_shared<std::promise<void>>();
    auto answered = std::async(std::launch::async, [released, stop_ran] {
        return platform::run_with_timeout<int>(
            50ms,
            [released] {
                released.wait();
                return 1;
            },
            [released, stop_ran] {
                released.wait();
                stop_ran->set_value();
            });
    });
    // Whatever happens below, the held actions end before the test does.
    struct ReleaseAtEnd {
        std::shared_ptr<std::promise<void>> release;
        ~ReleaseAtEnd() { release->set_value(); }
    } release_at_end{release};
    const bool answered_first = answered.wait_for(10s) == std::future_status::ready;
    ASSERT_TRUE(answered_first);
    EXPECT_FALSE(answered.get().has_value());
}

TEST(Runtime, WorkThatFinishesFirstGivesItsValueAndIsNotStopped) {
    bool stopped = false;
    auto value = platform::run_with_timeout<int>(
        5s, [] { return 42; }, [&] { stopped = true; });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
    EXPECT_FALSE(stopped);
}

TEST(Runtime, BlockingTasksDoNotWaitBehindEachOther) {
    // Many tasks that each wait for all the others can only finish when the
    // pool gives every one of them a thread.
    constexpr int kTasks = 40;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> done = 0;
    for (int i = 0; i < kTasks; ++i) {
        platform::spawn_blocking([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            cv.notify_all();
            const bool all = cv.wait_for(lock, 10s, [&] { return arrived == kTasks; });
            // Counted after the lock is let go: the count is the last this
            // task touches of the test's frame, which ends once all counted.
            lock.unlock();
            done.fetch_add(all ? 1 : 0);
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return arrived == kTasks; }));
    lock.unlock();
    for (int i = 0; i < 200 && done.load() < kTasks; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), kTasks);
}

TEST(Runtime, TimersFireOnTheWorkerPool) {
    std::promise<void> fired;
    auto started = std::chrono::steady_clock::now();
    platform::call_after(50ms, [&] { fired.set_value(); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

}  // namespace
