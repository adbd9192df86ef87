#pragma once
// Accounts on the test MariaDB for the account tests: accounts that are
// dropped before and after each test, what the server says about them, and
// the account commands through tessarond-invoke.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mysql_driver/mysql.h"
#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace users_test {

using test_support::Json;

// A text for single quotes in the administrator's statements.
inline std::string sql_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A plain database name as the account commands take it: in the grant
// tables' spelling, where '_' and '%' are wildcards and '\' escapes.
inline std::string grant_name(const std::string& plain) {
    std::string out;
    for (char c : plain) {
        if (c == '\\' || c == '_' || c == '%') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

inline std::string account_sql(const std::string& user, const std::string& host) {
    return "'" + sql_text(user) + "'@'" + sql_text(host) + "'";
}

// An account that exists only during one test (made by the test or by the
// commands it calls).
class ScratchAccount {
public:
    ScratchAccount(std::string user, std::string host = "%")
        : user_(std::move(user)), host_(std::move(host)) {
        mysql_test::admin("DROP USER IF EXISTS " + sql());
    }
    ~ScratchAccount() { mysql_test::admin("DROP USER IF EXISTS " + sql()); }
    ScratchAccount(const ScratchAccount&) = delete;
    ScratchAccount& operator=(const ScratchAccount&) = delete;

    const std::string& user() const { return user_; }
    const std::string& host() const { return host_; }
    std::string sql() const { return account_sql(user_, host_); }

private:
    std::string user_;
    std::string host_;
};

// SHOW GRANTS as the test server's administrator sees it. A save ends with
// FLUSH PRIVILEGES, after which the server may list grants of equal
// precedence in another order: lines from before and after one are compared
// as a set.
inline std::vector<std::string> show_grants(const std::string& user, const std::string& host) {
    std::vector<std::string> lines;
    for (const auto& line :
         mysql_test::first_column("SHOW GRANTS FOR " + account_sql(user, host))) {
        lines.push_back(line.value_or("NULL"));
    }
    return lines;
}

// SHOW CREATE USER as the administrator sees it.
inline std::string show_create_user(const std::string& user, const std::string& host) {
    auto rows = mysql_test::first_column("SHOW CREATE USER " + account_sql(user, host));
    return rows.empty() ? "" : rows.front().value_or("NULL");
}

// Whether the test server has MariaDB's ed25519 login method, installing
// it when its library loads there.
inline bool ed25519_available() {
    const std::string active =
        "SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'ed25519' AND "
        "PLUGIN_STATUS = 'ACTIVE'";
    auto count = mysql_test::first_column(active);
    if (!count.empty() && count.front() == "1") return true;
    auto session = mysql_driver::mysql_connect(*mysql_test::target());
    if (!session) return false;
    // Refused where the server has no such library: then there is nothing to test.
    (void)mysql_driver::mysql_exec(*session, "INSTALL SONAME 'auth_ed25519'");
    count = mysql_test::first_column(active);
    return !count.empty() && count.front() == "1";
}

// How many accounts of exactly this user and host exist.
inline std::string account_count(const std::string& user, const std::string& host) {
    auto rows = mysql_test::first_column("SELECT COUNT(*) FROM mysql.user WHERE user = '" +
                                         sql_text(user) + "' AND host = '" + sql_text(host) + "'");
    return rows.empty() ? "" : rows.front().value_or("NULL");
}

// The account's rows of mysql.db: "Db privileges…" with the Y/N of SELECT,
// INSERT, UPDATE and the grant option, in Db order.
inline std::vector<std::string> database_rows(const std::string& user, const std::string& host) {
    std::vector<std::string> out;
    for (const auto& row : mysql_test::first_column(
             "SELECT CONCAT(Db, ' ', Select_priv, Insert_priv, Update_priv, "
             "Grant_priv) FROM mysql.db WHERE user = '" +
             sql_text(user) + "' AND host = '" + sql_text(host) + "' ORDER BY Db")) {
        out.push_back(row.value_or("NULL"));
    }
    return out;
}

// Whether the account can log in with this password.
inline bool logs_in(const std::string& user, const std::string& password) {
    auto target = mysql_test::target(std::nullopt, user, password);
    return target && mysql_driver::mysql_ping(*target).has_value();
}

// The account commands through one tessarond-invoke with an open
// connection of the test server's administrator (or of another account).
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        id_ = connect_as(server_.user, server_.password);
        ASSERT_FALSE(id_.empty());
    }

    // Saves and opens a connection to the test server as this account;
    // "" (and a failure) when it cannot be opened.
    std::string connect_as(const std::string& user, const std::string& password) {
        const std::string id = test_support::save_connection(app_, Json{{"name", "MariaDB " + user},
                                                                        {"host", server_.host},
                                                                        {"port", server_.port},
                                                                        {"user", user},
                                                                        {"password", password},
                                                                        {"db_type", "mysql"}});
        Json opened = app_.call("connect_db", {{"connectionId", id}});
        EXPECT_EQ(opened, Json({{"ok", nullptr}})) << user;
        return opened.contains("ok") ? id : "";
    }

    // A command on the administrator's connection (or `id`) that must
    // succeed; its answer.
    Json ok(const std::string& command, Json args, const std::string& id = "") {
        args["connectionId"] = id.empty() ? id_ : id;
        Json answer = app_.call(command, args);
        EXPECT_TRUE(answer.contains("ok"))
            << command << " " << args.dump() << ": " << answer.dump();
        return answer.contains("ok") ? answer["ok"] : Json();
    }

    // A command that must fail; its message.
    std::string err(const std::string& command, Json args, const std::string& id = "") {
        if (!args.contains("connectionId")) args["connectionId"] = id.empty() ? id_ : id;
        return test_support::error_of(app_.call(command, args));
    }

    Json profile(const std::string& user, const std::string& host, const std::string& id = "") {
        return ok("get_mysql_user_profile", {{"user", user}, {"host", host}}, id);
    }

    // The rights of one account on a database, as list_database_user_privileges
    // reports them (null when it reports none).
    Json grant_on(const std::string& database, const std::string& user, const std::string& host) {
        for (const Json& grant : ok("list_database_user_privileges", {{"database", database}})) {
            if (grant["user"] == user && grant["host"] == host) return grant;
        }
        return Json();
    }

    // The account's row of list_mysql_users (null when not listed).
    Json listed(const std::string& user, const std::string& host,
                const std::string& database = "") {
        Json args = Json::object();
        if (!database.empty()) args["database"] = database;
        for (const Json& row : ok("list_mysql_users", args)) {
            if (row["user"] == user && row["host"] == host) return row;
        }
        return Json();
    }

    mysql_test::ServerSettings server_;
    test_support::TempDir home_;
    test_support::InvokeProcess app_{test_support::home_env(home_)};
    std::string id_;
};

}  // namespace users_test
