// The plug-in commands that the page may call once the permission check has
// let them through: window controls, events, process control, the updater,
// opening links and the native dialogs. Commands that the table allows but
// the front end never uses answer a fixed error and do nothing.

#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/before_exit.h"
#include "platform/runtime.h"
#include "shell/plugin_args.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "util/check.h"

namespace shell {
namespace {

util::Result<std::string> not_supported(const std::string& name) {
    return util::fail(fmt::format("Command {} not supported", name));
}

// A successful reply carries JSON text, hence the words true and false here and "null" from
// commands that have no result.
std::string json_bool(bool value) { return value ? "true" : "false"; }

void window_command(Runtime& rt, const std::string& name, std::string_view command, Reply& reply) {
    // Tested before everything else, so that no GTK call below is made for a closed window.
    if (rt.closed) return reply(util::fail("the window is closed"));
    if (command == "start_dragging") {
        // Only while the press that asked for it is still held: a move begun
        // after the release would follow the pointer until the next click.
        if (rt.press.held) {
            gtk_window_begin_move_drag(rt.window, static_cast<gint>(rt.press.button),
                                       rt.press.x_root, rt.press.y_root, rt.press.time);
            // One press starts at most one move. The window manager takes over the pointer during
            // the move, so the release may not be seen here. A further start_dragging before the
            // next press does nothing and still answers null.
            rt.press.held = false;
        }
        return reply(std::string("null"));
    }
    if (command == "minimize") {
        gtk_window_iconify(rt.window);
        return reply(std::string("null"));
    }
    if (command == "toggle_maximize") {
        // GTK reports the state it last heard of, and the calls below are requests to the window
        // manager, so is_maximized asked straight afterwards may still give the old state.
        if (gtk_window_is_maximized(rt.window)) {
            gtk_window_unmaximize(rt.window);
        } else {
            gtk_window_maximize(rt.window);
        }
        return reply(std::string("null"));
    }
    if (command == "is_maximized") return reply(json_bool(gtk_window_is_maximized(rt.window)));
    if (command == "close") {
        // Acts like the window's close button: GTK delivers the request from the main loop later,
        // so the answer below goes out first.
        gtk_window_close(rt.window);
        return reply(std::string("null"));
    }
    reply(not_supported(name));
}

void process_command(Runtime& rt, const std::string& name, std::string_view command,
                     const util::Json& args, Reply& reply) {
    if (command == "exit") {
        // A missing or null code ends the program with 0. The system keeps only the low eight bits
        // of the status: 256 is seen as 0, and -1 as 255.
        auto code = optional_int(args, "code", name);
        if (!code) return reply(std::unexpected(code.error()));
        // _exit runs no exit handlers and flushes no streams, so both steps must come before it.
        // On this path the page gets no answer.
        platform::run_before_exit();
        std::fflush(nullptr);
        // No shut-down step: worker threads may still be running.
        _exit(code->value_or(0));
    }
    if (command == "restart") {
        if (rt.executable.empty())
            return reply(util::fail("cannot restart: the program's path is unknown"));
        // The pointers refer to the strings in rt.arguments, which must stay unchanged until execv
        // has read them. The closing null ends the list.
        std::vector<char*> argv;
        for (auto& argument : rt.arguments) argv.push_back(argument.data());
        // The arguments are empty when the command line could not be read at start-up; the
        // program's path then stands in as the first one.
        if (argv.empty()) argv.push_back(rt.executable.data());
        argv.push_back(nullptr);
        platform::run_before_exit();
        // execv discards buffered output, so it is written out first. The call after it starts at
        // descriptor 3, which leaves the standard streams to the new program, and it only marks
        // the others, so they stay open here if execv fails.
        std::fflush(nullptr);
        // The new program must not inherit the display connection, the web
        // processes' sockets or any open file.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execv(rt.executable.c_str(), argv.data());
        // Reached only when execv has failed, as it does not return otherwise.
        return reply(
            util::fail(fmt::format("cannot restart {}: {}", rt.executable, std::strerror(errno))));
    }
    reply(not_supported(name));
}

// Network and disk work runs on a worker thread, while the runtime's state is touched only on the
// main thread. Each task therefore takes copies of what it needs, and the outcome comes back
// through post_to_main.
void updater_command(Runtime& rt, const std::string& name, std::string_view command, Reply& reply) {
    if (command == "check") {
        const auto endpoints = rt.context->updater.endpoints;
        const std::string current(rt.context->identity.version);
        platform::spawn_blocking([endpoints, current, reply = std::move(reply)]() mutable {
            auto result = updater::check(endpoints, current, kUpdatePlatformKey);
            post_to_main([result = std::move(result), reply = std::move(reply)]() mutable {
                if (!result) return reply(std::unexpected(result.error()));
                Runtime& rt = runtime();
                // A check that finds nothing clears an earlier offer; a check that fails leaves it
                // in place.
                rt.offer = *result;
                reply(*result ? util::json_compact(updater::offer_json(**result))
                              : std::string("null"));
            });
        });
        // The reply has been moved into the task, so control must not run on to the answer at the
        // end.
        return;
    }
    if (command == "download_and_install") {
        if (rt.installing) return reply(util::fail("an update is already being installed"));
        if (!rt.offer)
            return reply(util::fail("there is no update to install; check for one first"));
        auto key = updater::parse_public_key(rt.context->updater.public_key);
        if (!key) return reply(std::unexpected(key.error()));
        const std::filesystem::path program(rt.executable);
        if (rt.executable.empty())
            return reply(util::fail("cannot update: the program's path is unknown"));
        // Nothing is downloaded for a copy that may not replace its folder.
        if (auto owned = updater::check_install_folder(program.parent_path()); !owned) {
            return reply(std::unexpected(owned.error()));
        }
        // Set only after the last early return: the task posted at the end of the work is what
        // clears it, so setting it sooner would block later attempts once a check had failed.
        rt.installing = true;
        platform::spawn_blocking([offer = *rt.offer, key = *key, program,
                                  reply = std::move(reply)]() mutable {
            // The TRY macros return from this inner function only, so the outcome is posted and
            // the flag cleared on failure too. A package that fails the signature check never
            // reaches install_package.
            auto installed = [&]() -> util::Status {
                TRY_ASSIGN(auto package, updater::download(offer));
                TRY_STATUS(updater::verify_signature(key, package, offer.signature));
                return updater::install_package(program.parent_path(), program.filename().string(),
                                                package);
            }();
            post_to_main([installed = std::move(installed), reply = std::move(reply)]() mutable {
                runtime().installing = false;
                if (!installed) return reply(std::unexpected(installed.error()));
                reply(std::string("null"));
            });
        });
        return;
    }
    reply(not_supported(name));
}

void shell_command(const std::string& name, std::string_view command, const util::Json& args,
                   Reply& reply) {
    if (command != "open") return reply(not_supported(name));
    auto path = required_text(args, "path", name);
    if (!path) return reply(std::unexpected(path.error()));
    // A null "with" counts as absent; any other value is refused before the path is looked at.
    if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
        return reply(util::fail("opening with a chosen program is not supported"));
    }
    if (!may_open_externally(*path))
        return reply(util::fail(fmt::format("not allowed to open `{}`", *path)));
    auto opened = open_externally(*path);
    if (!opened) return reply(std::unexpected(opened.error()));
    reply(std::string("null"));
}

}  // namespace

void run_plugin_command(Runtime& rt, const std::string& name, const util::Json& args, Reply reply) {
    const auto bar = name.find('|');
    CHECK(name.starts_with("plugin:") && bar != std::string::npos);
    // "plugin:" is 7 characters long. In "plugin:window|close" the bar is at 13, so the plug-in is
    // the 6 characters from 7 and the command starts at 14. Both are views into `name` and must
    // not be kept by work that outlives this call.
    const std::string_view plugin = std::string_view(name).substr(7, bar - 7);
    const std::string_view command = std::string_view(name).substr(bar + 1);

    // Answers the call itself when the plug-in was not registered, so the caller must then return
    // without replying. The window and event commands need no registration.
    auto registered = [&](PluginKind kind) {
        if (rt.plugins.contains(kind)) return true;
        reply(util::fail(fmt::format("plugin {} not found", plugin)));
        return false;
    };

    if (plugin == "window") return window_command(rt, name, command, reply);
    if (plugin == "event") {
        // Listeners live in the page, which hears every event anyway.
        if (command == "listen" || command == "unlisten") return reply(std::string("null"));
        return reply(not_supported(name));
    }
    if (plugin == "process") {
        if (registered(PluginKind::Process)) process_command(rt, name, command, args, reply);
        return;
    }
    if (plugin == "updater") {
        if (registered(PluginKind::Updater)) updater_command(rt, name, command, reply);
        return;
    }
    if (plugin == "shell") {
        if (registered(PluginKind::Shell)) shell_command(name, command, args, reply);
        return;
    }
    if (plugin == "dialog") {
        if (!registered(PluginKind::Dialog)) return;
        if (command == "open") return dialog_open(rt, args, std::move(reply), false);
        if (command == "save") return dialog_open(rt, args, std::move(reply), true);
        if (command == "message") return dialog_message(rt, args, std::move(reply));
        return reply(not_supported(name));
    }
    // Granted plug-ins without a branch above end here, such as "plugin:menu|new".
    reply(not_supported(name));
}

}  // namespace shell
