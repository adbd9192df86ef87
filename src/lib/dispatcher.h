#pragma once
// The front door of the native side: every named command from the front end
// (or from the headless runner) comes through invoke_handler.

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_call.h"

namespace app {

// When the name is one of the catalogue's commands, takes the call, makes sure
// it is answered exactly once (now for synchronous commands, later for spawned
// ones) and returns true. Otherwise returns false and leaves the call
// unanswered: the caller rejects it with not_found_message.
bool invoke_handler(platform::CommandCall& call);

std::string not_found_message(std::string_view name);

// The names of the catalogue's commands that have no handler yet.
std::vector<std::string_view> unbuilt_commands();

inline constexpr std::string_view kNotAvailable = "No disponible en esta versión";

}  // namespace app
