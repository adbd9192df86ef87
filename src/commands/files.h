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

// The path of an SQL file the user gave, checked as every command that reads
// one checks it: trimmed, without a NUL byte, naming something, ending in
// ".sql" in any case. The user's text on failure.
util::Result<std::string> checked_sql_path(std::string_view raw_path);

// The process's command line (argv[0] first).
const std::vector<std::string>& startup_arguments();
void set_startup_arguments(std::vector<std::string> arguments);

}  // namespace commands
