#include "platform/stop_signals.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/files.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using platform::RemovedOnStop;
using test_support::folder_entries;
using test_support::read_file;
using test_support::TempDir;
using ::testing::UnorderedElementsAreArray;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Makes `path` as a new file: 0, or the errno value.
int create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Whether the calling thread holds `signal` back.
bool held_back(int signal) {
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return ::sigismember(&now, signal) == 1;
}

// Whether the thread `tid` of this process holds SIGTERM back, as the
// system tells it: a thread running the stop handler does.
bool thread_holds_back_sigterm(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:")) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1) & 1) != 0;
    }
    return false;
}

// The children are forked, so that they write into the test's folder; each
// test runs in a process of its own, with no other thread to fork beside.
class StopSignalEntries : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// In a child: `work` runs on a thread of its own, and the child's first
// thread takes SIGTERM once `work` calls the wait it is given, which returns
// once that thread runs the stop handler. The child ends by the signal.
void stop_meanwhile(const std::function<void(const std::function<void()>& wait)>& work) {
    platform::remove_temporary_files_on_stop_signals();
    const pid_t handling = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> waiting{false};
    std::thread worker([&] {
        work([&] {
            waiting = true;
            for (int i = 0; i < 20000 && !thread_holds_back_sigterm(handling); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!thread_holds_back_sigterm(handling)) std::_Exit(3);
        });
        for (;;) ::pause();
    });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::raise(SIGTERM);
    std::_Exit(4);
}

// A stop signal that one thread takes while another makes an entry or lets
// one go waits for it to be settled: an entry made is removed, a name the
// making could not take (another's file) is left alone, a name let go and
// taken by another at once is theirs, and one let go is removed by the
// letting go even when the handler already runs.
TEST_F(StopSignalEntries, ASignalTakenWhileAnotherThreadSettlesAnEntryWaitsForIt) {
    struct Case {
        const char* what;
        bool theirs_before;  // the name holds another's file from the start
        bool made_before;    // the entry is made and registered before
        std::function<void(const fs::path& part, RemovedOnStop& held,
                           const std::function<void()>& wait)>
            work;
        std::vector<std::string> left;
    };
    const auto removed = [](const fs::path& part) {
        return ::unlink(part.c_str()) == 0 ? 0 : errno;
    };
    // Makes the entry, and settles it only once the handler runs.
    const auto made_meanwhile = [](const fs::path& part, RemovedOnStop& held,
                                   const std::function<void()>& wait) {
        RemovedOnStop::make(part.string(), held, [&] {
            const int code = create(part);
            wait();
            return code;
        });
    };
    const std::vector<Case> cases = {
        {"the entry is made", false, false, made_meanwhile, {}},
        {"the name is another's", true, false, made_meanwhile, {"part"}},
        {"let go, and the name taken by another at once",
         false,
         true,
         [&](const fs::path& part, RemovedOnStop& held, const std::function<void()>& wait) {
             held.let_go([&] {
                 const int code = removed(part);
                 write_file(part, "theirs");
                 wait();
                 return code;
             });
         },
         {"part"}},
        {"let go while the handler runs",
         false,
         true,
         [&](const fs::path& part, RemovedOnStop& held, const std::function<void()>& wait) {
             held.let_go([&] {
                 wait();
                 return removed(part);
             });
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path part = fs::path(dir.path()) / "part";
        if (c.theirs_before) write_file(part, "theirs");
        EXPECT_EXIT(
            {
                RemovedOnStop held;
                if (c.made_before &&
                    RemovedOnStop::make(part.string(), held, [&] { return create(part); }) != 0)
                    std::_Exit(2);
                stop_meanwhile(
                    [&](const std::function<void()>& wait) { c.work(part, held, wait); });
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAreArray(c.left));
        if (!c.left.empty()) {
            EXPECT_EQ(read_file(part.string()), "theirs");
        }
    }
}

// A second stop signal, taken by a third thread while the first is handled
// and an entry is still being made: the first ends the process once the
// entry is made and removed.
TEST_F(StopSignalEntries, ASecondSignalOnAnotherThreadLeavesTheEndToTheFirst) {
    TempDir dir;
    const fs::path part = fs::path(dir.path()) / "part";
    EXPECT_EXIT(
        {
            std::atomic<pid_t> second_tid{0};
            std::thread second([&] {
                second_tid = static_cast<pid_t>(::syscall(SYS_gettid));
                for (;;) ::pause();
            });
            while (second_tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            RemovedOnStop held;
            stop_meanwhile([&](const std::function<void()>& wait) {
                RemovedOnStop::make(part.string(), held, [&] {
                    const int code = create(part);
                    wait();
                    ::pthread_kill(second.native_handle(), SIGINT);
                    for (int i = 0; i < 20000 && !thread_holds_back_sigterm(second_tid); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (!thread_holds_back_sigterm(second_tid)) std::_Exit(5);
                    return code;
                });
            });
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// A making that throws gives its place and the thread's stop signals back:
// after more throws than there are places, an entry made is still removed.
TEST_F(StopSignalEntries, AMakingThatThrowsGivesItsPlaceAndTheSignalsBack) {
    TempDir dir;
    const fs::path path = fs::path(dir.path()) / "part";
    RemovedOnStop held;
    EXPECT_THROW(RemovedOnStop::make(path.string(), held,
                                     []() -> int { throw std::runtime_error("no entry"); }),
                 std::runtime_error);
    EXPECT_FALSE(held_back(SIGTERM));
    EXPECT_FALSE(held_back(SIGINT));
    EXPECT_FALSE(held_back(SIGHUP));

    EXPECT_EXIT(
        {
            platform::remove_temporary_files_on_stop_signals();
            for (int i = 0; i < 200; ++i) {
                RemovedOnStop lost;
                try {
                    RemovedOnStop::make(path.string(), lost,
                                        []() -> int { throw std::runtime_error("no entry"); });
                } catch (const std::runtime_error&) {
                }
                if (held_back(SIGTERM)) std::_Exit(2);
            }
            RemovedOnStop made;
            if (RemovedOnStop::make(path.string(), made, [&] { return create(path); }) != 0)
                std::_Exit(3);
            ::raise(SIGTERM);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// What a stop signal leaves once an entry was let go: a name removed and
// then taken by another stays theirs, one renamed away stays under its new
// name, and one whose removal failed is still removed.
TEST_F(StopSignalEntries, AnEntryLetGoIsNoLongerRemoved) {
    struct Case {
        const char* what;
        std::function<int(const fs::path& part, const fs::path& folder)> away;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"removed, then the name taken by another",
         [](const fs::path& part, const fs::path&) {
             const int code = ::unlink(part.c_str()) == 0 ? 0 : errno;
             write_file(part, "theirs");
             return code;
         },
         {"part"}},
        {"renamed away",
         [](const fs::path& part, const fs::path& folder) {
             return ::rename(part.c_str(), (folder / "final").c_str()) == 0 ? 0 : errno;
         },
         {"final"}},
        {"a removal that failed", [](const fs::path&, const fs::path&) { return EBUSY; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder(dir.path());
        const fs::path part = folder / "part";
        EXPECT_EXIT(
            {
                platform::remove_temporary_files_on_stop_signals();
                RemovedOnStop held;
                if (RemovedOnStop::make(part.string(), held, [&] { return create(part); }) != 0)
                    std::_Exit(2);
                held.let_go([&] {
                    // The stop signals wait meanwhile, and have their way again after.
                    if (!held_back(SIGTERM)) std::_Exit(5);
                    return c.away(part, folder);
                });
                if (held_back(SIGTERM)) std::_Exit(6);
                ::raise(SIGTERM);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAreArray(c.left));
    }
}

// Makes every write that would grow a regular file past `bytes` fail with
// EFBIG, the way a full disk fails a write half way (root included).
void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A file written in place under its final name, or copied into it, that
// fails half way is removed; a stop signal that comes after another took the
// name leaves their file alone.
TEST_F(StopSignalEntries, AFailedWriteUnderTheFinalNameLeavesTheNameToWhoeverTakesItNext) {
    const std::string content(64 * 1024, 'x');
    const platform::file_detail::PublishWays none{.rename_noreplace = false, .hard_link = false};
    for (const bool by_copy : {false, true}) {
        SCOPED_TRACE(by_copy ? "copied into the name" : "written in place");
        TempDir dir;
        const fs::path target = fs::path(dir.path()) / "dump.sql";
        EXPECT_EXIT(
            {
                platform::remove_temporary_files_on_stop_signals();
                std::optional<platform::PendingCreate> pending;
                if (by_copy) {
                    auto opened =
                        platform::file_detail::open_create_using(dir.path(), ".part-", false, none);
                    if (!opened ||
                        ::write(opened->descriptor(), content.data(), content.size()) !=
                            static_cast<ssize_t>(content.size()) ||
                        !opened->finish())
                        std::_Exit(2);
                    pending.emplace(std::move(*opened));
                }
                limit_file_size(1024);
                const bool failed = by_copy ? !pending->publish(target)
                                            : !platform::file_detail::create_file_exclusive_using(
                                                  target, platform::as_bytes(content), {}, none);
                if (!failed || fs::exists(target)) std::_Exit(3);
                write_file(target, "theirs");
                ::raise(SIGTERM);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAreArray({"dump.sql"}));
        EXPECT_EQ(read_file(target.string()), "theirs");
    }
}

}  // namespace
