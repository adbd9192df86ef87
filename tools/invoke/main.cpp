// Headless front door: runs commands through the real dispatcher, one JSON
// object per input line, {"cmd": NAME, "args": {...}}, each answered in turn
// with {"ok": RESULT} or {"err": MESSAGE}; events appear as {"event": NAME,
// "payload": VALUE}. A request with "id": TEXT is not waited for: the next
// line is read at once, and its answer comes when it is ready, with the id
// ({"id": TEXT, "ok": RESULT}), so that a test can act while it runs.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/before_exit.h"
#include "platform/command_call.h"
#include "platform/events.h"
#include "util/json.h"

namespace {

std::mutex out_mutex;

// Writes the pieces of one line under one lock, so that an event never lands
// inside an answer and a large answer is not copied to be framed.
void write_line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(out_mutex);
    for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_err(const std::string& message) {
    write_line({"{\"err\":", util::json_compact(util::Json(message)), "}"});
}

// A line is let go once read, and its arguments move on into the call: a
// long script is held as the command's own text, not three times over.
void run_line(std::string line) {
    auto parsed = util::parse_json_strict(line);
    std::string().swap(line);
    if (!parsed) return write_err(parsed.error().message);
    util::Json& request = *parsed;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        return write_err("expected an object {\"cmd\": NAME, \"args\": {...}}");
    }
    util::Json args =
        request.contains("args") ? std::move(request.at("args")) : util::Json::object();
    if (request.contains("id") && request["id"].is_string()) {
        const std::string id = util::json_compact(request["id"]);
        platform::CommandCall call{
            request["cmd"].get<std::string>(), std::move(args),
            [id](util::Result<std::string> result) {
                if (result) {
                    write_line({"{\"id\":", id, ",\"ok\":", *result, "}"});
                } else {
                    write_line({"{\"id\":", id, ",\"err\":",
                                util::json_compact(util::Json(result.error().message())), "}"});
                }
            },
            std::nullopt};
        const std::string name = call.name;
        if (!app::invoke_handler(call)) return write_err(app::not_found_message(name));
        return;
    }

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<util::Result<std::string>> answer;
    platform::CommandCall call{request["cmd"].get<std::string>(), std::move(args),
                               [&](util::Result<std::string> result) {
                                   std::lock_guard lock(mutex);
                                   answer.emplace(std::move(result));
                                   answered.notify_all();
                               },
                               std::nullopt};  // its answers are JSON
    const std::string name = call.name;
    if (!app::invoke_handler(call)) return write_err(app::not_found_message(name));
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return answer.has_value(); });
    if (*answer) {
        write_line({"{\"ok\":", **answer, "}"});
    } else {
        write_err(answer->error().message());
    }
}

}  // namespace

int main(int argc, char** argv) {
    app::init_process(argc, argv);
    platform::set_event_sink([](const std::string& name, const std::string& payload) {
        write_line({"{\"event\":", util::json_compact(util::Json(name)), ",\"payload\":",
                    payload.empty() ? std::string_view("null") : std::string_view(payload), "}"});
    });
    if (auto status = app::setup_app(); !status) {
        std::fprintf(stderr, "[tessarond-sql] %s\n", status.error().message().c_str());
        std::fflush(stderr);
        _exit(1);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        run_line(std::move(line));
        line.clear();
    }
    platform::run_before_exit();
    std::fflush(nullptr);
    _exit(0);
}
