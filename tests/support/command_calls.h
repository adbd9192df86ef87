#pragma once
// Calls that the command tests make again and again through tessarond-invoke.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/invoke_process.h"

namespace test_support {

// The program's data folder ($XDG_CONFIG_HOME) and key folder ($XDG_DATA_HOME)
// inside a private home.
inline std::map<std::string, std::string> home_env(const TempDir& home) {
    return {{"XDG_CONFIG_HOME", home / "config"}, {"XDG_DATA_HOME", home / "data"}};
}

// Saves a connection form and returns the id it was saved under; a refused
// form fails the test and gives "".
inline std::string save_connection(InvokeProcess& app, const Json& input) {
    Json answer = app.call("save_connection", {{"input", input}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? answer["ok"].get<std::string>() : "";
}

// execute_query on a connection; an empty `database` leaves the argument out.
inline Json execute_query(InvokeProcess& app, const std::string& id, const std::string& sql,
                          std::optional<std::uint64_t> timeout = std::nullopt,
                          const std::string& database = "") {
    Json args = {{"connectionId", id}, {"sql", sql}};
    if (!database.empty()) args["database"] = database;
    if (timeout) args["timeoutSec"] = *timeout;
    return app.call("execute_query", args);
}

// The message of an answer that must be an error; anything else fails the test.
inline std::string error_of(const Json& answer) {
    EXPECT_TRUE(answer.contains("err")) << answer.dump();
    return answer.value("err", "");
}

}  // namespace test_support
