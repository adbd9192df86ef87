// The row statements the front end writes for the data grid (its row SQL
// builders) run through execute_query on real servers, each value read back
// by the server itself. The statements come from
// tests/fixtures/row_sql_statements.json, which a front-end test keeps equal
// to what the builders write. MariaDB runs them twice: the second time with
// NO_BACKSLASH_ESCAPES in the server's mode, which every session of the
// program removes again (its texts are written with backslash escapes).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "commands/connections.h"
#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/build_dirs.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

using commands_test::mysql_form;
using commands_test::postgres_form;
using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;

Json statements(const std::string& engine) {
    std::ifstream in(test_support::source_dir() / "tests/fixtures/row_sql_statements.json");
    std::stringstream text;
    text << in.rdbuf();
    Json all = Json::parse(text.str(), nullptr, false);
    EXPECT_TRUE(all.is_object() && all.contains(engine))
        << "tests/fixtures/row_sql_statements.json";
    return all.is_object() && all.contains(engine) ? all[engine] : Json::object();
}

// Connects the saved connection and runs the set up, then each statement
// followed by the query that reads its values back.
void run_statements(InvokeProcess& app, const std::string& id, const std::string& database,
                    const Json& cases) {
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
    for (const auto& sql : cases.value("setup", Json::array())) {
        Json done = execute_query(app, id, sql.get<std::string>(), std::nullopt, database);
        ASSERT_TRUE(done.contains("ok")) << sql << ": " << done.dump();
    }
    for (const auto& step : cases.value("steps", Json::array())) {
        SCOPED_TRACE(step["name"].get<std::string>() + "\n" + step["sql"].get<std::string>());
        Json done = execute_query(app, id, step["sql"].get<std::string>(), std::nullopt, database);
        ASSERT_TRUE(done.contains("ok")) << done.dump();
        Json read =
            execute_query(app, id, step["check"].get<std::string>(), std::nullopt, database);
        ASSERT_TRUE(read.contains("ok")) << read.dump();
        EXPECT_EQ(read["ok"]["rows"], step["expect"]);
    }
}

// The server's global mode for the sessions opened while it lives.
class GlobalSqlMode {
public:
    explicit GlobalSqlMode(const std::string& added) {
        mysql_test::admin("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, '," + added + "')");
        added_ = added;
    }
    ~GlobalSqlMode() {
        mysql_test::admin("SET GLOBAL sql_mode = REPLACE(@@GLOBAL.sql_mode, '" + added_ + "', '')");
    }
    GlobalSqlMode(const GlobalSqlMode&) = delete;
    GlobalSqlMode& operator=(const GlobalSqlMode&) = delete;

private:
    std::string added_;
};

TEST(RowSqlStatements, MariaDbStoresWhatTheStatementsSay) {
    const mysql_test::ServerSettings server = mysql_test::server();
    ASSERT_FALSE(server.host.empty());
    const Json cases = statements("mysql");
    for (bool no_backslash_escapes : {false, true}) {
        SCOPED_TRACE(no_backslash_escapes ? "server mode with NO_BACKSLASH_ESCAPES"
                                          : "default server mode");
        std::optional<GlobalSqlMode> mode;
        if (no_backslash_escapes) mode.emplace("NO_BACKSLASH_ESCAPES");
        mysql_test::ScratchDatabase db(no_backslash_escapes ? "tsq_rowsql_nbe" : "tsq_rowsql");
        TempDir home;
        InvokeProcess app(home_env(home));
        const std::string id = save_connection(app, mysql_form(server, "MariaDB", db.name()));
        run_statements(app, id, db.name(), cases);
    }
}

TEST(RowSqlStatements, PostgresStoresWhatTheStatementsSay) {
    const pg_test::Server server = pg_test::server();
    ASSERT_FALSE(server.host.empty());
    pg_test::ScratchDatabase db(pg_test::config(server, "disable"));
    TempDir home;
    InvokeProcess app(home_env(home));
    const std::string id =
        save_connection(app, postgres_form(server, "PostgreSQL", server.tls_port, db.name()));
    run_statements(app, id, db.name(), statements("postgresql"));
}

TEST(RowSqlStatements, SqliteStoresWhatTheStatementsSay) {
    TempDir home;
    const std::string path = home / "rows.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    InvokeProcess app(home_env(home));
    const std::string id = save_connection(app, {{"name", "SQLite"},
                                                 {"host", path},
                                                 {"port", 0},
                                                 {"user", ""},
                                                 {"password", ""},
                                                 {"db_type", "sqlite"}});
    run_statements(app, id, "", statements("sqlite"));
}

}  // namespace
