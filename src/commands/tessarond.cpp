#include "commands/command.h"

namespace commands {

std::span<const Binding> tessarond_handlers() { return {}; }

}  // namespace commands
