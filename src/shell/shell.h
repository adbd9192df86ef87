#pragma once
// The window shell: one native window with the embedded front end, the bridge
// that carries named commands and events, and the plug-ins of the window.
// Nothing here knows about databases; commands reach the program through the
// handler that start-up installs.

#include <functional>
#include <memory>
#include <string>

#include "platform/command_call.h"
#include "util/result.h"

namespace shell {

// The fixed application context: identity, window settings, security policy,
// permission table, embedded assets and updater settings.
struct AppContext;
std::shared_ptr<AppContext> generate_context();

enum class PluginKind { Process, Updater, Shell, Dialog };

// Takes the call and returns true, or returns false (leaving the call
// untouched) when it does not know the command; the shell then rejects the
// call with "Command {} not found".
using CommandHandler = std::function<bool(platform::CommandCall&)>;
using SetupHook = std::function<util::Status()>;

class Builder {
public:
    Builder();
    ~Builder();
    Builder& plugin(PluginKind kind);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    // Creates the event loop and the window "main", runs the setup hook once,
    // then runs the loop until the window closes. Fails when the shell cannot
    // start.
    util::Status run(std::shared_ptr<AppContext> context);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace shell
