/*
 * Reads single fields out of a call's JSON arguments and turns them into typed values or into an
 * error that names field and command. Each reader looks the key up, converts the value and passes
 * a fault through invalid_arg, so the wording stays the same. The optional readers have three
 * outcomes: an error, success without a value and success with one, so a caller tests the result
 * first and the optional inside it second.
 */
#include "shell/plugin_args.h"

#include <fmt/format.h>

#include <climits>

namespace shell {

util::Error invalid_arg(std::string_view key, std::string_view command, std::string_view fault) {
    return util::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault));
}

util::Result<std::string> required_text(const util::Json& args, const char* key,
                                        std::string_view command) {
    // Only an absent key counts as missing; a null that is present goes to the conversion like any
    // other value.
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(invalid_arg(key, command, fmt::format("missing field `{}`", key)));
    auto text = util::json_as_text(*it);
    if (!text) return std::unexpected(invalid_arg(key, command, text.error().message()));
    return std::move(*text);
}

util::Result<std::optional<std::string>> optional_text(const util::Json& args, const char* key,
                                                       std::string_view command) {
    auto it = args.find(key);
    // An absent key and an explicit null mean the same here: success with an empty optional.
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    auto text = util::json_as_text(*it);
    if (!text) return std::unexpected(invalid_arg(key, command, text.error().message()));
    return std::optional<std::string>(std::move(*text));
}

util::Result<std::optional<bool>> optional_bool(const util::Json& args, const char* key,
                                                std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<bool>();
    auto flag = util::json_as_bool(*it);
    if (!flag) return std::unexpected(invalid_arg(key, command, flag.error().message()));
    return std::optional<bool>(*flag);
}

util::Result<std::optional<int>> optional_int(const util::Json& args, const char* key,
                                              std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<int>();
    // Compared at 64 bits before narrowing, so a large value cannot wrap into range: 2147483647
    // passes, 2147483648 goes on to the range error.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX)) {
        return std::optional<int>(static_cast<int>(it->get<std::uint64_t>()));
    }
    // Negative numbers: -2147483648 passes, -2147483649 goes on to the range error.
    if (it->is_number_integer() && !it->is_number_unsigned() &&
        it->get<std::int64_t>() >= INT_MIN) {
        return std::optional<int>(static_cast<int>(it->get<std::int64_t>()));
    }
    // An integer that got this far is out of range, so the fault names the value; a fraction or a
    // string is a fault of type, reported below.
    if (it->is_number_integer()) {
        return std::unexpected(invalid_arg(
            key, command,
            fmt::format("invalid value: {}, expected i32", util::describe_unexpected(*it))));
    }
    return std::unexpected(invalid_arg(key, command, util::invalid_type(*it, "i32").message()));
}

}  // namespace shell
