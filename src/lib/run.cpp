/*
 * Assembles the window shell and runs it until the event loop ends. The plugins, the command
 * handler and the set-up step are registered first, then the context is built on a thread of its
 * own and handed to the builder. A failure at any of these stages prints one line and ends the
 * process with status 1.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/shell.h"

namespace app {
namespace {

[[noreturn]] void fatal(const std::string& line) {
    std::fprintf(stderr, "[tessarond-sql] %s\n", line.c_str());
    // _exit does not flush stdio buffers, so the line has to be pushed out before it.
    std::fflush(stderr);
    _exit(1);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::shared_ptr<shell::AppContext> build_context() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8388608) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    std::shared_ptr<shell::AppContext> context;
    pthread_t thread;
    auto body = [](void* out) -> void* {
        *static_cast<std::shared_ptr<shell::AppContext>*>(out) = shell::generate_context();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &context) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    // The thread writes into context on this stack frame, so it must have ended before context is
    // read or the function returns.
    pthread_join(thread, nullptr);
    if (!context) fatal("building the application context failed");
    return context;
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.plugin(shell::PluginKind::Process)
        .plugin(shell::PluginKind::Updater)
        .plugin(shell::PluginKind::Shell)
        .plugin(shell::PluginKind::Dialog)
        .invoke_handler([](platform::CommandCall& call) { return invoke_handler(call); })
        .setup([] {
            auto status = setup_app();
            // Does not return, so the status handed back below is always a success.
            if (!status) fatal(status.error().message());
            return status;
        });
    auto context = build_context();
    auto status = builder.run(std::move(context));
    if (!status) fatal(status.error().message());
}

}  // namespace app
