#include "platform/before_exit.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

// Never destroyed: the step may be taken while static destructors run.
std::function<void()>* step = nullptr;
std::once_flag taken;

// The handler writes a byte into `wake`; the step's thread answers with a
// byte into `done` once the step is over. Plain ints, set before any signal
// can reach the handler's use of them.
std::atomic<int> wake_write{-1};
std::atomic<int> done_read{-1};

void step_thread(int wake_fd, int done_fd) {
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(wake_fd, &byte, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing will ever ask
    }
    run_before_exit();
    while (::write(done_fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

void set_before_exit(std::function<void()> action) {
    step = new std::function<void()>(std::move(action));
    int wake[2];
    int done[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return;
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(wake[0]);
        ::close(wake[1]);
        return;
    }
    // The thread starts with the stop signals held back, so that the handler
    // never runs on the thread it waits for.
    sigset_t stops;
    ::sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&stops, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    try {
        std::thread(step_thread, wake[0], done[1]).detach();
        wake_write.store(wake[1]);
        done_read.store(done[0]);
    } catch (const std::system_error&) {
        for (const int fd : {wake[0], wake[1], done[0], done[1]}) ::close(fd);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void run_before_exit() {
    if (step == nullptr) return;
    std::call_once(taken, [] { (*step)(); });
}

namespace before_exit_detail {

void take_step_from_signal_handler(int limit_ms) {
    const int wake_fd = wake_write.load();
    const int done_fd = done_read.load();
    if (wake_fd < 0 || done_fd < 0) return;
    const char byte = 1;
    if (::write(wake_fd, &byte, 1) != 1) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + limit_ms;
    for (;;) {
        struct pollfd answer {};
        answer.fd = done_fd;
        answer.events = POLLIN;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = end_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0) return;
        // Another signal may cut the wait short: it goes on to its end.
        if (::poll(&answer, 1, static_cast<int>(left)) >= 0 || errno != EINTR) return;
    }
}

}  // namespace before_exit_detail

}  // namespace platform
