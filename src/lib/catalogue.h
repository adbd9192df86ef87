#pragma once
// The catalogue of the 57 commands: name, mode, and arguments in the order in
// which they are taken out of a call.

#include <span>
#include <string_view>

#include "commands/command.h"
#include "platform/command_call.h"

namespace app {

enum class Mode { Sync, Spawned };

using commands::ArgSpec;
using commands::ArgType;

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::span<const ArgSpec> args;
    const commands::Binding* binding;  // null while the command has no handler
};

// Looks a name up, exactly and case-sensitively.
const CommandSpec* find_command(std::string_view name);

std::span<const CommandSpec> all_commands();

// Takes the arguments of one matched call and runs its handler, on this
// thread (synchronous commands) or as a task on the blocking pool (spawned
// ones); the call is answered exactly once. `spec` must outlive the call.
void dispatch(const CommandSpec& spec, platform::CommandCall& call);

}  // namespace app
