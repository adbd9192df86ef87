#pragma once
// Reading the arguments of plug-in commands. They come from the page and are
// checked like those of the program's own commands, with the same wording:
// "invalid args `{key}` for command `{command}`: {fault}".

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace shell {

util::Error invalid_arg(std::string_view key, std::string_view command, std::string_view fault);

util::Result<std::string> required_text(const util::Json& args, const char* key,
                                        std::string_view command);
util::Result<std::optional<std::string>> optional_text(const util::Json& args, const char* key,
                                                       std::string_view command);
util::Result<std::optional<bool>> optional_bool(const util::Json& args, const char* key,
                                                std::string_view command);
// A 32-bit signed integer.
util::Result<std::optional<int>> optional_int(const util::Json& args, const char* key,
                                              std::string_view command);

}  // namespace shell
