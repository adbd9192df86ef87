#pragma once
// Path helpers of the local-file commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace commands {

// The text after the last "." of the final component; none for "name",
// ".sql" and ".."; empty for "name.".
std::optional<std::string_view> path_extension(std::string_view path);

// The folder part of a path ("/" for "/x"); none without any "/".
std::optional<std::string> parent_folder(std::string_view path);

// The process's command line (argv[0] first).
const std::vector<std::string>& startup_arguments();
void set_startup_arguments(std::vector<std::string> arguments);

}  // namespace commands
