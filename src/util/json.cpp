#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/text.h"

namespace util {
namespace {

unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

// Four hex digits at `at`, or nothing.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    if (text.size() - at < 4) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned digit = hex_digit(text[at + i]);
        if (digit > 15) return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// The value of a JSON string written between its quotes, as strict JSON
// reads it; nothing for anything strict JSON refuses (a control character,
// a bad escape, a lone surrogate, bytes that are not UTF-8).
std::optional<std::string> decode_long_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20) return std::nullopt;
        if (c >= 0x80) {
            const std::size_t from = at;
            if (!utf8_next(text, at)) return std::nullopt;
            out.append(text.substr(from, at - from));
            continue;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) return std::nullopt;
        const char escape = text[at + 1];
        at += 2;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::optional<char32_t> unit = hex4(text, at);
                if (!unit) return std::nullopt;
                at += 4;
                char32_t code_point = *unit;
                if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u')
                        return std::nullopt;
                    const std::optional<char32_t> low = hex4(text, at + 2);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    at += 6;
                    code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                }
                utf8_append(out, code_point);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Strings this long are read outside the library: its reader keeps each
// string twice while reading it, so a long script sent as one argument
// would be held three times over.
constexpr std::size_t kLongString = 64 * 1024;

// The text with every long string value written as "" (keys stay as they
// are), and those strings in their order; nothing when the text holds none,
// or a string that does not end.
struct Shortened {
    std::string text;
    std::vector<std::pair<std::size_t, std::string_view>> strings;  // ordinal, text
};
std::optional<Shortened> shorten_long_strings(std::string_view text) {
    Shortened out;
    std::size_t values = 0;
    std::size_t copied = 0;  // the text before this is in out.text
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '"') continue;
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) return std::nullopt;
        std::size_t next = end + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' ||
                                      text[next] == '\n' || text[next] == '\r'))
            ++next;
        const bool key = next < text.size() && text[next] == ':';
        if (!key) {
            if (end - at - 1 >= kLongString) {
                out.text.append(text.substr(copied, at - copied));
                out.text.append("\"\"");
                out.strings.emplace_back(values, text.substr(at + 1, end - at - 1));
                copied = end + 1;
            }
            ++values;
        }
        at = end;
    }
    if (out.strings.empty()) return std::nullopt;
    out.text.append(text.substr(copied));
    return out;
}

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
    bool string(string_t& value) {
        if (next_long_ < long_strings_.size() &&
            value_strings_ == long_strings_[next_long_].ordinal) {
            std::optional<std::string> decoded = decode_long_string(long_strings_[next_long_].text);
            // Read by the library instead, for its own fault text.
            if (!decoded) {
                long_string_refused_ = true;
                return false;
            }
            value = std::move(*decoded);
            ++next_long_;
        }
        ++value_strings_;
        return put(Json(std::move(value))) != nullptr;
    }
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

    // Long string values of the text, read here rather than by the library
    // (the strings of the text it reads stand empty in their place).
    struct LongString {
        std::size_t ordinal = 0;  // among the text's string values
        std::string_view text;    // between the quotes, as written
    };
    void read_long_strings(std::vector<LongString> strings) { long_strings_ = std::move(strings); }
    bool long_string_refused() const { return long_string_refused_; }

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
    std::vector<LongString> long_strings_;
    std::size_t next_long_ = 0;
    std::size_t value_strings_ = 0;
    bool long_string_refused_ = false;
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
    bool parsed = false;
    bool read = false;
    if (std::optional<Shortened> shortened = shorten_long_strings(text)) {
        std::vector<StrictBuilder::LongString> strings;
        for (const auto& [ordinal, written] : shortened->strings)
            strings.push_back({ordinal, written});
        builder.read_long_strings(std::move(strings));
        parsed = Json::sax_parse(shortened->text.begin(), shortened->text.end(), &builder,
                                 nlohmann::detail::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false);
        // Any fault is told as the library tells it of the text itself.
        read = parsed;
        if (!parsed) builder = StrictBuilder();
    }
    if (!read) {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                 nlohmann::detail::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false);
    }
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
