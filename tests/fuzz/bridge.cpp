// The bridge's reading of the page's messages, and the answers' scripts.
//
// Input: one message text.
// Properties:
//  - leading_id reads {"id":N, exactly as written here: N in plain decimal
//    without leading zeros, at most 2^53 - 1;
//  - a message that reads is a JSON object whose `id`, `cmd` and `args`
//    (absent or null: {}) are what the message holds; one that does not
//    read is answered under the id it names, or under none;
//  - the answer and event scripts carry the payload as a JS string that
//    reads back as the payload (invalid UTF-8 as U+FFFD).

#include "shell/bridge.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "util/text.h"

namespace {

using shell::bridge::kMaxCommandNameBytes;
using util::Json;

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

std::optional<std::uint64_t> reference_leading_id(std::string_view text) {
    constexpr std::string_view kStart = R"({"id":)";
    if (!text.starts_with(kStart)) return std::nullopt;
    text.remove_prefix(kStart.size());
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, comma);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || id > kMaxSafeInteger) return std::nullopt;
    return id;
}

// The JS string that a script ends with, read back as JSON.
std::string script_string(std::string_view script, std::string_view before) {
    const std::size_t start = script.find(before);
    FUZZ_CHECK(start != std::string_view::npos && script.ends_with(");"), "script {}",
               fuzz::shown(script));
    const std::string_view literal = script.substr(start + before.size());
    auto value = util::parse_json(literal.substr(0, literal.size() - 2));
    FUZZ_CHECK(value && value->is_string(), "the script's string does not read: {}",
               fuzz::shown(script));
    return value->get<std::string>();
}

void check_message(std::string_view text) {
    const auto leading = shell::bridge::leading_id(text);
    FUZZ_CHECK(leading == reference_leading_id(text), "leading id of {}", fuzz::shown(text));

    const auto message = shell::bridge::parse_message(text);
    const auto json = util::parse_json_strict(text);
    const Json* id = nullptr;
    const Json* cmd = nullptr;
    const Json* args = nullptr;
    if (json && json->is_object()) {
        auto find = [&](const char* key) -> const Json* {
            auto it = json->find(key);
            return it == json->end() ? nullptr : &*it;
        };
        id = find("id");
        cmd = find("cmd");
        args = find("args");
        if (id && !(id->is_number_unsigned() && id->get<std::uint64_t>() <= kMaxSafeInteger))
            id = nullptr;
    }
    const bool readable = id && cmd && cmd->is_string() &&
                          !cmd->get_ref<const std::string&>().empty() &&
                          cmd->get_ref<const std::string&>().size() <= kMaxCommandNameBytes;
    FUZZ_CHECK(message.has_value() == readable, "{}: {}", fuzz::shown(text),
               message ? "read" : message.error().message);
    if (message) {
        FUZZ_CHECK(message->id == id->get<std::uint64_t>(), "id of {}", fuzz::shown(text));
        FUZZ_CHECK(message->cmd == cmd->get<std::string>(), "cmd of {}", fuzz::shown(text));
        const Json expected_args = args && !args->is_null() ? *args : Json::object();
        FUZZ_CHECK(message->args == expected_args, "args of {}", fuzz::shown(text));
        return;
    }
    const std::optional<std::uint64_t> answer_id =
        !json ? leading : (id ? std::optional(id->get<std::uint64_t>()) : std::nullopt);
    FUZZ_CHECK(message.error().id == answer_id, "{} is answered under the wrong id ({})",
               fuzz::shown(text), message.error().message);
    FUZZ_CHECK(util::validate_utf8(message.error().message).has_value(), "fault text {}",
               fuzz::shown(message.error().message));
}

void check_scripts(std::string_view payload) {
    const std::string expected = util::utf8_lossy(payload);
    const bool ok = payload.size() % 2 == 0;
    const std::string script = shell::bridge::resolve_script(kMaxSafeInteger, ok, payload);
    const std::string before =
        fmt::format("._resolve({},{},", kMaxSafeInteger, ok ? "true" : "false");
    FUZZ_CHECK(script_string(script, before) == expected, "answer {}", fuzz::shown(payload));
    const std::string event = shell::bridge::emit_script("tessarond://event", payload);
    FUZZ_CHECK(script_string(event, R"(._emit("tessarond://event",)") == expected, "event {}",
               fuzz::shown(payload));
}

}  // namespace

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    check_message(text);
    check_scripts(text);
    return 0;
}
