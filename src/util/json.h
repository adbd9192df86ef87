#pragma once
// Strict JSON reading shared by the dispatcher, the saved files and every
// record reader: exact JSON types, a repeated key fails, and fault texts in
// one vocabulary ("invalid type: floating point `2.5`, expected u64").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace util {

using Json = nlohmann::ordered_json;

// Parses a whole JSON text. A key repeated inside one object fails with
// "duplicate field `KEY`"; the error's top_level_key names the key of the
// outermost object under which the repeat was found, when there is one.
struct ParseError {
    std::string message;
    std::optional<std::string> top_level_key;
};
std::expected<Json, ParseError> parse_json_strict(std::string_view text);

// "integer `5`", "floating point `2.5`", "string \"3306\"", "boolean `true`",
// "null", "map", "sequence".
std::string describe_unexpected(const Json& value);

// Exact-type readers. Faults: "invalid type: {found}, expected a string",
// "invalid value: integer `-1`, expected u64", "invalid type: floating point
// `2.5`, expected u64", "invalid value: integer `70000`, expected u16",
// "invalid type: {found}, expected a boolean".
Result<std::string> json_as_text(const Json& value);
Result<std::uint64_t> json_as_u64(const Json& value);
Result<std::uint16_t> json_as_u16(const Json& value);
Result<bool> json_as_bool(const Json& value);

// Compact text of a value; invalid UTF-8 inside strings becomes U+FFFD
// instead of failing.
std::string json_compact(const Json& value);

}  // namespace util
