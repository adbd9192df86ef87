#include "lib/dispatcher.h"

#include <fmt/format.h>

#include "lib/catalogue.h"
#include "platform/runtime.h"

namespace app {
namespace {

using commands::ArgValue;

util::Result<ArgValue> extract_one(const ArgSpec& spec, const util::Json* value,
                                   const commands::Binding* binding) {
    const bool absent = value == nullptr || value->is_null();
    switch (spec.type) {
        case ArgType::OptText:
            if (absent) return ArgValue{};
            [[fallthrough]];
        case ArgType::Text: {
            if (value == nullptr) return util::fail(fmt::format("missing field `{}`", spec.key));
            TRY_ASSIGN(auto text, util::json_as_text(*value));
            return ArgValue{std::move(text)};
        }
        case ArgType::OptU64:
            if (absent) return ArgValue{};
            [[fallthrough]];
        case ArgType::U64: {
            if (value == nullptr) return util::fail(fmt::format("missing field `{}`", spec.key));
            TRY_ASSIGN(auto number, util::json_as_u64(*value));
            return ArgValue{number};
        }
        case ArgType::U16: {
            if (value == nullptr) return util::fail(fmt::format("missing field `{}`", spec.key));
            TRY_ASSIGN(auto number, util::json_as_u16(*value));
            return ArgValue{std::uint64_t{number}};
        }
        case ArgType::Bool: {
            if (value == nullptr) return util::fail(fmt::format("missing field `{}`", spec.key));
            TRY_ASSIGN(auto flag, util::json_as_bool(*value));
            return ArgValue{flag};
        }
        case ArgType::Record: {
            if (value == nullptr) return util::fail(fmt::format("missing field `{}`", spec.key));
            if (binding != nullptr && binding->record_reader != nullptr) {
                TRY_ASSIGN(auto record, binding->record_reader(*value));
                return ArgValue{std::move(record)};
            }
            if (!value->is_object()) {
                return util::fail(
                    fmt::format("invalid type: {}, expected a map", util::describe_unexpected(*value)));
            }
            return ArgValue{std::any(*value)};
        }
    }
    return util::fail("unknown argument type");
}

util::Result<commands::Args> extract_args(const CommandSpec& spec, const util::Json& args) {
    std::vector<ArgValue> values;
    values.reserve(spec.args.size());
    for (const auto& arg : spec.args) {
        const util::Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) value = &*it;
        }
        auto extracted = extract_one(arg, value, spec.binding);
        if (!extracted) {
            return util::fail(fmt::format("invalid args `{}` for command `{}`: {}", arg.key,
                                          spec.name, extracted.error().message()));
        }
        values.push_back(std::move(*extracted));
    }
    return commands::Args(std::move(values));
}

util::Result<std::string> run(const CommandSpec& spec, const util::Json& args) {
    TRY_ASSIGN(auto extracted, extract_args(spec, args));
    if (spec.binding == nullptr) return util::fail(std::string(kNotAvailable));
    return spec.binding->handler(extracted);
}

}  // namespace

void dispatch(const CommandSpec& spec, InvokeCommand& call) {
    if (spec.mode == Mode::Sync) {
        call.reply(run(spec, call.args));
        return;
    }
    platform::spawn_blocking(
        [&spec, args = std::move(call.args), reply = std::move(call.reply)] { reply(run(spec, args)); });
}

bool invoke_handler(InvokeCommand& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    dispatch(*spec, call);
    return true;
}

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

std::vector<std::string_view> unbuilt_commands() {
    std::vector<std::string_view> names;
    for (const auto& spec : all_commands()) {
        if (spec.binding == nullptr) names.push_back(spec.name);
    }
    return names;
}

}  // namespace app
