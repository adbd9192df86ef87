#pragma once
// One named command call on its way from the page (or the headless runner) to
// the dispatcher. The shell builds it and the dispatcher takes it; neither
// knows the other, both know this.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace platform {

// Accepts exactly one answer: compact JSON text, or the rejection message.
using ReplyFn = std::function<void(util::Result<std::string>)>;

struct CommandCall {
    std::string name;
    util::Json args;  // a JSON object, unless the caller sent something else
    ReplyFn reply;
    // Set by a caller that reads a query's rows in their table form
    // (sql/query_result.h): answers whose JSON text would take more bytes
    // than this come in that form instead. The headless runner reads JSON.
    std::optional<std::size_t> table_form_above;
};

// The refusal of a call whose `args` is not a JSON object.
util::Error args_not_a_map(std::string_view command, const util::Json& args);

}  // namespace platform
