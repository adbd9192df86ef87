#include "commands/command.h"

namespace commands {

std::span<const Binding> client_library_handlers() { return {}; }

}  // namespace commands
