/*
 * Routes a call by name to its handler and passes the result to the call's reply. invoke_handler
 * looks the name up and refuses arguments that are not an object; dispatch then runs the handler
 * on this thread or on the blocking pool. After dispatch the caller must not use the call's
 * arguments or reply again, because a spawned command moves them out.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

#include "lib/catalogue.h"
#include "platform/runtime.h"
#include "sql/query_result.h"

namespace app {
namespace {

// A command without a handler still answers its argument errors first, in
// the catalogue's order, then that it is not available.
util::Result<std::string> run_unbound(const CommandSpec& spec, const util::Json& args) {
    // Stops at the first refused argument: if both connectionId and sql of execute_query were
    // refused, only connectionId would be reported.
    for (const ArgSpec& arg : spec.args) {
        auto checked = commands::check_arg(commands::find_arg(args, arg.key), arg);
        if (!checked)
            return std::unexpected(commands::arg_error(spec.name, arg.key, checked.error()));
    }
    return util::fail(std::string(kNotAvailable));
}

util::Result<std::string> run(const CommandSpec& spec, const util::Json& args) {
    if (spec.binding == nullptr) return run_unbound(spec, args);
    return spec.binding->run(args, spec.name);
}

}  // namespace

void dispatch(const CommandSpec& spec, platform::CommandCall& call) {
    if (spec.mode == Mode::Sync) {
        const sql::TableFormScope tables(call.table_form_above);
        call.reply(run(spec, call.args));
        return;
    }
    // The task may outlast the caller's CommandCall, so it owns the arguments and the reply; only
    // spec is held by reference.
    platform::spawn_blocking([&spec, args = std::move(call.args), reply = std::move(call.reply),
                              above = call.table_form_above] {
        const sql::TableFormScope tables(above);
        reply(run(spec, args));
    });
}

bool invoke_handler(platform::CommandCall& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    if (!call.args.is_object()) {
        call.reply(std::unexpected(platform::args_not_a_map(call.name, call.args)));
        return true;
    }
    dispatch(*spec, call);
    return true;
}

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::vector<std::string_view> unbuilt_commands() {
    std::vector<std::string_view> names;
    for (const auto& spec : all_commands()) {
        if (spec.binding == nullptr) names.push_back(spec.name);
    }
    return names;
}

}  // namespace app
