#pragma once
// Strict JSON reading shared by the dispatcher, the saved files and every
// record reader: exact JSON types, a repeated key fails, and fault texts in
// one vocabulary ("invalid type: floating point `2.5`, expected u64").

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that parse_json_strict accepts;
// deeper text fails ("recursion limit exceeded") instead of exhausting the
// stack of whoever walks the value later.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses a whole JSON text: one value, only white space after it, no
// byte-order mark, strings valid UTF-8, at most kJsonMaxDepth levels. A key
// repeated inside one object fails with "duplicate field `KEY`", and then:
// - key_path holds the keys leading to the repeat, outermost first, ending
//   with the repeated key (array levels add nothing):
//   {"args": {"input": {"name": 1, "name": 2}}} gives args, input, name;
// - top_level_key is key_path's first key when the text is an object
//   (the repeated key itself when it repeats in the outermost object), and
//   nothing otherwise.
// Other faults: "parse error at line {l}, column {c}: {what}" (always valid
// UTF-8), "recursion limit exceeded".
struct ParseError {
    std::string message;
    std::optional<std::string> top_level_key;
    std::vector<std::string> key_path;
};
std::expected<Json, ParseError> parse_json_strict(std::string_view text);
// The same with the fault as an Error carrying the message alone.
Result<Json> parse_json(std::string_view text);

// "integer `5`", "integer `-1`", "floating point `2.5`" ("3306.0" for a whole
// value), "string \"3306\"", "boolean `true`", "null", "map", "sequence".
std::string describe_unexpected(const Json& value);
// "invalid type: {describe_unexpected(value)}, expected {expected}".
Error invalid_type(const Json& value, std::string_view expected);

// Exact-type readers. Faults: "invalid type: {found}, expected a string",
// "invalid value: integer `-1`, expected u64", "invalid type: floating point
// `2.5`, expected u64", "invalid value: integer `70000`, expected u16",
// "invalid value: integer `4294967296`, expected u32",
// "invalid type: {found}, expected a boolean". A number written with a
// fraction or an exponent is floating point even when whole ("1.0").
Result<std::string> json_as_text(const Json& value);
Result<std::uint64_t> json_as_u64(const Json& value);
Result<std::uint16_t> json_as_u16(const Json& value);
Result<std::uint32_t> json_as_u32(const Json& value);
Result<bool> json_as_bool(const Json& value);

// Compact text of a value; invalid UTF-8 inside strings (and keys) becomes
// U+FFFD instead of failing.
// The value, or null when there is none.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string json_compact(const Json& value);
// The saved files' layout: two-space indent, ": ", "[]" when empty, no final
// newline, UTF-8 as is; invalid UTF-8 becomes U+FFFD.
std::string json_pretty(const Json& value);

}  // namespace util
