#pragma once
// Other programs the process starts and reads.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Runs `program`, looked up on the PATH, without arguments, with an empty
// standard input and its error output discarded, and waits for it to end.
// Gives the first `max_bytes` bytes it wrote to its standard output (its exit
// status is not looked at); nothing when it cannot be started.
std::optional<std::string> program_output(const char* program, std::size_t max_bytes = 64 * 1024);

}  // namespace platform
