/*
 * Starts other programs with posix_spawnp, either reading what one writes through a pipe until it
 * ends, or leaving it to run while a detached thread waits for it. Both ways wait on the child's
 * pid, so that it does not stay behind as a zombie. Two small owners release descriptors and spawn
 * actions on every return.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    // Setting -1 makes a second reset, or the destructor after an early one, do nothing.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::optional<std::string> program_output(const char* program, std::size_t max_bytes) {
    int ends[2];
    // Both ends close on exec; the copy that dup2 puts on the child's standard output does not, so
    // the child keeps just that one.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end{ends[0]};
    Fd write_end{ends[1]};

    SpawnActions spawn;
    if (!spawn.ready ||
        posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_adddup2(&spawn.actions, write_end.fd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
            0) {
        return std::nullopt;
    }
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, &spawn.actions, nullptr, argv, environ) != 0) {
        return std::nullopt;
    }
    // Only the child may hold the writing end, or the read below never ends.
    write_end.reset();

    std::string output;
    char buffer[4096];
    // The last block may overshoot: with a limit of 5000, two reads of 4096 give 8192 bytes, which
    // the resize below cuts to 5000.
    while (output.size() < max_bytes) {
        const ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    if (output.size() > max_bytes) output.resize(max_bytes);
    // A program that writes on after the limit ends on its broken pipe.
    read_end.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace platform

namespace platform {

int spawn_detached(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.emplace_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once owned is complete, since growing it could move the strings they
    // point into.
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    SpawnActions actions;
    if (!actions.ready) return ENOMEM;
    // The file manager gets no input and none of our descriptors but its
    // output streams.
    posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, &actions.actions, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself rather than through errno.
    if (error != 0) return error;
    // The pid is captured by value, as the thread outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

}  // namespace platform
