#pragma once
// A desktop keyring of the test's own: a D-Bus session bus (dbus-daemon with
// a configuration that activates nothing) and a real gnome-keyring-daemon on
// it, both in a temporary folder, both stopped by their process ids. Nothing
// here reaches the user's own session bus or keyring.
//
// Also the running of child programs with an environment of the test's
// choosing, each bounded by `timeout` so that a hang fails the test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/invoke_process.h"

extern char** environ;

namespace keyring_test {

// Variables to set (a value) or to remove (nothing) for a child.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Long enough for any loaded machine; a child still running then is hung.
constexpr const char* kChildLimitSeconds = "120";

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : merged) env.push_back(name + "=" + value);
    return env;
}

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

// A started child: its id and the reading ends of its output.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

struct Finished {
    int status = -1;  // exit status; 124 when `timeout` had to stop it
    std::string out;
    std::string err;
};

// Starts `argv` (looked up on the PATH) with standard input from `in_fd`
// (-1: /dev/null) and, when `extra_fd` is given, that descriptor as fd 3.
inline std::optional<Child> start_child(const std::vector<std::string>& argv,
                                        const EnvChanges& changes, int in_fd = -1,
                                        int extra_fd = -1) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);

    std::vector<std::string> env_strings = child_environment(changes);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = argv;
    std::vector<char*> args;
    for (auto& s : argv_strings) args.push_back(s.data());
    args.push_back(nullptr);

    Child child;
    const int spawned =
        ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::nullopt;
    }
    child.out = out_pipe[0];
    child.err = err_pipe[0];
    return child;
}

// Waits for a child started under `timeout` and collects what it wrote.
// Its output is small, so reading it after the end cannot stall the child.
inline Finished finish_child(Child& child) {
    Finished done;
    done.out = read_all(child.out);
    done.err = read_all(child.err);
    ::close(child.out);
    ::close(child.err);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.pid = -1;
    return done;
}

// Runs a program to its end, bounded by `timeout`.
inline Finished run_bounded(std::vector<std::string> argv, const EnvChanges& changes,
                            int in_fd = -1) {
    argv.insert(argv.begin(), {"timeout", kChildLimitSeconds});
    auto child = start_child(argv, changes, in_fd);
    if (!child) return Finished{.status = 127, .out = {}, .err = "cannot start " + argv[2]};
    return finish_child(*child);
}

inline bool program_on_path(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The bus and the keyring daemon of one test.
class KeyringSession {
public:
    enum class Keyring {
        none,      // a bus on which nobody offers a keyring
        unlocked,  // the login collection made and unlocked with a password
        fresh,     // a daemon never given a password: no default collection
    };

    KeyringSession() = default;
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;
    ~KeyringSession() { stop(); }

    // Starts the bus and, unless `none`, the daemon; on failure `why` says
    // what is missing and nothing is left running.
    bool start(Keyring keyring, std::string& why) {
        for (const char* program :
             {"dbus-daemon", "gnome-keyring-daemon", "gdbus", "secret-tool"}) {
            if (!program_on_path(program)) {
                why = std::string(program) + " is missing (scripts/setup installs it)";
                return false;
            }
        }
        if (!start_bus(why)) return false;
        if (keyring == Keyring::none) return true;
        if (!start_keyring(keyring == Keyring::unlocked, why)) {
            stop();
            return false;
        }
        return true;
    }

    // What a child needs to reach this keyring; `data_home` is its key folder.
    EnvChanges env(const std::string& data_home) const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_DATA_HOME", data_home}};
    }

    // Locks every collection, as a screen lock or the user would.
    bool lock_login(std::string& why) {
        auto done =
            gdbus({"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                   "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                   "['/org/freedesktop/secrets/collection/login']"});
        if (done.status != 0) {
            why = "locking failed: " + done.err;
            return false;
        }
        return collection_locked() == std::optional<bool>(true);
    }

    // Stops the keyring daemon where it stands: it keeps its name on the bus
    // and never answers again.
    bool pause_keyring(std::string& why) {
        int status = 0;
        if (keyring_.pid <= 0 || ::kill(keyring_.pid, SIGSTOP) != 0 ||
            ::waitpid(keyring_.pid, &status, WUNTRACED) != keyring_.pid || !WIFSTOPPED(status)) {
            why = "the keyring daemon could not be paused";
            return false;
        }
        return true;
    }

    // Starts recording every message on the bus; true once the recorder listens.
    bool watch_bus(std::string& why) {
        const std::string log = dir_ / "bus.log";
        auto monitor = start_child(
            {"sh", "-c", "exec dbus-monitor --address \"$0\" >\"$1\" 2>&1", address_, log}, {});
        if (!monitor) {
            why = "cannot start dbus-monitor";
            return false;
        }
        monitor_ = *monitor;
        // Becoming a monitor drops the recorder's own name, its first message.
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (test_support::read_file(log).find("member=NameLost") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "dbus-monitor did not start listening";
        return false;
    }

    // How often a client asked the keyring to show a password prompt since
    // watch_bus (stops the recording).
    int prompts_shown() {
        stop_child(monitor_);
        const std::string log = test_support::read_file(dir_ / "bus.log");
        int prompts = 0;
        const std::string_view call = "interface=org.freedesktop.Secret.Prompt; member=Prompt";
        for (auto at = log.find(call); at != std::string::npos; at = log.find(call, at + 1))
            ++prompts;
        return prompts;
    }

    // The master key items in this keyring, as an outside client reads them.
    Finished secret_tool(std::vector<std::string> args) const {
        args.insert(args.begin(), "secret-tool");
        return run_bounded(args, {{"DBUS_SESSION_BUS_ADDRESS", address_}});
    }

private:
    Finished gdbus(std::vector<std::string> args) const {
        args.insert(args.begin(), "gdbus");
        return run_bounded(args, {{"DBUS_SESSION_BUS_ADDRESS", address_}});
    }

    std::optional<bool> collection_locked() const {
        auto done = gdbus({"call", "--session", "--dest", "org.freedesktop.secrets",
                           "--object-path", "/org/freedesktop/secrets/collection/login", "--method",
                           "org.freedesktop.DBus.Properties.Get",
                           "org.freedesktop.Secret.Collection", "Locked"});
        if (done.status != 0) return std::nullopt;
        if (done.out.find("true") != std::string::npos) return true;
        if (done.out.find("false") != std::string::npos) return false;
        return std::nullopt;
    }

    bool start_bus(std::string& why) {
        const std::string sockets = dir_ / "bus";
        ::mkdir(sockets.c_str(), 0700);
        const std::string config = dir_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n"
               "  <listen>unix:dir="
            << sockets
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
               "  </policy>\n</busconfig>\n";
        int address_pipe[2];
        if (::pipe2(address_pipe, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return false;
        }
        auto bus =
            start_child({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"},
                        {}, -1, address_pipe[1]);
        ::close(address_pipe[1]);
        if (!bus) {
            ::close(address_pipe[0]);
            why = "cannot start dbus-daemon";
            return false;
        }
        bus_ = *bus;
        // The daemon writes its address, then a newline, once it listens.
        std::string line;
        char c;
        while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(address_pipe[0]);
        if (line.empty()) {
            stop();
            why = "dbus-daemon printed no address";
            return false;
        }
        address_ = line;
        return true;
    }

    bool start_keyring(bool unlock, std::string& why) {
        const std::string home = dir_ / "home";
        const std::string runtime = dir_ / "runtime";
        ::mkdir(home.c_str(), 0700);
        ::mkdir(runtime.c_str(), 0700);
        int password_pipe[2];
        if (::pipe2(password_pipe, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return false;
        }
        std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground",
                                      "--components=secrets"};
        if (unlock) argv.push_back("--unlock");
        auto daemon = start_child(argv,
                                  {{"DBUS_SESSION_BUS_ADDRESS", address_},
                                   {"HOME", home},
                                   {"XDG_DATA_HOME", home + "/data"},
                                   {"XDG_CONFIG_HOME", home + "/config"},
                                   {"XDG_RUNTIME_DIR", runtime},
                                   {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt}},
                                  password_pipe[0]);
        ::close(password_pipe[0]);
        if (unlock) {
            constexpr std::string_view kPassword = "keyring-test-password";
            if (::write(password_pipe[1], kPassword.data(), kPassword.size()) < 0) {
                // the daemon is gone; the wait below tells
            }
        }
        ::close(password_pipe[1]);
        if (!daemon) {
            why = "cannot start gnome-keyring-daemon";
            return false;
        }
        keyring_ = *daemon;
        auto waited = gdbus({"wait", "--session", "--timeout", "60", "org.freedesktop.secrets"});
        if (waited.status != 0) {
            why = "gnome-keyring-daemon did not take its name on the bus: " + waited.err;
            return false;
        }
        if (!unlock) return true;
        // The name can appear before the login collection is in place.
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (collection_locked() == std::optional<bool>(false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "the login collection was not unlocked";
        return false;
    }

    static void stop_child(Child& child) {
        if (child.pid <= 0) return;
        ::kill(child.pid, SIGTERM);
        ::kill(child.pid, SIGCONT);  // a paused daemon takes the signal once it runs
        finish_child(child);
    }

    void stop() {
        stop_child(monitor_);
        stop_child(keyring_);
        stop_child(bus_);
    }

    test_support::TempDir dir_;
    Child bus_;
    Child keyring_;
    Child monitor_;
    std::string address_;
};

}  // namespace keyring_test
