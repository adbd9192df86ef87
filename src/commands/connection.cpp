#include "commands/command.h"

namespace commands {

std::span<const Binding> connection_handlers() { return {}; }

}  // namespace commands
