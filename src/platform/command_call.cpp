/*
 * Builds the refusal's text from the command's name and util::describe_unexpected's account of the
 * value that came instead.
 */
#include "platform/command_call.h"

#include <fmt/format.h>

namespace platform {

util::Error args_not_a_map(std::string_view command, const util::Json& args) {
    return util::Error(
        fmt::format("invalid args for command `{}`: invalid type: {}, expected a map", command,
                    util::describe_unexpected(args)));
}

}  // namespace platform
