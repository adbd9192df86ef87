// Placeholder until the window arrives: runs the setup hook and returns.
#include "shell/shell.h"

#include <vector>

namespace shell {

struct AppContext {};

std::shared_ptr<AppContext> generate_context() { return std::make_shared<AppContext>(); }

struct Builder::State {
    std::vector<PluginKind> plugins;
    CommandHandler handler;
    SetupHook hook;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(PluginKind kind) {
    state_->plugins.push_back(kind);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    state_->hook = std::move(hook);
    return *this;
}

util::Status Builder::run(std::shared_ptr<AppContext>) {
    if (state_->hook) return state_->hook();
    return {};
}

}  // namespace shell
