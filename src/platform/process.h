#pragma once
// Other programs the process starts and reads.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs `program`, looked up on the PATH, without arguments, with an empty
// standard input and its error output discarded, and waits for it to end.
// Gives the first `max_bytes` bytes it wrote to its standard output (its exit
// status is not looked at); nothing when it cannot be started.
std::optional<std::string> program_output(const char* program, std::size_t max_bytes = 64 * 1024);

// Starts `program`, looked up on the PATH, with `args` and does not wait for
// it; a thread of its own reaps it when it ends. The errno when it cannot be
// started.
int spawn_detached(const char* program, const std::vector<std::string>& args);

}  // namespace platform
