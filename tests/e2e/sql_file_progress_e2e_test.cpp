// A script file imported by its path in the real window against the test
// MariaDB: the offer shows how far the import got and stops it with
// "Detener"; a file that writes in another database, or drops the chosen
// one, is asked about and run only as written.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;
using IJson = test_support::Json;
using Column = std::vector<std::optional<std::string>>;

namespace {

// The one database that the tests of this suite share. It is created once per suite, so what one
// test leaves in it is still there for the next.
constexpr const char* kTarget = "tsq_e2e_progreso";

class SqlFileProgressEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        // Leaves before touching the server when no home was made; the scripts and the saved
        // connection depend on it.
        if (!make_home()) return;
        ASSERT_FALSE(mysql_test::env_or_empty("TSQ_MARIADB_HOST").empty())
            << "the MariaDB test server is needed";
        // Dropped first because a run that was cut short can leave the database behind, and CREATE
        // DATABASE would then fail.
        mysql_test::admin(std::string("DROP DATABASE IF EXISTS ") + kTarget);
        mysql_test::admin(std::string("CREATE DATABASE ") + kTarget);
        setup_ = std::make_unique<test_support::InvokeProcess>();
        connection_id_ = test_support::save_connection(
            *setup_, IJson(e2e::mariadb_connection("MariaDB progreso")));
        // An empty id would turn the selector in import_file into option[value=""], which could
        // match a placeholder instead of the saved connection.
        ASSERT_FALSE(connection_id_.empty());
        start_window("webdriver-sql-file-progress.log");
    }

    static void TearDownTestSuite() {
        // The window's driver and the helper process are released before the database they may be
        // using is dropped.
        driver_.reset();
        setup_.reset();
        mysql_test::admin(std::string("DROP DATABASE IF EXISTS ") + kTarget);
        WindowSuite::TearDownTestSuite();
    }

    // Binary mode keeps each "\n" as one byte on every platform. The stream is a temporary, so the
    // file is flushed and closed before the path is returned; a script of the same name is
    // overwritten.
    static fs::path script(const std::string& name, const std::string& text) {
        const fs::path path = home() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The program started with `file`, its offer answered with the saved
    // connection and the target database, and the import asked for.
    static void import_file(const fs::path& file) {
        restart_window(Json::array({file.string()}));
        const std::string offer = "[aria-labelledby=\"open-sql-title\"] ";
        wait_for("document.querySelector('" + offer + "')");
        // The connection is chosen before the database, whose option belongs to that connection.
        click(offer + "select option[value=\"" + connection_id_ + "\"]");
        click(offer + "select option[value=\"" + std::string(kTarget) + "\"]");
        press_in_page("Importar en base de datos", "[role=\"dialog\"]");
    }

    // Returns the whole text of the first toast that starts with `prefix`, so callers can compare
    // the rest. The prefix is pasted into a single-quoted JavaScript string: it must hold no
    // apostrophe or backslash.
    static Json toast(const std::string& prefix) {
        return wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].map((t) => "
            "t.textContent).find((t) => t.startsWith('" +
            prefix + "'))");
    }

    // Static because GoogleTest builds a new fixture object for each test, while these are set
    // once in SetUpTestSuite.
    static inline std::unique_ptr<test_support::InvokeProcess> setup_;
    static inline std::string connection_id_;
};

TEST_F(SqlFileProgressEndToEnd, AnImportShowsItsProgressAndStopsAtDetener) {
    // One statement per line, so statement and line numbers agree. The third sleeps for 120
    // seconds, which leaves time to press "Detener" before the fourth is reached.
    import_file(script("lento.sql",
                       "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1);\n/* espera */ SELECT "
                       "SLEEP(120);\nINSERT INTO t VALUES (2);\n"));
    // Gives null until the status text counts statements, which keeps the wait going past an
    // earlier text.
    const Json line = wait_for(
        "(() => { const s = document.querySelector('[data-testid=\"sql-import-progress\"] "
        "[role=\"status\"]'); return s && s.textContent.includes('sentencias') ? s.textContent "
        ": null; })()");
    EXPECT_TRUE(line.get<std::string>().starts_with("Leído ")) << line;
    // The third statement runs on the server.
    for (int tries = 0; tries < 600; ++tries) {
        // The script's leading comment marks its statement in the process list. This query starts
        // with SELECT, so it never matches itself. 600 tries 50 ms apart wait at least 30 seconds.
        if (!mysql_test::first_column("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO "
                                      "LIKE '/* espera */%'")
                 .empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    press_in_page("Detener", "[data-testid=\"sql-import-progress\"]");
    EXPECT_EQ(toast("Importación detenida"),
              "Importación detenida en la sentencia 3 (línea 3). Las 2 anteriores se ejecutaron.");
    // Row 1 came from statement 2 and stays; row 2 belonged to statement 4, which must not run
    // after the stop.
    EXPECT_EQ(mysql_test::first_column(std::string("SELECT a FROM ") + kTarget + ".t"),
              (Column{"1"}));
    wait_for("!document.querySelector('[data-testid=\"sql-import-progress\"]')");
}

TEST_F(SqlFileProgressEndToEnd, ADropOfTheChosenDatabaseIsAskedAboutWithWhatItLoses) {
    mysql_test::admin(std::string("CREATE TABLE IF NOT EXISTS ") + kTarget + ".u (a INT)");
    // The script creates `u` again but not this procedure, which is the 1 that the question counts
    // as lost.
    mysql_test::admin(std::string("CREATE PROCEDURE ") + kTarget + ".p() SELECT 1");
    import_file(script("borra.sql", std::string("-- copia\nDROP DATABASE IF EXISTS `") + kTarget +
                                        "`;\nCREATE DATABASE `" + kTarget + "`;\nUSE `" + kTarget +
                                        "`;\nCREATE TABLE u (a INT);\n"));
    // An empty array is truthy in JavaScript, so null is returned until the dialog has its
    // paragraphs.
    const Json lines = wait_for(
        "(() => { const lines = [...document.querySelectorAll('[role=\"alertdialog\"] p')]"
        ".map((p) => p.textContent); return lines.length > 0 ? lines : null; })()");
    EXPECT_EQ(lines, Json::array({std::string("El script borra la base de datos «") + kTarget +
                                  "» entera (DROP DATABASE, línea 2) y no vuelve a crear 1 de sus "
                                  "triggers, rutinas y eventos: se perderán."}));
    EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[role=\"alertdialog\"] "
                               "button')].map((b) => b.textContent);"),
              Json::array({"Cancelar", "Ejecutar tal cual"}));
    press_in_page("Cancelar", "[role=\"alertdialog\"]");
    wait_for("!document.querySelector('[role=\"alertdialog\"]')");
    // The first column of SHOW PROCEDURE STATUS is Db, so a single row with the database's name
    // means `p` survived the cancel.
    EXPECT_EQ(
        mysql_test::first_column(std::string("SHOW PROCEDURE STATUS WHERE Db = '") + kTarget + "'"),
        (Column{kTarget}));
}

TEST_F(SqlFileProgressEndToEnd, AWriteInAnotherDatabaseIsAskedAboutAndRunsOnlyAsWritten) {
    mysql_test::admin("DROP DATABASE IF EXISTS tsq_e2e_otra");
    mysql_test::admin("CREATE DATABASE tsq_e2e_otra");
    // Only the second statement names the other database. The first would create `t0` in the
    // chosen one, which makes it the trace to look for after cancelling.
    import_file(
        script("otra.sql", "CREATE TABLE t0 (a INT);\nINSERT INTO tsq_e2e_otra.x VALUES (1);\n"));
    const Json lines = wait_for(
        "(() => { const lines = [...document.querySelectorAll('[role=\"alertdialog\"] p')]"
        ".map((p) => p.textContent); return lines.length > 0 ? lines : null; })()");
    EXPECT_EQ(lines, Json::array({"El script escribe en otras bases de datos: tsq_e2e_otra "
                                  "(sentencia 2, línea 2)."}));
    EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[role=\"alertdialog\"] "
                               "button')].map((b) => b.textContent);"),
              Json::array({"Cancelar", "Ejecutar tal cual"}));
    press_in_page("Cancelar", "[role=\"alertdialog\"]");
    wait_for("!document.querySelector('[role=\"alertdialog\"]')");
    // Filtered to `t0` because tables from the other tests may still be in the shared database.
    EXPECT_EQ(mysql_test::first_column(std::string("SHOW TABLES FROM ") + kTarget + " LIKE 't0'"),
              Column{});
    // TearDownTestSuite drops only kTarget, so this test removes its own second database.
    mysql_test::admin("DROP DATABASE IF EXISTS tsq_e2e_otra");
}

}  // namespace
