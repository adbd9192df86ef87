#pragma once
// The catalogue of the 54 commands: name, mode, and arguments in the order in
// which they are taken out of a call.

#include <span>
#include <string_view>

#include "commands/command.h"

namespace app {

enum class Mode { Sync, Spawned };

enum class ArgType { Text, OptText, U64, OptU64, U16, Bool, Record };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::span<const ArgSpec> args;
    const commands::Binding* binding;  // null while the command has no handler
};

// Looks a name up, exactly and case-sensitively.
const CommandSpec* find_command(std::string_view name);

std::span<const CommandSpec> all_commands();

struct InvokeCommand;
// Takes the arguments of one matched call and runs its handler, on this
// thread (synchronous commands) or as a task on the blocking pool (spawned
// ones); the call is answered exactly once. `spec` must outlive the call.
void dispatch(const CommandSpec& spec, InvokeCommand& call);

}  // namespace app
