// The readers of command arguments, shared by bound handlers and by the
// checks of commands that have no handler yet, so both fail alike.
#include <fmt/format.h>

#include "commands/command.h"

namespace commands {
namespace {

// Absent and null both read as nothing.
bool absent_or_null(const util::Json* value) { return value == nullptr || value->is_null(); }

// Only an absent key gets the missing-field message. A JSON null is present, so it goes to
// `convert`, whose error is returned as it stands.
template <typename T, typename Convert>
util::Status read_present(const util::Json* value, std::string_view key, T& out, Convert convert) {
    if (value == nullptr) return missing_arg(key);
    TRY_ASSIGN(out, convert(*value));
    return {};
}

}  // namespace

// The returned status is a failure, so readers can return it directly.
util::Status missing_arg(std::string_view key) {
    return util::fail(fmt::format("missing field `{}`", key));
}

util::Status read_arg(const util::Json* value, std::string_view key, std::string& out) {
    return read_present(value, key, out, util::json_as_text);
}

// Clearing `out` keeps an earlier value from surviving an absent argument. Other values go through
// the required reader, so a wrong type fails with the same message in both.
util::Status read_arg(const util::Json* value, std::string_view key,
                      std::optional<std::string>& out) {
    if (absent_or_null(value)) {
        out.reset();
        return {};
    }
    std::string text;
    TRY_STATUS(read_arg(value, key, text));
    // Assigned only after a successful read; on failure `out` keeps what it held.
    out = std::move(text);
    return {};
}

util::Status read_arg(const util::Json* value, std::string_view key, std::uint64_t& out) {
    return read_present(value, key, out, util::json_as_u64);
}

// A given 0 stays distinct from no value: `out` then holds 0 instead of being empty.
util::Status read_arg(const util::Json* value, std::string_view key,
                      std::optional<std::uint64_t>& out) {
    if (absent_or_null(value)) {
        out.reset();
        return {};
    }
    std::uint64_t number = 0;
    TRY_STATUS(read_arg(value, key, number));
    out = number;
    return {};
}

util::Status read_arg(const util::Json* value, std::string_view key, std::uint16_t& out) {
    return read_present(value, key, out, util::json_as_u16);
}

util::Status read_arg(const util::Json* value, std::string_view key, bool& out) {
    return read_present(value, key, out, util::json_as_bool);
}

// Three outcomes besides failure: true, false, and nothing when the key is absent or null.
util::Status read_arg(const util::Json* value, std::string_view key, std::optional<bool>& out) {
    if (absent_or_null(value)) {
        out.reset();
        return {};
    }
    bool flag = false;
    TRY_STATUS(read_arg(value, key, flag));
    out = flag;
    return {};
}

// Runs the same read_arg overload a bound handler's field would use, into a local that is dropped,
// so the error text is identical.
util::Status check_arg(const util::Json* value, const ArgSpec& spec) {
    switch (spec.type) {
        case ArgType::Text: {
            std::string out;
            return read_arg(value, spec.key, out);
        }
        case ArgType::OptText: {
            std::optional<std::string> out;
            return read_arg(value, spec.key, out);
        }
        case ArgType::U64: {
            std::uint64_t out = 0;
            return read_arg(value, spec.key, out);
        }
        case ArgType::OptU64: {
            std::optional<std::uint64_t> out;
            return read_arg(value, spec.key, out);
        }
        case ArgType::U16: {
            std::uint16_t out = 0;
            return read_arg(value, spec.key, out);
        }
        case ArgType::Bool: {
            bool out = false;
            return read_arg(value, spec.key, out);
        }
        case ArgType::OptBool: {
            std::optional<bool> out;
            return read_arg(value, spec.key, out);
        }
        case ArgType::Record:
            // An absent record is a missing field, while a JSON null is present but no object and
            // gets the invalid-type error below.
            if (value == nullptr) return missing_arg(spec.key);
            if (!value->is_object()) return std::unexpected(util::invalid_type(*value, "a map"));
            return {};
    }
    // Reached only when `type` holds a value outside the enumerators, since each case above
    // returns.
    return util::fail("unknown argument type");
}

// The pointer leads into `args`, so it is valid only while `args` lives unchanged. When `args` is
// no object, each key reads as absent: required arguments fail and optional ones read as nothing.
const util::Json* find_arg(const util::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// The message names the key before the command, the reverse of the parameters: "invalid args `id`
// for command `delete_connection`: missing field `id`".
util::Error arg_error(std::string_view command, std::string_view key, const util::Error& detail) {
    return util::Error(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail.message()));
}

}  // namespace commands
