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

// Writes `bytes` to a temporary file beside `target` and renames it over the
// target, so a failed write leaves the old file as it was.
util::Status replace_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes);

// The process's command line (argv[0] first).
const std::vector<std::string>& startup_arguments();
void set_startup_arguments(std::vector<std::string> arguments);

}  // namespace commands
