// A script imported into a database that the user chose, through
// tessarond-invoke against the test MariaDB: check_sql_import names the
// other databases the script file switches to, creates or drops, and
// execute_query with keepDatabase runs the rest of its statements in the
// chosen database alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using mysql_test::first_column;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;

// Every test has databases of its own: the tests run side by side.
const std::vector<std::string> kTables = {"clientes", "pedidos", "notas"};

class SqlImportCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        app_ = std::make_unique<InvokeProcess>(home_env(home_));
        Json input = {{"id", "m"},
                      {"name", "m"},
                      {"host", server_.host},
                      {"port", server_.port},
                      {"user", server_.user},
                      {"password", server_.password}};
        ASSERT_EQ(app_->call("save_connection", {{"input", input}}), Json({{"ok", "m"}}));
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", "m"}}), Json({{"ok", nullptr}}));
    }

    // The source database: three tables with rows (one with a backquote in
    // a text and a foreign key) and a view on two of them.
    static void fill_source(const std::string& source) {
        const std::string in = source + ".";
        mysql_test::admin("CREATE TABLE " + in +
                          "clientes (id INT PRIMARY KEY, nombre VARCHAR(40)) ENGINE=InnoDB");
        mysql_test::admin("CREATE TABLE " + in +
                          "pedidos (id INT PRIMARY KEY, cliente INT, total DECIMAL(8,2), "
                          "FOREIGN KEY (cliente) REFERENCES clientes (id)) ENGINE=InnoDB");
        mysql_test::admin("CREATE TABLE " + in + "notas (id INT PRIMARY KEY, texto TEXT)");
        mysql_test::admin("INSERT INTO " + in +
                          "clientes VALUES (1, 'Núñez'), (2, 'O''Brien'), (3, NULL)");
        mysql_test::admin("INSERT INTO " + in +
                          "pedidos VALUES (10, 1, 9.50), (11, 2, 3.00), (12, 1, 0.25)");
        mysql_test::admin("INSERT INTO " + in + "notas VALUES (1, 'USE `otra`; -- no es código')");
        mysql_test::admin(
            "CREATE VIEW " + in + "resumen AS SELECT c.nombre, SUM(p.total) AS total FROM " + in +
            "clientes c JOIN " + in + "pedidos p ON p.cliente = c.id GROUP BY c.nombre");
    }

    // The program's own dump of the source, its database and its tables
    // dropped and created.
    fs::path export_source(const std::string& source) {
        const fs::path dump = fs::path(home_.path()) / "fuente.sql";
        Json params = {
            {"connectionId", "m"},         {"database", source},     {"tables", Json::array()},
            {"dropDatabase", true},        {"createDatabase", true}, {"dropTable", true},
            {"createTable", true},         {"dataMode", "insert"},   {"maxInsertKb", 1024},
            {"outputPath", dump.string()}, {"outputFormat", "sql"}};
        Json exported = app_->call("export_sql", {{"params", params}});
        EXPECT_TRUE(exported.contains("ok")) << exported.dump();
        return dump;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::vector<std::optional<std::string>> checksums(const std::string& database) {
        std::vector<std::optional<std::string>> sums;
        for (const std::string& table : kTables) {
            auto connection = mysql_driver::mysql_connect(*mysql_test::target());
            EXPECT_TRUE(connection) << connection.error().message();
            if (!connection) return sums;
            auto rows = mysql_driver::mysql_query_rows(
                *connection, "CHECKSUM TABLE `" + database + "`.`" + table + "`");
            EXPECT_TRUE(rows && rows->size() == 1) << table;
            sums.push_back(rows && rows->size() == 1
                               ? mysql_driver::mysql_row_opt_string(rows->front(), 1)
                               : std::nullopt);
        }
        return sums;
    }

    // The other databases that check_sql_import names for the script, as a
    // file of its own.
    Json check(const std::string& database, const std::string& sql) {
        const fs::path file = fs::path(home_.path()) / "comprobado.sql";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << sql;
        Json answer =
            app_->call("check_sql_import",
                       {{"connectionId", "m"}, {"database", database}, {"path", file.string()}});
        if (!answer.contains("ok")) return answer;
        return Json{{"ok", answer["ok"]["others"]}};
    }

    Json import(const std::string& database, const std::string& sql,
                std::optional<bool> keep_database) {
        Json args = {{"connectionId", "m"}, {"database", database}, {"sql", sql}};
        if (keep_database) args["keepDatabase"] = *keep_database;
        return app_->call("execute_query", args);
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
    std::unique_ptr<InvokeProcess> app_;
};

TEST_F(SqlImportCommands, ADumpOfAnotherDatabaseLandsWholeInTheChosenOneAndLeavesItsSourceAlone) {
    const std::string source = "tsq_import_fuente";
    const std::string copy = "tsq_import_copia";
    mysql_test::ScratchDatabase source_db(source);
    mysql_test::ScratchDatabase copy_db(copy);
    fill_source(source);
    const std::string dump = read(export_source(source));
    ASSERT_NE(dump.find(std::string("USE `") + source + "`;"), std::string::npos) << dump;

    EXPECT_EQ(check(copy, dump),
              Json::parse(std::string(R"({"ok":[{"database":")") + source +
                          R"(","changes":["USE","CREATE DATABASE","DROP DATABASE"]}]})"));
    // Into its own database the dump changes no other.
    EXPECT_EQ(check(source, dump), Json::parse(R"({"ok":[]})"));

    // Rows that only the source holds show that it was not rewritten.
    const std::vector<std::optional<std::string>> before = checksums(source);
    mysql_test::admin(std::string("CREATE TABLE ") + source + ".solo_fuente (a INT)");

    Json imported = import(copy, dump, true);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(imported["ok"]["is_select"], false);
    // Three clients, three orders and one note.
    EXPECT_EQ(imported["ok"]["rows_affected"], 7);

    EXPECT_EQ(checksums(copy), before);
    EXPECT_EQ(checksums(source), before);
    EXPECT_EQ(first_column(std::string("SHOW TABLES FROM ") + source),
              (std::vector<std::optional<std::string>>{"clientes", "notas", "pedidos", "resumen",
                                                       "solo_fuente"}));
    EXPECT_EQ(first_column(std::string("SHOW FULL TABLES FROM ") + copy),
              (std::vector<std::optional<std::string>>{"clientes", "notas", "pedidos", "resumen"}));
    EXPECT_EQ(first_column(std::string("SELECT total FROM ") + copy + ".resumen ORDER BY nombre"),
              (std::vector<std::optional<std::string>>{"9.75", "3.00"}));
    // The view reads the copy's tables, not the source's.
    mysql_test::admin(std::string("DELETE FROM ") + source + ".pedidos");
    EXPECT_EQ(first_column(std::string("SELECT COUNT(*) FROM ") + copy + ".resumen"),
              (std::vector<std::optional<std::string>>{"2"}));
}

TEST_F(SqlImportCommands, AScriptRunAsWrittenStillSwitchesToItsOwnDatabase) {
    const std::string source = "tsq_import_tal_cual";
    const std::string copy = "tsq_import_tal_cual_copia";
    mysql_test::ScratchDatabase source_db(source);
    mysql_test::ScratchDatabase copy_db(copy);
    fill_source(source);
    // Without its database's DROP and CREATE, the dump's USE leads back to
    // the source, whose first table is there already.
    Json params = {
        {"connectionId", "m"},     {"database", source},
        {"tables", Json::array()}, {"dropDatabase", false},
        {"createDatabase", false}, {"dropTable", false},
        {"createTable", true},     {"dataMode", "insert"},
        {"maxInsertKb", 1024},     {"outputPath", (fs::path(home_.path()) / "f.sql").string()},
        {"outputFormat", "sql"}};
    ASSERT_TRUE(app_->call("export_sql", {{"params", params}}).contains("ok"));
    const std::string dump = read(fs::path(home_.path()) / "f.sql");

    // The dump's USE took it back to its source, where its first table stands.
    const std::string stopped =
        "Error en la sentencia 6 de 13 (línea 9): Table 'clientes' already exists\n"
        "Las 5 anteriores se ejecutaron.";
    EXPECT_EQ(error_of(import(copy, dump, std::nullopt)), stopped);
    EXPECT_EQ(error_of(import(copy, dump, false)), stopped);
    EXPECT_EQ(first_column(std::string("SHOW TABLES FROM ") + copy),
              (std::vector<std::optional<std::string>>{}));
    ASSERT_TRUE(import(copy, dump, true).contains("ok"));
    EXPECT_EQ(checksums(copy), checksums(source));
}

TEST_F(SqlImportCommands, WhatIsLeftOutIsExactlyWhatNamesAnotherDatabase) {
    const std::string copy = "tsq_import_nombres";
    mysql_test::ScratchDatabase copy_db(copy);
    // Names compared exactly, in every spelling the server takes; the
    // chosen database's own USE and CREATE stay.
    const std::string script =
        std::string("-- cabecera\n/*!40000 DROP SCHEMA IF EXISTS `a``b`*/;\n") +
        "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a``b`;\n" + "use `a``b`;\n" +
        "/* antes */ USE " + copy + ";\n" + "CREATE DATABASE IF NOT EXISTS `" + copy + "`;\n" +
        "CREATE TABLE t (a INT);\n" + "INSERT INTO t VALUES (1), (2);\n" +
        "USE TSQ_IMPORT_NOMBRES;\n";
    EXPECT_EQ(
        check(copy, script),
        Json::parse(
            R"({"ok":[{"database":"a`b","changes":["USE","CREATE DATABASE","DROP DATABASE"]},)"
            R"({"database":"TSQ_IMPORT_NOMBRES","changes":["USE"]}]})"));
    Json imported = import(copy, script, true);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(first_column("SHOW DATABASES LIKE 'a`b'"),
              (std::vector<std::optional<std::string>>{}));
    EXPECT_EQ(first_column(std::string("SELECT COUNT(*) FROM ") + copy + ".t"),
              (std::vector<std::optional<std::string>>{"2"}));

    // A script of nothing but another database's USE runs nothing; an empty
    // one is still empty; a NUL byte still stops the whole script.
    EXPECT_EQ(import(copy, "USE otra;", true)["ok"]["rows_affected"], 0);
    EXPECT_EQ(error_of(import(copy, "  ;  ", true)), "Consulta vacía");
    EXPECT_EQ(error_of(import(copy, std::string("USE otra;\0", 10), true)),
              "La consulta contiene un carácter nulo (U+0000) y no se ha ejecutado.");
}

// The client programs' own dump writes its database statements inside
// executable comments; they are found there too.
TEST_F(SqlImportCommands, AMariadbDumpOfAnotherDatabaseImportsIntoTheChosenOne) {
    const std::string source = "tsq_import_volcado";
    const std::string copy = "tsq_import_volcado_copia";
    mysql_test::ScratchDatabase source_db(source);
    mysql_test::ScratchDatabase copy_db(copy);
    fill_source(source);
    const fs::path dump = fs::path(home_.path()) / "volcado.sql";
    const std::string command = "mariadb-dump --protocol=tcp -h " + server_.host + " -P " +
                                std::to_string(server_.port) + " -u " + server_.user + " -p" +
                                server_.password + " --databases --add-drop-database " + source +
                                " > '" + dump.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string script = read(dump);
    ASSERT_NE(script.find("/*!40000 DROP DATABASE IF EXISTS `" + source + "`*/;"),
              std::string::npos);

    EXPECT_EQ(check(copy, script),
              Json::parse(R"({"ok":[{"database":")" + source +
                          R"(","changes":["USE","CREATE DATABASE","DROP DATABASE"]}]})"));
    const std::vector<std::optional<std::string>> before = checksums(source);
    mysql_test::admin("CREATE TABLE " + source + ".solo_fuente (a INT)");
    Json imported = import(copy, script, true);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(checksums(copy), before);
    EXPECT_EQ(first_column("SHOW TABLES FROM " + source),
              (std::vector<std::optional<std::string>>{"clientes", "notas", "pedidos", "resumen",
                                                       "solo_fuente"}));
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM " + copy + ".resumen"),
              (std::vector<std::optional<std::string>>{"2"}));
}

TEST_F(SqlImportCommands, OtherEnginesAndUnknownConnectionsAreAnsweredPlainly) {
    const fs::path file = fs::path(home_.path()) / "local.db";
    std::ofstream{file};  // an empty file is an empty database
    Json input = {{"id", "s"},  {"name", "s"},    {"host", file.string()}, {"port", 0},
                  {"user", ""}, {"password", ""}, {"db_type", "sqlite"}};
    ASSERT_EQ(app_->call("save_connection", {{"input", input}}), Json({{"ok", "s"}}));
    ASSERT_EQ(app_->call("connect_db", {{"connectionId", "s"}}), Json({{"ok", nullptr}}));
    // SQLite has no USE: nothing to ask, and the script runs as written.
    const fs::path script = fs::path(home_.path()) / "x.sql";
    std::ofstream(script) << "USE x";
    EXPECT_EQ(app_->call("check_sql_import",
                         {{"connectionId", "s"}, {"database", "main"}, {"path", script.string()}})
                  .at("ok")
                  .at("others"),
              Json::array());
    Json ran = app_->call("execute_query", {{"connectionId", "s"},
                                            {"database", "main"},
                                            {"sql", "CREATE TABLE t (a); INSERT INTO t VALUES (1)"},
                                            {"keepDatabase", true}});
    ASSERT_TRUE(ran.contains("ok")) << ran.dump();
    EXPECT_EQ(ran["ok"]["rows_affected"], 1);

    EXPECT_EQ(error_of(app_->call(
                  "check_sql_import",
                  {{"connectionId", "nadie"}, {"database", "d"}, {"path", script.string()}})),
              "Conexión no encontrada");
    EXPECT_EQ(error_of(app_->call("check_sql_import",
                                  {{"connectionId", "m"}, {"path", script.string()}})),
              "invalid args `database` for command `check_sql_import`: missing field `database`");
}

// A statement of the kept ones that fails is named by its place among the
// statements that ran and by its line in the file.
TEST_F(SqlImportCommands, AFailureOfTheKeptStatementsNamesItsLineInTheFile) {
    const std::string copy = "tsq_import_linea";
    mysql_test::ScratchDatabase copy_db(copy);
    EXPECT_EQ(error_of(import(copy,
                              "USE otra;\nCREATE TABLE k (a INT PRIMARY KEY);\n"
                              "INSERT INTO k VALUES (1);\n\nINSERT INTO k VALUES (1);\n"
                              "INSERT INTO k VALUES (2);",
                              true)),
              "Error en la sentencia 3 de 4 (línea 5): Duplicate entry '1' for key 'PRIMARY'\n"
              "Las 2 anteriores se ejecutaron.");
    EXPECT_EQ(first_column("SELECT a FROM " + copy + ".k"),
              (std::vector<std::optional<std::string>>{"1"}));
}

}  // namespace
