#pragma once
// Drives build/tessarond-invoke as a child process: one command per line in,
// one answer per line out, events collected on the way.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_dirs.h"

extern char** environ;

namespace test_support {

using Json = nlohmann::ordered_json;

class InvokeProcess {
public:
    // `env` entries are added to (or replace those of) the test's environment;
    // `args` follow the program name; the child's standard error goes to the
    // file `stderr_path` when one is given, else to the test's.
    explicit InvokeProcess(std::map<std::string, std::string> env = {},
                           std::vector<std::string> args = {}, std::string stderr_path = {}) {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        if (!stderr_path.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        // The child ends on SIGINT, SIGTERM and SIGHUP whatever the test's
        // runner ignores (a background job of a shell ignores SIGINT, nohup
        // SIGHUP).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (auto& [k, v] : env) merged[k] = v;
        std::vector<std::string> env_strings;
        for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::string program = (binary_dir() / "tessarond-invoke").string();
        std::vector<std::string> argv_strings{program};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        in_ = fdopen(in_pipe[1], "w");
        out_ = fdopen(out_pipe[0], "r");
    }

    InvokeProcess(const InvokeProcess&) = delete;
    InvokeProcess& operator=(const InvokeProcess&) = delete;

    ~InvokeProcess() {
        if (in_ != nullptr) std::fclose(in_);
        if (out_ != nullptr) std::fclose(out_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // Sends one raw line and returns the next answer line, parsed.
    Json send_line(std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), in_);
        std::fputc('\n', in_);
        std::fflush(in_);
        for (;;) {
            std::string answer = read_line();
            Json parsed = Json::parse(answer);
            if (parsed.contains("event")) {
                events_.push_back(parsed["event"].get<std::string>());
                payloads_.push_back(parsed.value("payload", Json()));
                continue;
            }
            if (parsed.contains("id")) {
                late_.push_back(std::move(parsed));
                continue;
            }
            return parsed;
        }
    }

    // Sends a command without waiting for its answer (for a command that is
    // still running when the process is stopped).
    void post(std::string_view cmd, const Json& args = Json::object()) {
        const std::string line = Json{{"cmd", cmd}, {"args", args}}.dump();
        std::fwrite(line.data(), 1, line.size(), in_);
        std::fputc('\n', in_);
        std::fflush(in_);
    }

    // Starts a command without waiting for it; its answer is asked for with
    // answer_of(id).
    void start(std::string_view cmd, const Json& args, std::string_view id) {
        const std::string line = Json({{"cmd", cmd}, {"args", args}, {"id", id}}).dump();
        std::fwrite(line.data(), 1, line.size(), in_);
        std::fputc('\n', in_);
        std::fflush(in_);
    }

    // Waits for the answer of the command started as `id`: {"ok": ...} or
    // {"err": ...}.
    Json answer_of(std::string_view id) {
        for (;;) {
            for (auto it = late_.begin(); it != late_.end(); ++it) {
                if ((*it)["id"] == id) {
                    Json answer = std::move(*it);
                    late_.erase(it);
                    answer.erase("id");
                    return answer;
                }
            }
            Json parsed = Json::parse(read_line());
            if (parsed.contains("event")) {
                events_.push_back(parsed["event"].get<std::string>());
                payloads_.push_back(parsed.value("payload", Json()));
            } else if (parsed.contains("id")) {
                late_.push_back(std::move(parsed));
            }
        }
    }

    // The payloads of the events of one name seen so far, in order; clears
    // the whole list of events.
    std::vector<Json> take_payloads(std::string_view name) {
        std::vector<Json> found;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (events_[i] == name) found.push_back(payloads_[i]);
        }
        events_.clear();
        payloads_.clear();
        return found;
    }

    // Runs a command; the answer is {"ok": RESULT} or {"err": MESSAGE}.
    Json call(std::string_view cmd, const Json& args = Json::object()) {
        Json request = {{"cmd", cmd}, {"args", args}};
        return send_line(request.dump());
    }

    // The child's process id (its /proc entry tells its memory use).
    pid_t pid() const { return pid_; }

    // Events seen so far, in order; clears the list.
    std::vector<std::string> take_events() {
        payloads_.clear();
        return std::exchange(events_, {});
    }

    // Closes the input and waits for the process to end; returns its exit
    // status and any lines it wrote after the last answer.
    int finish(std::vector<std::string>* trailing = nullptr) {
        std::fclose(in_);
        in_ = nullptr;
        for (;;) {
            std::string line;
            if (!try_read_line(line)) break;
            if (trailing != nullptr) trailing->push_back(line);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool try_read_line(std::string& line) {
        line.clear();
        int c;
        while ((c = std::fgetc(out_)) != EOF) {
            if (c == '\n') return true;
            line.push_back(static_cast<char>(c));
        }
        return !line.empty();
    }

    std::string read_line() {
        std::string line;
        if (!try_read_line(line))
            throw std::runtime_error("tessarond-invoke ended without an answer");
        return line;
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    std::vector<std::string> events_;
    std::vector<Json> payloads_;
    std::vector<Json> late_;  // answers of started commands, not yet asked for
};

// A fresh temporary folder, removed with its content at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/tsq-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

}  // namespace test_support
