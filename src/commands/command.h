#pragma once
// What a command handler sees: its arguments, already taken out of the call
// and checked against the catalogue's types, and the JSON text it answers.
//
// Each command family (connection.cpp, query.cpp, ...) binds its handlers by
// name in a table of its own; the catalogue in src/lib joins those tables
// with its list of the 54 commands. A catalogue command without a bound
// handler answers "No disponible en esta versión".

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace commands {

using util::Result;

// One argument as extracted: absent/null optional values are std::monostate.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, bool, std::any>;

class Args {
public:
    Args() = default;
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

    const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
    std::optional<std::string> opt_text(std::size_t i) const {
        if (auto* s = std::get_if<std::string>(&values_.at(i))) return *s;
        return std::nullopt;
    }
    std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    std::optional<std::uint64_t> opt_u64(std::size_t i) const {
        if (auto* v = std::get_if<std::uint64_t>(&values_.at(i))) return *v;
        return std::nullopt;
    }
    std::uint16_t u16(std::size_t i) const { return static_cast<std::uint16_t>(u64(i)); }
    bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    template <typename Record>
    const Record& record(std::size_t i) const {
        return std::any_cast<const Record&>(std::get<std::any>(values_.at(i)));
    }

private:
    std::vector<ArgValue> values_;
};

// A handler answers compact JSON text ("null" for no result) or the one
// message the front end shows. Spawned commands run on the blocking pool, so
// a handler may block.
using Handler = util::Result<std::string> (*)(const Args& args);

// Reads the record argument of a command (ConnectionInput, ExportSqlParams,
// ...). The fault message becomes the argument error's description.
using RecordReader = util::Result<std::any> (*)(const util::Json& value);

struct Binding {
    std::string_view name;
    Handler handler;
    RecordReader record_reader = nullptr;
};

// The handler tables of the command families.
std::span<const Binding> file_handlers();
std::span<const Binding> connection_handlers();
std::span<const Binding> client_library_handlers();
std::span<const Binding> query_handlers();
std::span<const Binding> tessarond_handlers();

// Helpers for answers.
inline std::string null_json() { return "null"; }
inline std::string json_text(const util::Json& value) { return util::json_compact(value); }

}  // namespace commands
