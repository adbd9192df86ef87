// The import of an SQL file by its path, through tessarond-invoke against the
// test servers: the file read in blocks with its bytes as written, pg_dump's
// COPY data and psql lines, the check of a file changed since it was asked
// about, the progress events and the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;
using Column = std::vector<std::optional<std::string>>;

constexpr const char* kProgress = "tessarond://sql-import-progress";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A shell word of a path or a password, quoted.
std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// The program's steps of an import: the check of the file, then the run
// with the file's size and time of change that the check answered.
class Importing {
public:
    Importing(InvokeProcess& app, std::string connection) : app_(app), id_(std::move(connection)) {}

    Json check(const std::string& database, const fs::path& file) {
        return app_.call("check_sql_import",
                         {{"connectionId", id_}, {"database", database}, {"path", file.string()}});
    }

    Json args(const std::string& database, const fs::path& file, bool keep, const Json& checked) {
        return {{"connectionId", id_},
                {"database", database},
                {"path", file.string()},
                {"keepDatabase", keep},
                {"importId", "importacion"},
                {"fileSize", checked["ok"]["size"]},
                {"fileModified", checked["ok"]["modified"]}};
    }

    Json run(const std::string& database, const fs::path& file, bool keep = false) {
        const Json checked = check(database, file);
        if (!checked.contains("ok")) return checked;
        return app_.call("import_sql_file", args(database, file, keep, checked));
    }

private:
    InvokeProcess& app_;
    std::string id_;
};

// ------------------------------------------------------------- MariaDB

class MariadbFileImport : public ::testing::Test {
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
        importing_ = std::make_unique<Importing>(*app_, "m");
    }

    fs::path file(const std::string& name, const std::string& content) const {
        const fs::path path = fs::path(home_.path()) / name;
        write(path, content);
        return path;
    }

    static std::optional<std::string> checksum(const std::string& table) {
        auto connection = mysql_driver::mysql_connect(*mysql_test::target());
        if (!connection) return std::nullopt;
        auto rows = mysql_driver::mysql_query_rows(*connection, "CHECKSUM TABLE " + table);
        if (!rows || rows->size() != 1) return std::nullopt;
        return mysql_driver::mysql_row_opt_string(rows->front(), 1);
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
    std::unique_ptr<InvokeProcess> app_;
    std::unique_ptr<Importing> importing_;
};

// A default mariadb-dump writes BLOBs as raw bytes: the file is no UTF-8
// text, and every byte reaches the copy as written.
TEST_F(MariadbFileImport, ADefaultDumpWithEveryByteFillsTheCopyExactly) {
    const std::string source = "tsq_fimport_bytes";
    const std::string copy = "tsq_fimport_bytes_copia";
    mysql_test::ScratchDatabase source_db(source);
    mysql_test::ScratchDatabase copy_db(copy);
    mysql_test::admin("CREATE TABLE " + source +
                      ".fotos (id INT PRIMARY KEY, foto LONGBLOB, nota TEXT)");
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += fmt::format("{:02X}", b);
    mysql_test::admin("INSERT INTO " + source + ".fotos VALUES (1, UNHEX('" + every_byte +
                      "'), 'Núñez'), (2, UNHEX('00FF27225C0D0A1A'), NULL), (3, '', 'a;b')");
    for (int b = 0; b < 256; ++b) {
        mysql_test::admin(fmt::format("INSERT INTO {}.fotos VALUES ({}, UNHEX('{:02X}'), 'x')",
                                      source, 10 + b, b));
    }
    const fs::path dump = fs::path(home_.path()) / "bytes.sql";
    const std::string command = "mariadb-dump --protocol=tcp -h " + server_.host + " -P " +
                                std::to_string(server_.port) + " -u " + server_.user + " -p" +
                                shell_word(server_.password) + " --databases " + source + " > " +
                                shell_word(dump.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(read(dump).find("_binary"), std::string::npos) << "the bytes are written raw";

    // The editor is told why it cannot take the file; the import can.
    const std::string text = error_of(app_->call("read_text_file", {{"path", dump.string()}}));
    EXPECT_THAT(text, testing::MatchesRegex("El archivo no es texto UTF-8 \\(byte [0-9]+\\); se "
                                            "puede importar, pero no cargar en el editor\\."));

    const Json checked = importing_->check(copy, dump);
    ASSERT_TRUE(checked.contains("ok")) << checked.dump();
    EXPECT_EQ(checked["ok"]["others"], Json::parse(R"([{"database":")" + source +
                                                   R"(","changes":["USE","CREATE DATABASE"]}])"));
    EXPECT_EQ(checked["ok"]["size"], fs::file_size(dump));
    const Json imported = importing_->run(copy, dump, true);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(imported["ok"]["rowsAffected"], 259);
    EXPECT_EQ(imported["ok"]["message"],
              fmt::format("Importado: {} sentencias, 259 filas afectadas.",
                          imported["ok"]["statements"].get<int>()));
    EXPECT_EQ(checksum(copy + ".fotos"), checksum(source + ".fotos"));
    EXPECT_TRUE(checksum(copy + ".fotos").has_value());
}

// A statement longer than a block of the reader, and statements cut at a
// DELIMITER, run whole; a failure names its statement and line.
TEST_F(MariadbFileImport, StatementsOfAnyLengthRunWholeAndAFailureNamesItsLine) {
    const std::string copy = "tsq_fimport_largo";
    mysql_test::ScratchDatabase copy_db(copy);
    const std::string long_text(3 * 1024 * 1024 + 7, 'z');
    const fs::path script =
        file("largo.sql", "CREATE TABLE t (a LONGTEXT);\nINSERT INTO t VALUES ('" + long_text +
                              "');\nDELIMITER //\nCREATE PROCEDURE p() BEGIN INSERT INTO t VALUES "
                              "('p'); INSERT INTO t VALUES ('q'); END//\nDELIMITER ;\nCALL p();\n");
    const Json imported = importing_->run(copy, script);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(imported["ok"]["statements"], 4);
    EXPECT_EQ(mysql_test::first_column("SELECT LENGTH(a) FROM " + copy + ".t ORDER BY 1 DESC"),
              (Column{std::to_string(long_text.size()), "1", "1"}));

    const fs::path failing = file(
        "falla.sql", "INSERT INTO t VALUES ('r');\n\nINSERT INTO nada VALUES (1);\nDROP TABLE t;");
    EXPECT_EQ(error_of(importing_->run(copy, failing)),
              "Error en la sentencia 2 (línea 3): Table '" + copy +
                  ".nada' doesn't exist\nLa anterior se ejecutó.");
    EXPECT_EQ(mysql_test::first_column("SELECT COUNT(*) FROM " + copy + ".t"), (Column{"4"}));
}

// The check names every database a statement writes to or defines things
// in, with the statement's place and line, and those it only reads from.
TEST_F(MariadbFileImport, TheCheckNamesWhatWritesOrReadsElsewhere) {
    struct Case {
        const char* statement;
        Json writes;  // the databases written, in order
        Json reads;
    };
    const Case cases[] = {
        {"ALTER DATABASE otra CHARACTER SET utf8mb4", {"otra"}, Json::array()},
        {"ALTER DATABASE CHARACTER SET utf8mb4", Json::array(), Json::array()},
        {"CREATE TABLE otra.t3 (a INT)", {"otra"}, Json::array()},
        {"CREATE TABLE IF NOT EXISTS `otra`.`t3` (a INT)", {"otra"}, Json::array()},
        {"INSERT INTO otra.t VALUES (1)", {"otra"}, Json::array()},
        {"INSERT INTO t SELECT * FROM otra.t", Json::array(), {"otra"}},
        {"DROP TABLE t, otra.t", {"otra"}, Json::array()},
        {"RENAME TABLE t2 TO otra.t2", {"otra"}, Json::array()},
        {"TRUNCATE otra.t", {"otra"}, Json::array()},
        {"UPDATE otra.t SET a = 1", {"otra"}, Json::array()},
        {"DELETE FROM otra.t", {"otra"}, Json::array()},
        {"CREATE PROCEDURE otra.p() SELECT 1", {"otra"}, Json::array()},
        {"GRANT SELECT ON otra.* TO 'u'@'%'", {"otra"}, Json::array()},
        {"LOAD DATA INFILE '/x' INTO TABLE otra.t", {"otra"}, Json::array()},
        // Statements inside a compound statement or a body, and dynamic SQL.
        {"BEGIN NOT ATOMIC DROP DATABASE otra; END", {"otra"}, Json::array()},
        {"BEGIN NOT ATOMIC INSERT INTO otra.t VALUES (1); USE crm; END",
         {"otra", "crm"},
         Json::array()},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM otra.t", {"otra"}, Json::array()},
        {"CREATE PROCEDURE p() BEGIN IF 1 THEN UPDATE otra.t SET a = 1; END IF; END",
         {"otra"},
         Json::array()},
        {"EXECUTE IMMEDIATE 'DROP DATABASE otra'", {"otra"}, Json::array()},
        {"PREPARE s FROM 'CREATE DATABASE x1'", {"x1"}, Json::array()},
        {"PREPARE s FROM 'INSERT INTO otra.t VALUES (1)'", {"otra"}, Json::array()},
        {"PREPARE s FROM 'SELECT 1'", Json::array(), Json::array()},
        {"PREPARE s FROM @texto", {"(SQL dinámico que no se puede comprobar)"}, Json::array()},
        // Left out whole, not written: the question names it apart.
        {"USE otra", Json::array(), Json::array()},
        {"DROP DATABASE otra", Json::array(), Json::array()},
        // A view of the chosen database that reads another one: read only.
        {"CREATE VIEW v AS SELECT * FROM sakila.film", Json::array(), {"sakila"}},
        {"/*!50001 CREATE VIEW `v` AS SELECT `f`.`a` FROM `sakila`.`film` `f` */",
         Json::array(),
         {"sakila"}},
        // Never counted.
        {"SELECT * FROM information_schema.TABLES, mysql.user, sys.version", Json::array(),
         Json::array()},
        {"CREATE TABLE tsq_fimport_donde.t (a INT)", Json::array(), Json::array()},
    };
    for (const Case& c : cases) {
        const fs::path path = file("donde.sql", std::string("SELECT 1;\n\n") + c.statement + ";\n");
        const Json checked = importing_->check("tsq_fimport_donde", path);
        ASSERT_TRUE(checked.contains("ok")) << c.statement << checked.dump();
        Json writes = Json::array();
        for (const Json& w : checked["ok"]["writes"]) {
            EXPECT_EQ(w["statement"], 2) << c.statement;
            EXPECT_EQ(w["line"], 3) << c.statement;
            writes.push_back(w["database"]);
        }
        Json reads = Json::array();
        for (const Json& r : checked["ok"]["reads"]) reads.push_back(r["database"]);
        EXPECT_EQ(writes, c.writes) << c.statement;
        EXPECT_EQ(reads, c.reads) << c.statement;
    }

    // Kept in the chosen database, a file that writes elsewhere runs not at
    // all, though the question would not have offered it.
    mysql_test::ScratchDatabase chosen("tsq_fimport_donde");
    mysql_test::ScratchDatabase other("tsq_fimport_donde_otra");
    const fs::path path = file("fuera.sql",
                               "CREATE TABLE t (a INT);\nUSE tsq_fimport_donde_otra;\n"
                               "CREATE TABLE tsq_fimport_donde_otra.t3 (a INT);\n");
    EXPECT_EQ(error_of(importing_->run("tsq_fimport_donde", path, true)),
              "El script escribe en otras bases de datos: tsq_fimport_donde_otra (sentencia 3, "
              "línea 3). No se ha ejecutado nada.");
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM tsq_fimport_donde"), Column{});
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM tsq_fimport_donde_otra"), Column{});
    // A use of another database without its semicolon is a statement of its
    // own, left out: the table after it is made in the chosen database.
    const Json kept = importing_->run(
        "tsq_fimport_donde",
        file("use.sql", "use tsq_fimport_donde_otra\nCREATE TABLE t (a INT);\n"), true);
    ASSERT_TRUE(kept.contains("ok")) << kept.dump();
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM tsq_fimport_donde"), Column{"t"});
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM tsq_fimport_donde_otra"), Column{});
}

// Version comments are read as the test server (MariaDB) reads them: code
// for a version not above its own, six digits of version, /*M! too.
TEST_F(MariadbFileImport, VersionCommentsAreReadAsTheServerReadsThem) {
    struct Case {
        const char* statement;
        bool named;  // "otra" is found written to or switched to
    };
    const Case cases[] = {
        {"/*!40000 DROP DATABASE IF EXISTS otra */", true},
        {"/*!999999 USE otra */", false},
        {"/*!100000 USE otra */", true},
        {"/*M!100000 USE otra */", true},
        {"/*M!999999 USE otra */", false},
        {"/*!999999 INSERT INTO otra.t VALUES (1) */", false},
        {"/*!50001 INSERT INTO otra.t VALUES (1) */", true},
    };
    for (const Case& c : cases) {
        const fs::path path = file("version.sql", std::string(c.statement) + ";\n");
        const Json checked = importing_->check("tsq_fimport_version", path);
        ASSERT_TRUE(checked.contains("ok")) << c.statement << checked.dump();
        const bool named = !checked["ok"]["others"].empty() || !checked["ok"]["writes"].empty();
        EXPECT_EQ(named, c.named) << c.statement << " " << checked.dump();
    }
}

// A dump of two databases is not merged into the chosen one: the question
// names both, and kept in the chosen database the file runs not at all.
TEST_F(MariadbFileImport, ADumpOfTwoDatabasesIsNeverMergedIntoTheChosenOne) {
    mysql_test::ScratchDatabase shop("tsq_fimport_shop");
    mysql_test::ScratchDatabase crm("tsq_fimport_crm");
    mysql_test::ScratchDatabase chosen("tsq_fimport_dos");
    mysql_test::admin("CREATE TABLE tsq_fimport_shop.users (id INT, n TEXT)");
    mysql_test::admin("INSERT INTO tsq_fimport_shop.users VALUES (1, 'tienda')");
    mysql_test::admin("CREATE TABLE tsq_fimport_crm.users (id INT, n TEXT)");
    mysql_test::admin("INSERT INTO tsq_fimport_crm.users VALUES (1, 'crm')");
    const fs::path dump = fs::path(home_.path()) / "dos.sql";
    const std::string command =
        "mariadb-dump --protocol=tcp -h " + server_.host + " -P " + std::to_string(server_.port) +
        " -u " + server_.user + " -p" + shell_word(server_.password) +
        " --databases tsq_fimport_shop tsq_fimport_crm > " + shell_word(dump.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Json checked = importing_->check("tsq_fimport_dos", dump);
    ASSERT_TRUE(checked.contains("ok")) << checked.dump();
    ASSERT_EQ(checked["ok"]["others"].size(), 2u) << checked.dump();
    EXPECT_EQ(error_of(importing_->run("tsq_fimport_dos", dump, true)),
              "El script trabaja con varias bases de datos: tsq_fimport_shop, tsq_fimport_crm. No "
              "se ha ejecutado nada.");
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM tsq_fimport_dos"), Column{});
}

// A transaction the file leaves open is undone and said so; one it commits,
// as a .dump of the sqlite3 client does, spans its statements.
TEST_F(MariadbFileImport, TransactionsOfTheFileSpanItsStatements) {
    const std::string copy = "tsq_fimport_trans";
    mysql_test::ScratchDatabase copy_db(copy);
    const Json committed = importing_->run(
        copy, file("hecho.sql",
                   "CREATE TABLE t (a INT) ENGINE=InnoDB;\nSTART TRANSACTION;\n"
                   "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\nCOMMIT;\n"));
    ASSERT_TRUE(committed.contains("ok")) << committed.dump();
    EXPECT_FALSE(committed["ok"].contains("notice"));
    const Json open = importing_->run(
        copy, file("abierto.sql", "START TRANSACTION;\nINSERT INTO t VALUES (3);\n"));
    ASSERT_TRUE(open.contains("ok")) << open.dump();
    EXPECT_EQ(open["ok"]["notice"],
              "El script terminó con una transacción abierta y se deshizo (ROLLBACK): lo hecho "
              "dentro de ella no se guardó (en MySQL, las tablas no transaccionales conservan sus "
              "cambios). Termina el script con COMMIT para guardarlo.");
    EXPECT_EQ(error_of(importing_->run(copy, file("falla.sql",
                                                  "START TRANSACTION;\nINSERT INTO t "
                                                  "VALUES (4);\nINSERT INTO nada "
                                                  "VALUES (1);\n"))),
              "Error en la sentencia 3 (línea 3): Table '" + copy +
                  ".nada' doesn't exist\nLas 2 anteriores se ejecutaron, pero la transacción "
                  "abierta se deshizo.");
    EXPECT_EQ(mysql_test::first_column("SELECT a FROM " + copy + ".t ORDER BY a"),
              (Column{"1", "2"}));

    // SQLite runs the file's statements on the connection's one handle.
    const fs::path db = fs::path(home_.path()) / "local.db";
    std::ofstream{db};
    Json input = {{"id", "s"},  {"name", "s"},    {"host", db.string()}, {"port", 0},
                  {"user", ""}, {"password", ""}, {"db_type", "sqlite"}};
    ASSERT_EQ(app_->call("save_connection", {{"input", input}}), Json({{"ok", "s"}}));
    ASSERT_EQ(app_->call("connect_db", {{"connectionId", "s"}}), Json({{"ok", nullptr}}));
    Importing sqlite(*app_, "s");
    const Json dumped =
        sqlite.run("main", file("volcado_sqlite.sql",
                                "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE "
                                "TABLE t(a);\nINSERT INTO t VALUES(1);\nINSERT INTO t "
                                "VALUES(2);\nCOMMIT;\n"));
    ASSERT_TRUE(dumped.contains("ok")) << dumped.dump();
    EXPECT_FALSE(dumped["ok"].contains("notice")) << dumped.dump();
    EXPECT_EQ(dumped["ok"]["statements"], 6);
    const Json counted =
        app_->call("execute_query", {{"connectionId", "s"}, {"sql", "SELECT count(*) FROM t"}});
    EXPECT_EQ(counted["ok"]["rows"], Json::parse(R"([["2"]])")) << counted.dump();
}

// A file that drops the chosen database itself is asked about, with what of
// it the file does not make again.
TEST_F(MariadbFileImport, ADropOfTheChosenDatabaseCountsWhatTheFileDoesNotMakeAgain) {
    const std::string source = "tsq_fimport_propia";
    mysql_test::ScratchDatabase source_db(source);
    mysql_test::admin("CREATE TABLE " + source + ".t (a INT)");
    mysql_test::admin("CREATE TRIGGER " + source + ".t_bi BEFORE INSERT ON " + source +
                      ".t FOR EACH ROW SET NEW.a = NEW.a + 1");
    mysql_test::admin("CREATE TRIGGER " + source + ".t_bu BEFORE UPDATE ON " + source +
                      ".t FOR EACH ROW SET NEW.a = NEW.a + 1");
    mysql_test::admin("CREATE PROCEDURE " + source + ".p() SELECT 1");
    mysql_test::admin("CREATE FUNCTION " + source + ".f() RETURNS INT DETERMINISTIC RETURN 1");
    mysql_test::admin("CREATE EVENT " + source +
                      ".e ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM " + source + ".t");

    // The program's own export writes tables, views and rows only.
    const fs::path own = fs::path(home_.path()) / "propia.sql";
    Json params = {
        {"connectionId", "m"},        {"database", source},     {"tables", Json::array()},
        {"dropDatabase", true},       {"createDatabase", true}, {"dropTable", true},
        {"createTable", true},        {"dataMode", "insert"},   {"maxInsertKb", 1024},
        {"outputPath", own.string()}, {"outputFormat", "sql"}};
    ASSERT_TRUE(app_->call("export_sql", {{"params", params}}).contains("ok"));
    const std::string text = read(own);
    const std::size_t at = text.find("DROP DATABASE");
    ASSERT_NE(at, std::string::npos);
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    const Json checked = importing_->check(source, own);
    ASSERT_TRUE(checked.contains("ok")) << checked.dump();
    EXPECT_EQ(checked["ok"]["dropsChosen"], Json({{"line", line}, {"lost", 5}}));

    // A dump that makes them again loses none of them.
    const fs::path whole = fs::path(home_.path()) / "entera.sql";
    const std::string command = "mariadb-dump --protocol=tcp -h " + server_.host + " -P " +
                                std::to_string(server_.port) + " -u " + server_.user + " -p" +
                                shell_word(server_.password) +
                                " --routines --events --triggers --add-drop-database --databases " +
                                source + " > " + shell_word(whole.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Json again = importing_->check(source, whole);
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["dropsChosen"]["lost"], 0) << again.dump();
    // Into another database the drop is of another one: no such question.
    EXPECT_EQ(importing_->check("tsq_fimport_otra", own)["ok"]["dropsChosen"], Json());
}

// What the user was asked about is what runs: a file changed since, or a
// path the reading commands refuse, runs nothing.
TEST_F(MariadbFileImport, AChangedFileOrARefusedPathRunsNothing) {
    using namespace std::string_literals;
    const std::string copy = "tsq_fimport_cambio";
    mysql_test::ScratchDatabase copy_db(copy);
    const fs::path script = file("cambia.sql", "CREATE TABLE t (a INT);\n");
    const Json checked = importing_->check(copy, script);
    ASSERT_TRUE(checked.contains("ok")) << checked.dump();
    write(script, "CREATE TABLE t (a INT);\nCREATE TABLE u (a INT);\n");
    EXPECT_EQ(
        error_of(app_->call("import_sql_file", importing_->args(copy, script, false, checked))),
        "El archivo ha cambiado desde que se comprobó; no se ha ejecutado nada. Vuelve a "
        "importarlo.");
    EXPECT_EQ(mysql_test::first_column("SHOW TABLES FROM " + copy), Column{});

    ASSERT_EQ(::mkfifo((fs::path(home_.path()) / "tubo.sql").c_str(), 0600), 0);
    const std::pair<std::string, std::string> refused[] = {
        {home_.path() + "/falta.sql", "Archivo no encontrado."},
        {file("notas.txt", "SELECT 1;").string(), "Solo se admiten archivos .sql."},
        {script.string() + "\0.sql"s, "La ruta contiene un carácter nulo (U+0000)."},
        // A pipe would wait for a writer for ever.
        {home_.path() + "/tubo.sql", "No se pudo leer el archivo: no es un archivo normal."},
    };
    for (const auto& [path, expected] : refused) {
        EXPECT_EQ(error_of(importing_->check(copy, path)), expected) << path;
        Json args = importing_->args(copy, path, false, checked);
        EXPECT_EQ(error_of(app_->call("import_sql_file", args)), expected) << path;
    }
}

// While it runs the import tells how far it got; "Detener" stops the
// statement running, and no later one starts.
TEST_F(MariadbFileImport, AStopEndsTheRunningStatementAndSaysHowFarItGot) {
    const std::string copy = "tsq_fimport_stop";
    mysql_test::ScratchDatabase copy_db(copy);
    const fs::path script =
        file("lento.sql",
             "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1);\n/* espera */ SELECT "
             "SLEEP(120);\nINSERT INTO t VALUES (2);\n");
    const Json checked = importing_->check(copy, script);
    ASSERT_TRUE(checked.contains("ok"));
    app_->start("import_sql_file", importing_->args(copy, script, false, checked), "i1");
    // The third statement is running on the server.
    for (int tries = 0; tries < 600; ++tries) {
        if (!mysql_test::first_column("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO "
                                      "LIKE '/* espera */%'")
                 .empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(app_->call("stop_sql_import", {{"importId", "importacion"}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(error_of(app_->answer_of("i1")),
              "Importación detenida en la sentencia 3 (línea 3). Las 2 anteriores se ejecutaron.");
    EXPECT_EQ(mysql_test::first_column("SELECT a FROM " + copy + ".t"), (Column{"1"}));

    const std::vector<Json> progress = app_->take_payloads(kProgress);
    ASSERT_FALSE(progress.empty());
    std::uint64_t bytes = 0;
    std::uint64_t statements = 0;
    for (const Json& p : progress) {
        EXPECT_EQ(p["importId"], "importacion");
        EXPECT_EQ(p["totalBytes"], fs::file_size(script));
        EXPECT_GE(p["bytesRead"].get<std::uint64_t>(), bytes);
        EXPECT_GE(p["statements"].get<std::uint64_t>(), statements);
        bytes = p["bytesRead"];
        statements = p["statements"];
    }
    // Stopping an import that has ended is no error; a new one may start.
    EXPECT_EQ(app_->call("stop_sql_import", {{"importId", "importacion"}}),
              Json({{"ok", nullptr}}));
    EXPECT_TRUE(
        importing_->run(copy, file("otra.sql", "INSERT INTO t VALUES (3);")).contains("ok"));
}

// What the server warned of while the file's statements ran is counted,
// each statement's warnings and notes as the server counts them, and said
// in the answer's text only when there were any.
TEST_F(MariadbFileImport, TheServersWarningsAreCountedAndSaid) {
    const std::string copy = "tsq_fimport_avisos";
    mysql_test::ScratchDatabase copy_db(copy);
    struct Case {
        const char* name;
        const char* script;
        int warnings;
        const char* message;
    };
    const Case cases[] = {
        {"sin_avisos.sql", "CREATE TABLE t (n TINYINT);\nINSERT INTO t VALUES (1);\n", 0,
         "Importado: 2 sentencias, 1 filas afectadas."},
        // Out of range without strict mode: the server stores 127 and -128
        // and warns once per row; a drop of nothing draws a note.
        {"fuera_de_rango.sql",
         "SET SESSION sql_mode='';\nINSERT INTO t VALUES (300), (-300);\n"
         "DROP TABLE IF EXISTS nada;\nINSERT INTO t VALUES (2);\n",
         3, "Importado: 4 sentencias, 3 filas afectadas, 3 avisos del servidor."},
    };
    for (const Case& c : cases) {
        const Json imported = importing_->run(copy, file(c.name, c.script));
        ASSERT_TRUE(imported.contains("ok")) << c.name << ": " << imported.dump();
        EXPECT_EQ(imported["ok"]["warnings"], c.warnings) << c.name;
        EXPECT_EQ(imported["ok"]["message"], c.message) << c.name;
    }
    EXPECT_EQ(mysql_test::first_column("SELECT n FROM " + copy + ".t ORDER BY n"),
              (Column{"-128", "1", "2", "127"}));
}

// ---------------------------------------------------------- PostgreSQL

class PostgresFileImport : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        app_ = std::make_unique<InvokeProcess>(home_env(home_));
        Json input = {{"id", "p"},
                      {"name", "p"},
                      {"host", server_.host},
                      {"port", server_.clear_port},
                      {"user", server_.user},
                      {"password", server_.password},
                      {"database", "postgres"},
                      {"db_type", "postgresql"},
                      {"pg_ssl_mode", "disable"}};
        ASSERT_EQ(app_->call("save_connection", {{"input", input}}), Json({{"ok", "p"}}));
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", "p"}}), Json({{"ok", nullptr}}));
        importing_ = std::make_unique<Importing>(*app_, "p");
    }

    postgres::PgConfig admin() const { return pg_test::config(server_, "disable", false); }

    // The client programs' own settings of the server.
    std::string client_env() const {
        return "PGPASSWORD=" + shell_word(server_.password) + " PGHOST=" + server_.host +
               " PGPORT=" + std::to_string(server_.clear_port) + " PGUSER=" + server_.user +
               " PGSSLMODE=disable ";
    }

    std::string rows(const std::string& database, const std::string& query) {
        return pg_test::rows_of(pg_test::run(admin(), database, query));
    }

    pg_test::Server server_;
    TempDir home_;
    std::unique_ptr<InvokeProcess> app_;
    std::unique_ptr<Importing> importing_;
};

// A plain pg_dump file loads as psql loads it: its \restrict lines pass,
// and the data of each COPY reaches the tables byte for byte.
TEST_F(PostgresFileImport, APlainDumpLoadsAsPsqlLoadsIt) {
    pg_test::ScratchDatabase source(admin());
    pg_test::ScratchDatabase by_psql(admin());
    pg_test::ScratchDatabase by_us(admin());
    pg_test::run(admin(), source.name(),
                 "CREATE TABLE actor (id int PRIMARY KEY, nombre text, nota text);"
                 "CREATE TABLE pago (id int REFERENCES actor, importe numeric, dia date, "
                 "datos bytea);"
                 "INSERT INTO actor VALUES (1, 'Núñez', NULL), (2, E'tab\\there', "
                 "E'back\\\\slash'), (3, E'line\\nbreak;', '\\.'), (4, E'cr\\r', '');"
                 "INSERT INTO pago SELECT g % 4 + 1, g * 1.5, DATE '2024-01-01' + g, "
                 "decode(lpad(to_hex(g % 256), 2, '0'), 'hex') FROM generate_series(1, 3000) g;"
                 "CREATE VIEW resumen AS SELECT id, count(*) FROM pago GROUP BY id;");
    const fs::path dump = fs::path(home_.path()) / "pagila.sql";
    ASSERT_EQ(
        std::system((client_env() + "pg_dump " + source.name() + " > " + shell_word(dump.string()))
                        .c_str()),
        0);
    const std::string text = read(dump);
    ASSERT_NE(text.find("FROM stdin;"), std::string::npos);
    ASSERT_NE(text.find("\n\\restrict "), std::string::npos) << "pg_dump 15.18 or later";
    ASSERT_EQ(std::system((client_env() + "psql -q -v ON_ERROR_STOP=1 -d " + by_psql.name() +
                           " -f " + shell_word(dump.string()) + " > /dev/null")
                              .c_str()),
              0);

    const Json imported = importing_->run(by_us.name(), dump);
    ASSERT_TRUE(imported.contains("ok")) << imported.dump();
    EXPECT_EQ(imported["ok"]["rowsAffected"], 3004);
    for (const char* query :
         {"SELECT * FROM actor ORDER BY id", "SELECT * FROM pago ORDER BY id, importe",
          "SELECT * FROM resumen ORDER BY id"}) {
        EXPECT_EQ(rows(by_us.name(), query), rows(by_psql.name(), query)) << query;
    }
    EXPECT_EQ(rows(by_us.name(), "SELECT nota FROM actor WHERE id = 3"), R"([["\\."]])");
    // The dump's session settings stay with the import's own connection.
    const Json after = app_->call(
        "execute_query",
        {{"connectionId", "p"}, {"database", by_us.name()}, {"sql", "SELECT count(*) FROM actor"}});
    EXPECT_EQ(after["ok"]["rows"], Json::parse(R"([["4"]])")) << after.dump();
}

// Any other psql line would change what the script does: the import stops
// there, naming its line; what ran before stays, and a COPY whose data the
// file lacks is no statement of the editor.
TEST_F(PostgresFileImport, OtherPsqlLinesStopTheImportAtTheirLine) {
    pg_test::ScratchDatabase target(admin());
    const fs::path script = fs::path(home_.path()) / "psql.sql";
    write(script,
          "\\restrict abc\nCREATE TABLE t (a int, b text);\nCOPY t (a, b) FROM stdin;\n1\tx\r\n"
          "2\t\\N\r\n\\.\r\n\\connect otra\nINSERT INTO t VALUES (3, 'no');\n");
    EXPECT_EQ(error_of(importing_->run(target.name(), script)),
              "Error en la línea 7: la orden de psql «\\connect» no se puede ejecutar en una "
              "importación.\nLas 2 anteriores se ejecutaron.");
    EXPECT_EQ(rows(target.name(), "SELECT a, b FROM t ORDER BY a"), R"([["1","x"],["2",null]])");
    EXPECT_EQ(error_of(app_->call("execute_query", {{"connectionId", "p"},
                                                    {"database", target.name()},
                                                    {"sql", "COPY t FROM stdin"}})),
              "ERROR: COPY from stdin failed: COPY FROM STDIN no está disponible aquí");
}

TEST_F(PostgresFileImport, AStopEndsTheRunningStatement) {
    pg_test::ScratchDatabase target(admin());
    const fs::path script = fs::path(home_.path()) / "lento.sql";
    write(
        script,
        "CREATE TABLE t (a int);\nSELECT pg_sleep(120) /* espera */;\nINSERT INTO t VALUES (1);\n");
    const Json checked = importing_->check(target.name(), script);
    ASSERT_TRUE(checked.contains("ok"));
    app_->start("import_sql_file", importing_->args(target.name(), script, false, checked), "i1");
    for (int tries = 0; tries < 600; ++tries) {
        if (rows("postgres",
                 "SELECT pid FROM pg_stat_activity WHERE query LIKE "
                 "'SELECT pg_sleep(120) /* espera */%'") != "[]")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(app_->call("stop_sql_import", {{"importId", "importacion"}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(error_of(app_->answer_of("i1")),
              "Importación detenida en la sentencia 2 (línea 2). La anterior se ejecutó.");
    EXPECT_EQ(rows(target.name(), "SELECT count(*) FROM t"), R"([["0"]])");
}

// Every message the server sends while the file's statements run (WARNING,
// NOTICE, INFO) is counted, and said in the answer's text only when there
// were any.
TEST_F(PostgresFileImport, TheServersMessagesAreCountedAndSaid) {
    pg_test::ScratchDatabase target(admin());
    struct Case {
        const char* name;
        const char* script;
        int warnings;
        const char* message;
    };
    const Case cases[] = {
        {"sin_avisos.sql", "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1), (2);\n", 0,
         "Importado: 2 sentencias, 2 filas afectadas."},
        {"avisos.sql",
         "DO $$ BEGIN RAISE WARNING 'w'; RAISE NOTICE 'n'; RAISE INFO 'i'; END $$;\n"
         "CREATE TABLE IF NOT EXISTS t (a int);\nINSERT INTO t VALUES (3);\n",
         4, "Importado: 3 sentencias, 1 filas afectadas, 4 avisos del servidor."},
    };
    for (const Case& c : cases) {
        write(fs::path(home_.path()) / c.name, c.script);
        const Json imported = importing_->run(target.name(), fs::path(home_.path()) / c.name);
        ASSERT_TRUE(imported.contains("ok")) << c.name << ": " << imported.dump();
        EXPECT_EQ(imported["ok"]["warnings"], c.warnings) << c.name;
        EXPECT_EQ(imported["ok"]["message"], c.message) << c.name;
    }
    // A transaction left open is rolled back by the import and said so;
    // the script's warning inside it is still told.
    write(fs::path(home_.path()) / "abierta.sql",
          "BEGIN;\nDO $$ BEGIN RAISE WARNING 'dentro'; END $$;\n");
    const Json open = importing_->run(target.name(), fs::path(home_.path()) / "abierta.sql");
    ASSERT_TRUE(open.contains("ok")) << open.dump();
    EXPECT_TRUE(open["ok"].contains("notice"));
    EXPECT_EQ(open["ok"]["warnings"], 1);
}

}  // namespace
