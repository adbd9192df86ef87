// Scripts typed into the SQL editor of the real window run as their authors
// wrote them: a SQLite trigger whose body holds two statements, and a
// MariaDB procedure with blocks of its own, each made, fired and read back in
// one run; a failing script says in the result pane where it stopped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "window.h"

using e2e::Json;
// What tessarond-invoke answers (its objects keep their keys' order).
using IJson = test_support::Json;

namespace {

constexpr const char* kDatabase = "tsq_e2e_scripts";

class ScriptsEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        ASSERT_FALSE(mysql_test::env_or_empty("TSQ_MARIADB_HOST").empty())
            << "the MariaDB test server is needed";
        const std::string file = *home_ / "tienda.db";
        e2e::make_sqlite_database(file,
                                  "CREATE TABLE items(id INTEGER PRIMARY KEY, price REAL);"
                                  "INSERT INTO items(price) VALUES (1), (2);");

        // The saved connections and the scratch database, through the program's own commands.
        setup_ = std::make_unique<test_support::InvokeProcess>();
        mysql_id_ = test_support::save_connection(
            *setup_, IJson(e2e::mariadb_connection("MariaDB guiones")));
        ASSERT_EQ(setup_->call("connect_db", {{"connectionId", mysql_id_}}),
                  IJson({{"ok", nullptr}}));
        for (const std::string& sql : {std::string("DROP DATABASE IF EXISTS ") + kDatabase,
                                       std::string("CREATE DATABASE ") + kDatabase}) {
            ASSERT_TRUE(test_support::execute_query(*setup_, mysql_id_, sql).contains("ok"));
        }
        sqlite_id_ = test_support::save_connection(*setup_, {{"name", "Tienda"},
                                                             {"host", file},
                                                             {"port", 0},
                                                             {"user", ""},
                                                             {"password", ""},
                                                             {"database", nullptr},
                                                             {"db_type", "sqlite"}});
        ASSERT_FALSE(sqlite_id_.empty());

        start_window("webdriver-scripts.log");
    }

    static void TearDownTestSuite() {
        driver_.reset();
        if (setup_ && !mysql_id_.empty()) {
            (void)test_support::execute_query(*setup_, mysql_id_,
                                              std::string("DROP DATABASE IF EXISTS ") + kDatabase);
        }
        setup_.reset();
        WindowSuite::TearDownTestSuite();
    }

    // Opens the connection as the sidebar would, then a new query tab on it
    // (and on `database` when one is given).
    static void open_tab_on(const std::string& id, const std::string& database = "") {
        ASSERT_EQ(connect_in_page(id), "ok");
        open_query_tab();
        click("select[aria-label=\"Conexión\"] option[value=\"" + id + "\"]");
        if (!database.empty())
            click("select[aria-label=\"Base de datos\"] option[value=\"" + database + "\"]");
    }

    // Types the script over the editor's text and runs it with Ctrl+Enter.
    static void type_and_run(const std::string& script) {
        click(".monaco-editor .view-lines");
        keys({{"a", true}, {script, false}, {e2e::kEnter, true}});
    }

    // The grid's rows once the result pane shows `count`.
    static Json rows_shown(const std::string& count) {
        EXPECT_EQ(wait_for(R"(document.querySelector('[data-testid="result-count"]')?.textContent)"
                           " || document.querySelector('[role=\"alert\"]')?.textContent"),
                  count);
        return driver_->execute(R"JS(
            const grid = document.querySelector('[data-testid="data-grid"]');
            return [...grid.querySelectorAll('[role="row"][data-row]')].map((r) =>
              [...r.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent));)JS");
    }

    static inline std::unique_ptr<test_support::InvokeProcess> setup_;
    static inline std::string mysql_id_;
    static inline std::string sqlite_id_;
};

TEST_F(ScriptsEndToEnd, ASqliteTriggerWithTwoStatementsIsMadeAndFires) {
    open_tab_on(sqlite_id_);
    type_and_run(
        "CREATE TABLE log(n INT); "
        "CREATE TRIGGER items_log AFTER UPDATE ON items BEGIN INSERT INTO log VALUES (new.id); "
        "INSERT INTO log VALUES (new.id * 10); END; "
        "UPDATE items SET price = 5 WHERE id = 2; SELECT n FROM log ORDER BY 1");
    EXPECT_EQ(rows_shown("2 filas"), Json::parse(R"([["2"],["20"]])"));
}

TEST_F(ScriptsEndToEnd, AMariadbProcedureWithBlocksIsMadeAndCalled) {
    open_tab_on(mysql_id_, kDatabase);
    type_and_run(
        "CREATE TABLE log (v INT); "
        "CREATE PROCEDURE fill(IN x INT) main: BEGIN DECLARE i INT DEFAULT 0; "
        "WHILE i < x DO IF i % 2 = 0 THEN INSERT INTO log VALUES (i); END IF; SET i = i + 1; "
        "END WHILE; CASE WHEN x > 3 THEN BEGIN INSERT INTO log VALUES (100); END; "
        "ELSE INSERT INTO log VALUES (-1); END CASE; END main; "
        "CALL fill(5); SELECT v FROM log ORDER BY 1");
    EXPECT_EQ(rows_shown("4 filas"), Json::parse(R"([["0"],["2"],["4"],["100"]])"));

    // A failing script names the statement and the line where it stopped.
    type_and_run("INSERT INTO log VALUES (7); CALL nope(); INSERT INTO log VALUES (8)");
    const Json shown = wait_for(R"(document.querySelector('[role="alert"] pre')?.textContent)");
    EXPECT_EQ(shown, std::string("Error en la sentencia 2 de 3 (línea 1): PROCEDURE ") + kDatabase +
                         ".nope does not exist\nLa anterior se ejecutó.");
    const IJson left = test_support::execute_query(
        *setup_, mysql_id_, "SELECT GROUP_CONCAT(v ORDER BY v) FROM log", std::nullopt, kDatabase);
    EXPECT_EQ(left["ok"]["rows"], IJson::parse(R"([["0,2,4,7,100"]])"));
}

}  // namespace
