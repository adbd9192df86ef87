#pragma once
// What a command handler sees: a typed struct of its arguments, read from the
// call in the catalogue's order, and the JSON text it answers.
//
// Each command family (connection.cpp, query.cpp, ...) binds its handlers by
// name in a table of its own, each with its argument struct beside it:
//
//   struct ExecuteQueryArgs {
//       std::string connection_id;
//       std::optional<std::string> database;
//       std::string sql;
//       std::optional<std::uint64_t> timeout_sec;
//       std::optional<bool> keep_database;
//       static constexpr auto fields() {
//           return std::tuple{arg("connectionId", &ExecuteQueryArgs::connection_id),
//                             arg("database", &ExecuteQueryArgs::database),
//                             arg("sql", &ExecuteQueryArgs::sql),
//                             arg("timeoutSec", &ExecuteQueryArgs::timeout_sec),
//                             arg("keepDatabase", &ExecuteQueryArgs::keep_database)};
//       }
//   };
//   Result<std::string> execute_query(const ExecuteQueryArgs& args);
//   ... bind_command("execute_query", execute_query) ...
//
// A record argument names its reader: record_arg("input", &X::input,
// read_connection_input). The catalogue in src/lib joins the families'
// tables with its list of the 57 commands and refuses to start when a
// binding's keys or types differ from the catalogue's; a catalogue command
// without a bound handler answers "No disponible en esta versión".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace commands {

using util::Result;

// The kinds of argument the catalogue knows. Opt* kinds read absent and null
// as nothing.
enum class ArgType { Text, OptText, U64, OptU64, U16, Bool, OptBool, Record };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    friend constexpr bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

// Readers of one argument value; `value` is null when the key is absent.
// Their messages are the argument error's description ("missing field `k`",
// "invalid type: null, expected a string", ...).
util::Status read_arg(const util::Json* value, std::string_view key, std::string& out);
util::Status read_arg(const util::Json* value, std::string_view key,
                      std::optional<std::string>& out);
util::Status read_arg(const util::Json* value, std::string_view key, std::uint64_t& out);
util::Status read_arg(const util::Json* value, std::string_view key,
                      std::optional<std::uint64_t>& out);
util::Status read_arg(const util::Json* value, std::string_view key, std::uint16_t& out);
util::Status read_arg(const util::Json* value, std::string_view key, bool& out);
util::Status read_arg(const util::Json* value, std::string_view key, std::optional<bool>& out);

// Checks one value of a kind without keeping it (commands without a handler
// still answer argument errors first). A record is only checked to be an
// object.
util::Status check_arg(const util::Json* value, const ArgSpec& spec);

// The value of `key` in a call's arguments, or null when absent.
const util::Json* find_arg(const util::Json& args, std::string_view key);

// "invalid args `{key}` for command `{command}`: {detail}".
util::Error arg_error(std::string_view command, std::string_view key, const util::Error& detail);

namespace detail {

template <typename T>
constexpr ArgType arg_type_of() {
    if constexpr (std::is_same_v<T, std::string>)
        return ArgType::Text;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return ArgType::OptText;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return ArgType::U64;
    else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
        return ArgType::OptU64;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return ArgType::U16;
    else if constexpr (std::is_same_v<T, bool>)
        return ArgType::Bool;
    else if constexpr (std::is_same_v<T, std::optional<bool>>)
        return ArgType::OptBool;
    else
        static_assert(sizeof(T) == 0, "no argument kind for this type; use record_arg");
}

}  // namespace detail

// One scalar argument: its key and the member it is read into.
template <typename Args, typename T>
struct ArgField {
    std::string_view key;
    T Args::*member;
    static constexpr ArgType type = detail::arg_type_of<T>();

    util::Status read(const util::Json* value, Args& out) const {
        return read_arg(value, key, out.*member);
    }
};

// One record argument, read by its own reader `Result<T>(const Json&)`.
template <typename Args, typename T>
struct RecordArgField {
    std::string_view key;
    T Args::*member;
    util::Result<T> (*reader)(const util::Json&);
    static constexpr ArgType type = ArgType::Record;

    util::Status read(const util::Json* value, Args& out) const;
};

template <typename Args, typename T>
constexpr ArgField<Args, T> arg(std::string_view key, T Args::*member) {
    return {key, member};
}

template <typename Args, typename T>
constexpr RecordArgField<Args, T> record_arg(std::string_view key, T Args::*member,
                                             util::Result<T> (*reader)(const util::Json&)) {
    return {key, member, reader};
}

util::Status missing_arg(std::string_view key);

template <typename Args, typename T>
util::Status RecordArgField<Args, T>::read(const util::Json* value, Args& out) const {
    if (value == nullptr) return missing_arg(key);
    auto record = reader(*value);
    if (!record) return std::unexpected(std::move(record).error());
    out.*member = std::move(*record);
    return {};
}

// A handler answers compact JSON text ("null" for no result) or the one
// message the front end shows. Spawned commands run on the blocking pool, so
// a handler may block. Bound handlers are kept as one function-pointer type
// and cast back to their own type by the runner made for them.
using ErasedHandler = void (*)();
using Runner = util::Result<std::string> (*)(const util::Json& args, std::string_view command,
                                             ErasedHandler handler);

// A handler bound to its command name, with the arguments it reads.
struct Binding {
    std::string_view name;
    std::vector<ArgSpec> args;  // in the order they are read
    Runner runner;
    ErasedHandler handler;

    // Reads the arguments (the first failing key fails the call) and runs
    // the handler.
    util::Result<std::string> run(const util::Json& call_args, std::string_view command) const {
        return runner(call_args, command, handler);
    }
};

namespace detail {

template <typename Args, typename Field>
bool read_field(const Field& field, const util::Json& call_args, std::string_view command,
                Args& args, util::Status& status) {
    status = field.read(find_arg(call_args, field.key), args);
    if (!status) status = std::unexpected(arg_error(command, field.key, status.error()));
    return status.has_value();
}

// Reads the call's arguments into `args` in declaration order, up to the
// first failing field.
template <typename Args>
util::Status read_args(const util::Json& call_args, std::string_view command, Args& args) {
    util::Status status{};
    std::apply(
        [&](const auto&... field) { (read_field(field, call_args, command, args, status) && ...); },
        Args::fields());
    return status;
}

template <typename Args>
util::Result<std::string> run_typed(const util::Json& call_args, std::string_view command,
                                    ErasedHandler handler) {
    Args args{};
    TRY_STATUS(read_args(call_args, command, args));
    return reinterpret_cast<util::Result<std::string> (*)(const Args&)>(handler)(args);
}

// The same for a handler that takes its arguments to keep (a script's text
// moves on into the work instead of being copied).
template <typename Args>
util::Result<std::string> run_typed_owned(const util::Json& call_args, std::string_view command,
                                          ErasedHandler handler) {
    Args args{};
    TRY_STATUS(read_args(call_args, command, args));
    return reinterpret_cast<util::Result<std::string> (*)(Args)>(handler)(std::move(args));
}

inline util::Result<std::string> run_plain(const util::Json&, std::string_view,
                                           ErasedHandler handler) {
    return reinterpret_cast<util::Result<std::string> (*)()>(handler)();
}

}  // namespace detail

// Binds a handler that takes the argument struct `Args` (with its fields()).
template <typename Args>
Binding bind_command(std::string_view name, util::Result<std::string> (*handler)(const Args&)) {
    std::vector<ArgSpec> specs;
    std::apply(
        [&](const auto&... field) {
            (specs.push_back({field.key, field.type}), ...);
        },
        Args::fields());
    return Binding{name, std::move(specs), &detail::run_typed<Args>,
                   reinterpret_cast<ErasedHandler>(handler)};
}

template <typename Args>
Binding bind_command(std::string_view name, util::Result<std::string> (*handler)(Args)) {
    std::vector<ArgSpec> specs;
    std::apply(
        [&](const auto&... field) {
            (specs.push_back({field.key, field.type}), ...);
        },
        Args::fields());
    return Binding{name, std::move(specs), &detail::run_typed_owned<Args>,
                   reinterpret_cast<ErasedHandler>(handler)};
}

// Binds a handler of a command without arguments.
inline Binding bind_command(std::string_view name, util::Result<std::string> (*handler)()) {
    return Binding{name, {}, &detail::run_plain, reinterpret_cast<ErasedHandler>(handler)};
}

// Argument structs that several commands share.
struct IdArgs {
    std::string id;
    static constexpr auto fields() { return std::tuple{arg("id", &IdArgs::id)}; }
};

struct ConnectionIdArgs {
    std::string connection_id;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &ConnectionIdArgs::connection_id)};
    }
};

struct DatabaseArgs {
    std::string connection_id;
    std::string database;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &DatabaseArgs::connection_id),
                          arg("database", &DatabaseArgs::database)};
    }
};

// The same where the database may be left out (null: the whole server).
struct MaybeDatabaseArgs {
    std::string connection_id;
    std::optional<std::string> database;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &MaybeDatabaseArgs::connection_id),
                          arg("database", &MaybeDatabaseArgs::database)};
    }
};

// The handler tables of the command families.
std::span<const Binding> file_handlers();
std::span<const Binding> connection_handlers();
std::span<const Binding> client_library_handlers();
std::span<const Binding> query_handlers();
std::span<const Binding> sql_import_handlers();
std::span<const Binding> schema_handlers();
std::span<const Binding> monitor_handlers();
std::span<const Binding> tessarond_handlers();
std::span<const Binding> tessarond_data_handlers();
std::span<const Binding> update_handlers();
std::span<const Binding> users_handlers();
std::span<const Binding> export_handlers();

// Helpers for answers.
inline std::string null_json() { return "null"; }
inline std::string json_text(const util::Json& value) { return util::json_compact(value); }

}  // namespace commands
