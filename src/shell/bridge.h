#pragma once
// The bridge between the page and the native side: the object injected into
// the page, the messages it posts and the scripts that answer them.
//
// The page posts {"id", "cmd", "args"} as a JSON string to the script-message
// handler "tessarond"; answers go back as
// __TESSAROND_BRIDGE__._resolve(id, ok, text) and events as
// __TESSAROND_BRIDGE__._emit(name, text), where text is a JS string holding
// the JSON result (ok) or the plain rejection message. A large successful
// answer goes as __TESSAROND_BRIDGE__._begin(id, size, form) and then
// __TESSAROND_BRIDGE__._piece(id, base64) until its bytes are all there
// (shell/answers.h, begin_script below).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace shell::bridge {

inline constexpr std::string_view kHandlerName = "tessarond";
// Larger messages are refused before they are parsed.
inline constexpr std::size_t kMaxMessageBytes = 256u << 20;
inline constexpr std::size_t kMaxCommandNameBytes = 256;

struct Message {
    std::uint64_t id = 0;
    std::string cmd;
    util::Json args;  // an object unless the page sent something else
};

struct MessageFault {
    std::optional<std::uint64_t> id;  // set when the message can still be answered
    std::string message;
};

// Reads one message from the page. Everything in it is untrusted: the text
// must be a JSON object with an integer `id` (0 .. 2^53-1, what a page can
// count exactly) and a non-empty `cmd` string; `args` absent or null mean {},
// any other value is handed on for the command's owner to refuse. A text
// that is not such an object still names its id when it starts as the
// page's script writes messages ({"id":N,...), so that it can be answered.
std::expected<Message, MessageFault> parse_message(std::string_view text);

// The id of a message from its first bytes ({"id":N,), read without parsing
// the rest; nothing when the text does not start so.
std::optional<std::uint64_t> leading_id(std::string_view text);

// The script that settles the page's promise `id`. For a success `payload` is
// the result's JSON text; for a failure it is the message, passed as is.
std::string resolve_script(std::uint64_t id, bool ok, std::string_view payload);

// The form of a large answer's bytes: a JSON text, or a table form
// (shell/answers.h).
enum class AnswerForm { json, table };

// A large answer pushed to the page instead: the script that announces the
// size and form of answer `id`, then, once per piece of its bytes and in
// order, a call of the function whose body piece_function gives, with the
// piece in base64 as its argument kPieceArgument; the last piece settles
// the promise.
std::string begin_script(std::uint64_t id, std::size_t size, AnswerForm form);
inline constexpr std::string_view kPieceArgument = "piece";
std::string piece_function(std::uint64_t id);

// The script that delivers one event with its JSON payload.
std::string emit_script(std::string_view name, std::string_view payload_json);

struct ScriptOptions {
    bool shell_links = false;  // open _blank links to outside addresses with the system's handler
    bool native_dialogs = false;  // alert and confirm through native message boxes
};

// The script injected at document start into the top frame.
std::string page_script(const ScriptOptions& options);

}  // namespace shell::bridge
