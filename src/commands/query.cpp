#include "commands/command.h"

namespace commands {

std::span<const Binding> query_handlers() { return {}; }

}  // namespace commands
