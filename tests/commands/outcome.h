#pragma once
// What a command through tessarond-invoke is expected to answer, for tables
// of scripted service replies: the exact answer, or a message (exact, or its
// start).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/invoke_process.h"

namespace commands_test {

using test_support::Json;

struct Outcome {
    std::optional<Json> ok;
    std::string err;
    bool err_is_prefix = false;
};
inline Outcome answers(Json value) { return {std::move(value), "", false}; }
inline Outcome fails(std::string message) { return {std::nullopt, std::move(message), false}; }
inline Outcome fails_with_prefix(std::string prefix) {
    return {std::nullopt, std::move(prefix), true};
}

// Checks `answer` against `expected`; `what` names the case in a failure.
inline void expect_outcome(const Json& answer, const Outcome& expected, const std::string& what) {
    if (expected.ok) {
        ASSERT_TRUE(answer.contains("ok")) << what << ": " << answer.dump();
        EXPECT_EQ(answer["ok"], *expected.ok) << what;
        return;
    }
    ASSERT_TRUE(answer.contains("err")) << what << ": " << answer.dump();
    if (expected.err_is_prefix) {
        EXPECT_THAT(answer["err"].get<std::string>(), ::testing::StartsWith(expected.err)) << what;
    } else {
        EXPECT_EQ(answer["err"], expected.err) << what;
    }
}

}  // namespace commands_test
