#pragma once
// The strict reader of records: every record kept in a file and every record
// given as a command argument is read through read_record, so that all of
// them accept the same two forms and fail with the same texts.
//
// A record is a JSON object, or a JSON array of its values in field order.
// - Object: keys match exactly (case-sensitive), in any order; a key the
//   record does not have is skipped whatever its value. (A key repeated in
//   the text never gets here: parse_json_strict fails with
//   "duplicate field `k`".) Fields are read in the order of the text, the
//   first fault ends the read; then the required fields that did not occur
//   fail, in field order: "missing field `k`".
// - Array: element i is field i. When the array ends early, a defaulted
//   field takes its default and any other field fails with
//   "invalid length {i}, expected struct {Record} with {field count} elements";
//   an array longer than the record fails with
//   "invalid length {n}, expected fewer elements in array".
// - Anything else: "invalid type: {found}, expected struct {Record}".
//
// Field kinds:
//   required_field   must be present; null is a type fault (unless the
//                    target type is itself optional).
//   optional_field   std::optional<T>: absent or null reads as nothing. In
//                    the array form it must still be present (null).
//   defaulted_field  absent (also at the end of an array) takes the default;
//                    null is a type fault unless the target is optional.
// Value types: std::string (a JSON string), std::uint16_t, std::uint32_t and
// std::uint64_t (JSON integers in range), bool, Json (any value, kept as is),
// std::optional<T> (null = nothing), std::vector<T> (a JSON array), and
// nested records through a reader `Result<T>(const Json&)` passed as the
// last argument (list_of(reader) reads an array of them).
//
// Example:
//
//   Result<CachedProfile> read_cached_profile(const Json& value) {
//       CachedProfile p;
//       TRY_STATUS(util::read_record("CachedProfile", value, {
//           util::required_field("user_id", p.user_id),
//           util::required_field("user_email", p.user_email),
//           util::required_field("user_name", p.user_name),
//           util::defaulted_field("user_avatar", p.user_avatar, std::nullopt),
//           util::defaulted_field("discord_avatar", p.discord_avatar, std::nullopt),
//           util::defaulted_field("discord_linked", p.discord_linked, false),
//       }));
//       return p;
//   }
//
// and a nested one: util::optional_field("profile", s.profile, read_cached_profile).
// The targets are captured by reference: read_record must run while they live.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace util {

// Readers of one JSON value into a C++ value, chosen by the target type.
Status read_json_value(const Json& value, std::string& out);
Status read_json_value(const Json& value, std::uint16_t& out);
Status read_json_value(const Json& value, std::uint32_t& out);
Status read_json_value(const Json& value, std::uint64_t& out);
Status read_json_value(const Json& value, bool& out);
Status read_json_value(const Json& value, Json& out);

template <typename T>
Status read_json_value(const Json& value, std::optional<T>& out);
template <typename T>
Status read_json_value(const Json& value, std::vector<T>& out);

template <typename T>
Status read_json_value(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    TRY_STATUS(read_json_value(value, inner));
    out = std::move(inner);
    return {};
}

template <typename T>
Status read_json_value(const Json& value, std::vector<T>& out) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& element : value) {
        T item{};
        TRY_STATUS(read_json_value(element, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// One field of a record: its key, its kind, how to read a present value and
// what absence means. Built by the *_field functions below.
struct RecordField {
    enum class Kind { required, optional, defaulted };
    std::string_view key;
    Kind kind;
    std::function<Status(const Json&)> read;
    std::function<void()> set_absent;  // optional and defaulted fields
};

namespace detail {

template <typename T>
std::function<Status(const Json&)> value_reader(T& target) {
    return [&target](const Json& value) { return read_json_value(value, target); };
}

// A reader `Result<U>(const Json&)` for a target of type U, std::optional<U>
// (null = nothing) or std::vector<U>... via list_of.
template <typename T, typename Reader>
std::function<Status(const Json&)> custom_reader(T& target, Reader reader) {
    return [&target, reader = std::move(reader)](const Json& value) -> Status {
        if constexpr (requires { typename T::value_type; } &&
                      std::is_same_v<T, std::optional<typename T::value_type>>) {
            if (value.is_null()) {
                target.reset();
                return {};
            }
        }
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read).error());
        target = std::move(*read);
        return {};
    };
}

}  // namespace detail

template <typename T>
RecordField required_field(std::string_view key, T& target) {
    return {key, RecordField::Kind::required, detail::value_reader(target), nullptr};
}
template <typename T, typename Reader>
RecordField required_field(std::string_view key, T& target, Reader reader) {
    return {key, RecordField::Kind::required, detail::custom_reader(target, std::move(reader)),
            nullptr};
}

template <typename T>
RecordField optional_field(std::string_view key, std::optional<T>& target) {
    return {key, RecordField::Kind::optional, detail::value_reader(target),
            [&target] { target.reset(); }};
}
template <typename T, typename Reader>
RecordField optional_field(std::string_view key, std::optional<T>& target, Reader reader) {
    return {key, RecordField::Kind::optional, detail::custom_reader(target, std::move(reader)),
            [&target] { target.reset(); }};
}

template <typename T, typename Default>
RecordField defaulted_field(std::string_view key, T& target, Default fallback) {
    return {key, RecordField::Kind::defaulted, detail::value_reader(target),
            [&target, fallback = T(std::move(fallback))] { target = fallback; }};
}
template <typename T, typename Default, typename Reader>
RecordField defaulted_field(std::string_view key, T& target, Default fallback, Reader reader) {
    return {key, RecordField::Kind::defaulted, detail::custom_reader(target, std::move(reader)),
            [&target, fallback = T(std::move(fallback))] { target = fallback; }};
}

// Wraps a record reader `Result<U>(const Json&)` into a reader of a JSON
// array of such records: `Result<std::vector<U>>(const Json&)`.
template <typename Reader>
auto list_of(Reader reader) {
    using Item = typename std::invoke_result_t<Reader&, const Json&>::value_type;
    return [reader = std::move(reader)](const Json& value) -> Result<std::vector<Item>> {
        if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
        std::vector<Item> items;
        items.reserve(value.size());
        for (const Json& element : value) {
            auto item = reader(element);
            if (!item) return std::unexpected(std::move(item).error());
            items.push_back(std::move(*item));
        }
        return items;
    };
}

// Reads `value` as the record named `record` ("ConnectionInput": the texts
// say "struct ConnectionInput") with these fields in declaration order.
Status read_record(std::string_view record, const Json& value,
                   std::initializer_list<RecordField> fields);

}  // namespace util
