#pragma once
// The MariaDB server that the test command started (scripts/test-servers/mariadb).
// Tests that need it fail, never skip, when its variables are missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql_driver/mysql.h"

namespace mysql_test {

struct ServerSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};

inline std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Fails the current test when the server's variables are not set.
inline ServerSettings server() {
    ServerSettings s;
    s.host = env_or_empty("TSQ_MARIADB_HOST");
    const std::string port = env_or_empty("TSQ_MARIADB_PORT");
    s.user = env_or_empty("TSQ_MARIADB_USER");
    s.password = env_or_empty("TSQ_MARIADB_PASSWORD");
    if (s.host.empty() || port.empty() || s.user.empty()) {
        ADD_FAILURE() << "TSQ_MARIADB_HOST/PORT/USER/PASSWORD are not set: start the server with "
                         "eval \"$(scripts/test-servers/mariadb start DIR)\"";
        return s;
    }
    s.port = static_cast<std::uint16_t>(std::stoul(port));
    return s;
}

// A target for the test server through the shipped client library.
inline std::shared_ptr<const mysql_driver::MysqlTarget> target(
    std::optional<std::string> database = std::nullopt,
    std::optional<std::string> user = std::nullopt,
    std::optional<std::string> password = std::nullopt) {
    const ServerSettings s = server();
    auto api = mysql_driver::load_mysql_client_api("libmariadb");
    if (!api) {
        ADD_FAILURE() << api.error().message();
        return nullptr;
    }
    auto t = std::make_shared<mysql_driver::MysqlTarget>();
    std::optional<std::string_view> db;
    if (database) db = *database;
    t->options = mysql_driver::mysql_connect_options(
        s.host, s.port, user.value_or(s.user), password.value_or(s.password), db, "libmariadb");
    t->api = *api;
    return t;
}

// Runs statements as the test server's administrator; fails the test on error.
inline void admin(const std::string& statement) {
    auto t = target();
    ASSERT_TRUE(t);
    auto connection = mysql_driver::mysql_connect(*t);
    ASSERT_TRUE(connection) << connection.error().message();
    auto status = mysql_driver::mysql_exec(*connection, statement);
    ASSERT_TRUE(status) << statement << ": " << status.error().message();
    status = mysql_driver::mysql_drain_results(*connection);
    ASSERT_TRUE(status) << statement << ": " << status.error().message();
}

// The first column of a query run as the test server's administrator.
inline std::vector<std::optional<std::string>> first_column(const std::string& sql) {
    auto connection = mysql_driver::mysql_connect(*target());
    EXPECT_TRUE(connection) << connection.error().message();
    if (!connection) return {};
    auto rows = mysql_driver::mysql_query_rows(*connection, sql);
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::optional<std::string>> out;
    if (rows) {
        for (const auto& row : *rows) out.push_back(mysql_driver::mysql_row_opt_string(row, 0));
    }
    return out;
}

// A database of its own for one test, dropped at the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(std::string name) : name_(std::move(name)) {
        admin("DROP DATABASE IF EXISTS `" + quoted() + "`");
        admin("CREATE DATABASE `" + quoted() + "` CHARACTER SET utf8mb4");
    }
    ~ScratchDatabase() { admin("DROP DATABASE IF EXISTS `" + quoted() + "`"); }
    const std::string& name() const { return name_; }

private:
    std::string quoted() const {
        std::string out;
        for (char c : name_) {
            if (c == '`') out.push_back('`');
            out.push_back(c);
        }
        return out;
    }
    std::string name_;
};

}  // namespace mysql_test
