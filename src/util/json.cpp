#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/text.h"

namespace util {
namespace {

// Builds the value from parser events so that a repeated key is seen (the
// library's own builder keeps one of the two silently).
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)) != nullptr; }
    bool string(string_t& value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        if (!keys_.back().insert(key).second) {
            error_.message = fmt::format("duplicate field `{}`", key);
            // The member keys of the enclosing objects, outermost first;
            // array levels add nothing.
            for (std::size_t level = 0; level + 1 < open_.size(); ++level) {
                if (open_[level]->is_object()) error_.key_path.push_back(member_keys_[level]);
            }
            error_.key_path.push_back(key);
            if (root_.is_object()) error_.top_level_key = error_.key_path.front();
            return false;
        }
        member_keys_.back() = key;
        pending_key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (what.starts_with("[json.exception.")) {
            const std::size_t end = what.find("] ");
            if (end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        // The library quotes the bytes it read last, which may be invalid UTF-8.
        error_.message = utf8_lossy(what);
        return false;
    }

    Json take_root() { return std::move(root_); }
    ParseError take_error() { return std::move(error_); }

private:
    Json* put(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            auto& array = container.get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        // Keys were checked for repeats already, so append without the map's
        // own (linear) lookup.
        auto& object = container.get_ref<Json::object_t&>();
        object.emplace_back(std::move(pending_key_), std::move(value));
        return &object.back().second;
    }

    bool open(Json container) {
        if (open_.size() >= kJsonMaxDepth) {
            error_.message = "recursion limit exceeded";
            return false;
        }
        Json* slot = put(std::move(container));
        open_.push_back(slot);
        keys_.emplace_back();
        member_keys_.emplace_back();
        return true;
    }

    bool close() {
        open_.pop_back();
        keys_.pop_back();
        member_keys_.pop_back();
        return true;
    }

    Json root_;
    // Containers being filled, outermost first. Each pointer stays valid
    // while its container is open: only the innermost one grows.
    std::vector<Json*> open_;
    std::vector<std::unordered_set<std::string>> keys_;
    // Per open container: the key of the member being read (objects only).
    std::vector<std::string> member_keys_;
    std::string pending_key_;
    ParseError error_;
};

// Rust-style quoting of a string inside a fault text: "a\"b\n".
std::string quote_debug(const std::string& text) {
    std::string out = "\"";
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::optional<char32_t> cp = utf8_next(text, offset);
        if (!cp) {
            out.append("\\u{fffd}");
            ++offset;
            continue;
        }
        switch (*cp) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                if (*cp < 0x20 || (*cp >= 0x7F && *cp < 0xA0)) {
                    out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp)));
                } else {
                    utf8_append(out, *cp);
                }
        }
    }
    out.push_back('"');
    return out;
}

// A copy in which every string and key is valid UTF-8.
Json sanitised(const Json& value) {
    if (value.is_string()) return Json(utf8_lossy(value.get_ref<const std::string&>()));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(sanitised(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, element] : value.items()) out[utf8_lossy(key)] = sanitised(element);
        return out;
    }
    return value;
}

std::string dump_lossy(const Json& value, int indent) {
    try {
        return value.dump(indent, ' ', false);
    } catch (const Json::type_error&) {
        // Only invalid UTF-8 makes the writer fail.
        return sanitised(value).dump(indent, ' ', false);
    }
}

}  // namespace

std::expected<Json, ParseError> parse_json_strict(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(ParseError{
            "parse error at line 1, column 1: byte-order mark not allowed", std::nullopt, {}});
    }
    StrictBuilder builder;
    const bool parsed =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) return std::unexpected(builder.take_error());
    // The library's reader takes a NUL byte for the end of the text, so that
    // "1\0anything" would read as 1. A NUL inside a string or before the end
    // of the value fails there already; one after it is text after the value.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = text.substr(0, nul);
        const std::size_t line_start = before.rfind('\n');
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t column =
            line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return std::unexpected(ParseError{
            fmt::format("parse error at line {}, column {}: syntax error while parsing value - "
                        "unexpected NUL byte; expected end of input",
                        line, column),
            std::nullopt,
            {}});
    }
    return builder.take_root();
}

Result<Json> parse_json(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return fail(std::move(parsed.error().message));
    return std::move(*parsed);
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`",
                               format_double_with_point(value.get<double>()));
        case Json::value_t::string:
            return "string " + quote_debug(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

Error invalid_type(const Json& value, std::string_view expected) {
    return Error(
        fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

Result<std::string> json_as_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<std::uint64_t> json_as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
        return fail(fmt::format("invalid value: integer `{}`, expected u64", number));
    }
    return std::unexpected(invalid_type(value, "u64"));
}

Result<std::uint16_t> json_as_u16(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= 0xFFFF) return static_cast<std::uint16_t>(number);
        return fail(fmt::format("invalid value: integer `{}`, expected u16", number));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= 0xFFFF) return static_cast<std::uint16_t>(number);
        return fail(fmt::format("invalid value: integer `{}`, expected u16", number));
    }
    return std::unexpected(invalid_type(value, "u16"));
}

Result<std::uint32_t> json_as_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= 0xFFFFFFFF) return static_cast<std::uint32_t>(number);
        return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= 0xFFFFFFFF) return static_cast<std::uint32_t>(number);
        return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return std::unexpected(invalid_type(value, "u32"));
}

Result<bool> json_as_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::string json_compact(const Json& value) { return dump_lossy(value, -1); }

std::string json_pretty(const Json& value) { return dump_lossy(value, 2); }

}  // namespace util
