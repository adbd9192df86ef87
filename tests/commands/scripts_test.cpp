// Scripts as their authors wrote them, through tessarond-invoke on every
// engine: bodies that hold semicolons of their own run whole (triggers,
// stored programs, DELIMITER blocks, BEGIN ATOMIC), scripts without such
// bodies split as they always did, a failing statement says where the script
// stopped, and a copy to the client is refused without changing anything
// behind the user's back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/connections.h"
#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "sqlite/sqlite_support.h"
#include "support/build_dirs.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

using commands_test::mysql_form;
using commands_test::open_connection;
using commands_test::postgres_form;
using commands_test::sqlite_form;
using test_support::error_of;
using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;
using ::testing::AnyOf;

// Registered while the program's globals are initialized, so it is in place before RUN_ALL_TESTS.
// GoogleTest owns the environment and deletes it. The constant exists only so that the call can
// stand at namespace scope.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

// Compared whole, including the "(1s)", which comes from the limit of 1 that the time-out check
// passes to query(). The two must change together.
constexpr const char* kTimedOut =
    "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el timeout en "
    "Ajustes.";

// A script and the rows that a check query answers after it ran.
struct ScriptCase {
    const char* what;
    std::string script;
    std::string check;
    // Cells are JSON strings even for numeric columns, so a count of two is "2". Rows are compared
    // in order, so a check that can return several needs an ORDER BY or an aggregate that orders
    // its input.
    const char* rows;  // JSON
};

// Runs every case on a connection and compares the check's rows.
void run_cases(InvokeProcess& app, const std::string& id, const std::string& database,
               const std::vector<ScriptCase>& cases) {
    // Cases share one database and nothing is cleaned up between them. Later cases lean on tables,
    // routines and rows that earlier ones left, so reordering, removing or inserting a case can
    // change what the following checks answer.
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        Json ran = execute_query(app, id, c.script, 30, database);
        // A fatal failure leaves run_cases at once, which spares the dependent cases that follow,
        // but it does not leave the calling test: any assertions after the call still run.
        ASSERT_TRUE(ran.contains("ok")) << ran.dump();
        Json checked = execute_query(app, id, c.check, std::nullopt, database);
        ASSERT_TRUE(checked.contains("ok")) << checked.dump();
        // Not fatal, unlike the two above: a wrong row is reported and the next case still runs.
        EXPECT_EQ(checked["ok"]["rows"], Json::parse(c.rows));
    }
}

// ---------------------------------------------------------------------------
// MariaDB

class MysqlScripts : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may use app_ and id_
    // without checking them. open_connection fills id_, which each later call passes to name the
    // connection.
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        app_.emplace(home_env(home_));
        open_connection(*app_, mysql_form(server_, "MariaDB"), id_);
    }

    // Runs the script in this test's own database. Without a timeout argument, none is handed on
    // to execute_query.
    Json query(const std::string& sql, std::optional<std::uint64_t> timeout = std::nullopt) {
        return execute_query(*app_, id_, sql, timeout, db_.name());
    }

    // Members are destroyed in reverse order, so the process object goes first, then its home
    // directory, then the scratch database. Keep app_ declared after both.
    mysql_test::ServerSettings server_;
    // One database a test: ctest runs the tests of this suite side by side.
    mysql_test::ScratchDatabase db_{
        std::string("tsq_scripts_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    TempDir home_;
    std::optional<InvokeProcess> app_;
    std::string id_;
};

// Mixes the different uses of END: closing IF, CASE, LOOP, a nested block and a labelled block,
// and ending a CASE expression. For p(2), y becomes 1, then 11, which is logged; 11 > 5 doubles it
// to 22, which the loop logs once before leaving. The text carries no terminator, so each case
// appends its own: a semicolon, // or $$.
const char* const kProcedure =
    "CREATE PROCEDURE p(IN x INT)\n"
    "outer_block: BEGIN\n"
    "  DECLARE y INT DEFAULT 0;\n"
    "  IF x > 0 THEN SET y = 1; ELSEIF x < 0 THEN SET y = -1; END IF;\n"
    "  CASE x\n"
    "    WHEN 2 THEN BEGIN SET y = y + 10; INSERT INTO log VALUES (y); END;\n"
    "    ELSE SET y = y + 20;\n"
    "  END CASE;\n"
    "  SET y = CASE WHEN y > 5 THEN y * 2 ELSE y END;\n"
    "  inner_loop: LOOP INSERT INTO log VALUES (y); LEAVE inner_loop; END LOOP inner_loop;\n"
    "END outer_block";

// Clamps its argument to the range 0 to 10: f(5) is 5, f(-1) is 0 and f(50) is 10. Like the
// procedure, it ends without a terminator.
const char* const kFunction =
    "CREATE FUNCTION f(a INT) RETURNS INT DETERMINISTIC\n"
    "BEGIN\n"
    "  DECLARE r INT;\n"
    "  SET r = CASE WHEN a > 0 THEN a ELSE 0 END;\n"
    "  IF r > 10 THEN RETURN 10; END IF;\n"
    "  RETURN r;\n"
    "END";

TEST_F(MysqlScripts, StoredProgramsRunWhole) {
    const std::string table = "CREATE TABLE log (v INT);\n";
    // Leaves five rows in log: 11 and 22 from the procedure, then 5, 0 and 10 from the function.
    // The check sorts them by number into "0,5,10,11,22", so a routine cut short or run twice
    // would show.
    const std::string call = "CALL p(2);\nINSERT INTO log VALUES (f(5)), (f(-1)), (f(50));\n";
    const std::string check = "SELECT GROUP_CONCAT(v ORDER BY v) FROM log";
    // The first three cases create the same table and routines, so each clears them first. IF
    // EXISTS lets the first case start from an empty database.
    const std::string drop =
        "DROP TABLE IF EXISTS log; DROP PROCEDURE IF EXISTS p; "
        "DROP FUNCTION IF EXISTS f;\n";
    // The trigger doubles a, giving 2 for 1, then zeroes b when a is above 5, giving 0 for 7. The
    // event is due a day later, so its check reads the stored definition instead of any effect;
    // the LIKE matches only if the body kept its inner semicolon up to END. The NOT ATOMIC block
    // empties the log that the DELIMITER cases filled. The last case puts semicolons in strings
    // and comments and uses end as a column name, with a plain BEGIN that opens a transaction, not
    // a body.
    run_cases(
        *app_, id_, db_.name(),
        {
            {"without DELIMITER", drop + table + kProcedure + ";\n" + kFunction + ";\n" + call,
             check, R"([["0,5,10,11,22"]])"},
            {"inside DELIMITER //",
             drop + table + "DELIMITER //\n" + kProcedure + "//\n" + kFunction +
                 " //\nDELIMITER ;\n" + call,
             check, R"([["0,5,10,11,22"]])"},
            {"inside delimiter $$",
             drop + table + "delimiter $$\n" + kProcedure + "$$\n" + kFunction +
                 "$$\ndelimiter ;\n" + call,
             check, R"([["0,5,10,11,22"]])"},
            {"a trigger with a body",
             "CREATE TABLE t (a INT, b INT);\n"
             "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW\n"
             "BEGIN\n  SET NEW.b = NEW.a * 2;\n  IF NEW.a > 5 THEN SET NEW.b = 0; END IF;\nEND;\n"
             "INSERT INTO t (a) VALUES (1), (7);",
             "SELECT a, b FROM t ORDER BY a", R"([["1","2"],["7","0"]])"},
            {"an event",
             "CREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP + INTERVAL 1 DAY DO\n"
             "BEGIN\n  DELETE FROM t;\n  INSERT INTO t VALUES (1, 1);\nEND;\nSELECT 1",
             "SELECT EVENT_NAME, EVENT_DEFINITION LIKE '%INSERT INTO t VALUES (1, 1);\nEND' "
             "FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE()",
             R"([["e","1"]])"},
            {"a top-level BEGIN NOT ATOMIC",
             "DELETE FROM log;\nBEGIN NOT ATOMIC\n  DECLARE i INT DEFAULT 0;\n"
             "  WHILE i < 3 DO INSERT INTO log VALUES (i); SET i = i + 1; END WHILE;\nEND;",
             "SELECT GROUP_CONCAT(v ORDER BY v) FROM log", R"([["0,1,2"]])"},
            {"scripts without bodies split as before",
             "DROP TABLE IF EXISTS s;\nCREATE TABLE s (id INT, end VARCHAR(10));\n"
             "BEGIN;\nINSERT INTO s VALUES (1, 'a;b'), (2, 'END;'); -- c;\n"
             "INSERT /* ; */ INTO s VALUES (3, \"x;\");\nCOMMIT;\n"
             "SELECT CASE WHEN id > 1 THEN 'big' ELSE 'small' END FROM s;",
             "SELECT id, end, CASE WHEN id > 1 THEN 'big' ELSE 'small' END FROM s ORDER BY id",
             R"([["1","a;b","small"],["2","END;","big"],["3","x;","big"]])"},
        });
}

TEST_F(MysqlScripts, AFailingStatementSaysWhereTheScriptStopped) {
    // The primary key makes a repeated value fail at a chosen statement, while the rows left in
    // the table show which of the others ran.
    ASSERT_TRUE(query("CREATE TABLE f (a INT PRIMARY KEY)").contains("ok"));
    EXPECT_EQ(error_of(query("INSERT INTO f VALUES (1);\nINSERT INTO f VALUES (2);\n\n"
                             "  /* again */ INSERT INTO f VALUES (1);\nINSERT INTO f VALUES (3)")),
              "Error en la sentencia 3 de 4 (línea 4): Duplicate entry '1' for key 'PRIMARY'\n"
              "Las 2 anteriores se ejecutaron.");
    // The rows inserted before the failure stay, since the script runs without a surrounding
    // transaction, and 3 is missing because nothing after the failure ran.
    EXPECT_EQ(query("SELECT GROUP_CONCAT(a ORDER BY a) FROM f")["ok"]["rows"],
              Json::parse(R"([["1,2"]])"));

    EXPECT_EQ(error_of(query("INSERT INTO f VALUES (4); INSERT INTO nope VALUES (1);\n"
                             "INSERT INTO f VALUES (5); INSERT INTO f VALUES (6)")),
              "Error en la sentencia 2 de 4 (línea 1): Table '" + db_.name() +
                  ".nope' doesn't exist\nLa anterior se ejecutó.");
    // The 4 was stored before the failure; 5 and 6 come after it and are absent.
    EXPECT_EQ(query("SELECT GROUP_CONCAT(a ORDER BY a) FROM f")["ok"]["rows"],
              Json::parse(R"([["1,2,4"]])"));

    // The first statement failing, and a script of one statement.
    EXPECT_EQ(
        error_of(query("INSERT INTO nope VALUES (1); INSERT INTO f VALUES (7)")),
        "Error en la sentencia 1 de 2 (línea 1): Table '" + db_.name() + ".nope' doesn't exist");
    // Neither the leading comment nor the final semicolon counts as a further statement, so the
    // server's message comes back without a position.
    EXPECT_EQ(error_of(query("-- una\nINSERT INTO nope VALUES (1);")),
              "Table '" + db_.name() + ".nope' doesn't exist");
    // The time-out's text stands alone, whichever statement it stopped.
    EXPECT_EQ(error_of(query("DO 1; SELECT SLEEP(5)", 1)), kTimedOut);
}

// Each case split as the mariadb client reads it (with DELIMITER // where the
// client needs one): the routines are taken whole by the server and run.
TEST_F(MysqlScripts, BodiesAreReadByWhereAStatementStarts) {
    // Lists every routine in the database, so the answer grows from case to case: p1,p2 first,
    // then p1,p2,p3. A body cut at an inner semicolon would fail to create its routine.
    const std::string check =
        "SELECT GROUP_CONCAT(ROUTINE_NAME ORDER BY ROUTINE_NAME) FROM information_schema.ROUTINES "
        "WHERE ROUTINE_SCHEMA = DATABASE()";
    // The third case inserts -5 and tr raises it to 0. In the fourth, tr2 follows tr, so -5
    // becomes 0 and then 1. Calling h fails on the missing table, and its handler stores (9,
    // NULL), the only row of periods: p1 updates no row there, and the subquery in the check
    // allows no more than one. The routines q, r and s are only created, not called. The last loop
    // skips 2 through ITERATE and leaves 1,3.
    run_cases(
        *app_, id_, db_.name(),
        {
            {"END and BEGIN as names in a body",
             "CREATE TABLE periods (id INT, end DATETIME);\n"
             "CREATE PROCEDURE p1() BEGIN UPDATE periods SET end = NOW() WHERE id = 1; SELECT 1; "
             "END;\n"
             "CREATE PROCEDURE p2() BEGIN DECLARE begin INT; SET begin = 1; END;\nCALL p1();",
             check, R"([["p1,p2"]])"},
            {"a CASE expression before FOR UPDATE",
             "CREATE TABLE t (a INT);\n"
             "CREATE PROCEDURE p3() BEGIN SELECT a FROM t WHERE CASE WHEN a > 0 THEN 1 END FOR "
             "UPDATE; END;\nCALL p3();",
             check, R"([["p1,p2,p3"]])"},
            {"bodies of one compound statement",
             "CREATE PROCEDURE p4(x INT) IF x > 0 THEN SELECT 1; ELSE SELECT 2; END IF;\n"
             "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; "
             "END IF;\n"
             "CREATE PROCEDURE q() l: LOOP LEAVE l; END LOOP l;\n"
             "CREATE PROCEDURE r() WHILE @a < 3 DO SET @a = @a + 1; END WHILE;\n"
             "CREATE PROCEDURE s() REPEAT SET @a = @a - 1; UNTIL @a < 0 END REPEAT;\n"
             "INSERT INTO t VALUES (-5);",
             "SELECT a FROM t", R"([["0"]])"},
            {"characteristics, handlers and a trigger's order",
             "CREATE FUNCTION f(x INT) RETURNS VARCHAR(10) CHARSET utf8mb4 COMMENT 'if; begin' "
             "LANGUAGE SQL NOT DETERMINISTIC READS SQL DATA SQL SECURITY INVOKER BEGIN RETURN "
             "'a'; END;\n"
             "CREATE FUNCTION g(x INT) RETURNS INT DETERMINISTIC RETURN CASE WHEN x > 0 THEN 1 "
             "ELSE 0 END;\n"
             "CREATE PROCEDURE h() BEGIN DECLARE EXIT HANDLER FOR SQLEXCEPTION, SQLSTATE VALUE "
             "'23000' BEGIN INSERT INTO periods VALUES (9, NULL); END; INSERT INTO nope VALUES "
             "(1); END;\n"
             "CREATE TRIGGER tr2 BEFORE INSERT ON t FOR EACH ROW FOLLOWS tr BEGIN SET NEW.a = "
             "NEW.a + 1; END;\nCALL h();\nDELETE FROM t;\nINSERT INTO t VALUES (-5);",
             "SELECT f(1), g(2), (SELECT id FROM periods), (SELECT a FROM t)",
             R"([["a","1","9","1"]])"},
            {"a FOR loop and labels in a compound statement",
             "CREATE TABLE n (v INT);\n"
             "BEGIN NOT ATOMIC x: FOR i IN 1..3 DO CASE WHEN i = 2 THEN ITERATE x; ELSE INSERT "
             "INTO n VALUES (i); END CASE; END FOR x; END;",
             "SELECT GROUP_CONCAT(v ORDER BY v) FROM n", R"([["1,3"]])"},
        });
}

// What the mariadb client makes of a script (with DELIMITER // where it
// needs one) and what execute_query makes of it: the same routines,
// triggers and rows.
TEST_F(MysqlScripts, TheClientMakesWhatExecuteQueryMakes) {
    struct ClientCase {
        const char* what;
        std::string ours;
        std::string clients;  // empty: the same text
    };
    // The second case depends on the table and trigger that the first one makes. Its text goes
    // unchanged to both sides, apart from the database name that replaces DB.
    const std::vector<ClientCase> cases = {
        {"bodies without DELIMITER",
         "CREATE TABLE t (a INT,\n  delimiter VARCHAR(5));\n"
         "CREATE PROCEDURE p1() BEGIN DECLARE begin INT; SET begin = 1; SELECT a FROM t WHERE "
         "CASE WHEN a > 0 THEN 1 END FOR UPDATE; END;\n"
         "CREATE PROCEDURE p2(x INT) IF x > 0 THEN SELECT 1; ELSE SELECT 2; END IF;\n"
         "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC RETURN CASE WHEN x > 0 THEN 1 ELSE "
         "0 END;\n"
         "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; END "
         "IF;\nINSERT INTO t VALUES (-1, 'x');",
         "CREATE TABLE t (a INT,\n  delimiter VARCHAR(5));\nDELIMITER //\n"
         "CREATE PROCEDURE p1() BEGIN DECLARE begin INT; SET begin = 1; SELECT a FROM t WHERE "
         "CASE WHEN a > 0 THEN 1 END FOR UPDATE; END//\n"
         "CREATE PROCEDURE p2(x INT) IF x > 0 THEN SELECT 1; ELSE SELECT 2; END IF//\n"
         "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC RETURN CASE WHEN x > 0 THEN 1 ELSE "
         "0 END//\n"
         "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; END "
         "IF//\nDELIMITER ;\nINSERT INTO t VALUES (-1, 'x');"},
        {"the client's own commands",
         "-- c\n  DELIMITER $$\nCREATE PROCEDURE p3() BEGIN INSERT INTO t VALUES (3, 'z'); "
         "END$$\ndelimiter ;\nuse DB\nCALL p3();\nINSERT INTO t (delimiter) VALUES\n('w');",
         ""},
    };
    // The client works in a database of its own, so both sides can create objects with the same
    // names and be compared afterwards. The suffix lengthens a name that already holds the test's
    // name, and the server allows 64 characters.
    mysql_test::ScratchDatabase client_db{db_.name() + "_client"};
    const TempDir files;
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the real database name in place of DB: at + 4 skips "use " and 2 is the length of
        // DB. The search resumes at the same position, which ends because the inserted name starts
        // with tsq_ and so cannot match again. The text is taken by value, leaving the case itself
        // unchanged.
        const auto in = [&](std::string text, const std::string& database) {
            for (std::size_t at = text.find("use DB"); at != std::string::npos;
                 at = text.find("use DB", at))
                text.replace(at + 4, 2, database);
            return text;
        };
        ASSERT_TRUE(query(in(c.ours, db_.name())).contains("ok"));
        const std::string path = files / "script.sql";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the client reads it.
        std::ofstream(path) << in(c.clients.empty() ? c.ours : c.clients, client_db.name());
        // The password reaches the client through its environment, not its
        // command line.
        ::setenv("MYSQL_PWD", server_.password.c_str(), 1);
        // TCP is forced because the client would otherwise use a Unix socket for localhost and
        // ignore the port. Errors still reach the test's output, since only standard output is
        // discarded.
        const std::string command = "mariadb --protocol=tcp -h " + server_.host + " -P " +
                                    std::to_string(server_.port) + " -u " + server_.user + " " +
                                    client_db.name() + " < " + path + " > /dev/null";
        const int ran = std::system(command.c_str());
        ::unsetenv("MYSQL_PWD");
        // Asserted after the password has left the environment, because a failing ASSERT returns
        // from the test at once. The printed command does not contain the password.
        ASSERT_EQ(ran, 0) << command;
    }
    // Collects three results from a database: routine names with their bodies, trigger names with
    // their bodies, and the rows of t. Comparing the stored bodies catches one that was cut or
    // altered even if it still runs.
    const auto made_in = [](const std::string& database) {
        return std::vector<std::vector<std::optional<std::string>>>{
            mysql_test::first_column(
                "SELECT GROUP_CONCAT(ROUTINE_NAME, ':', ROUTINE_DEFINITION ORDER BY ROUTINE_NAME "
                "SEPARATOR '|') FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
                database + "'"),
            mysql_test::first_column(
                "SELECT GROUP_CONCAT(TRIGGER_NAME, ':', ACTION_STATEMENT) FROM "
                "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                database + "'"),
            mysql_test::first_column("SELECT GROUP_CONCAT(CONCAT_WS(',', a, delimiter) ORDER BY "
                                     "a, delimiter SEPARATOR '|') FROM `" +
                                     database + "`.t"),
        };
    };
    const auto ours = made_in(db_.name());
    EXPECT_EQ(ours, made_in(client_db.name()));
    // Guards against both sides being wrong in the same way. The trigger turns -1 into 0, giving
    // "0,x"; p3 adds "3,z"; the last insert leaves a NULL, which CONCAT_WS skips, giving "w". NULL
    // sorts first, so that row leads.
    EXPECT_EQ(ours[2], std::vector<std::optional<std::string>>{"w|0,x|3,z"});
}

TEST_F(MysqlScripts, TheClientsCommandsWhereTheClientTakesThem) {
    // In the table definition, delimiter begins a line but stands inside a statement already under
    // way, so it is a column name and not a command. In the last case the first use has no
    // semicolon and ends with its line; the second ends at its semicolon, and the INSERT on the
    // same line still runs. The rows add up over the cases to four.
    run_cases(*app_, id_, db_.name(),
              {
                  {"a column named delimiter",
                   "CREATE TABLE t4 (\n  id INT,\n  delimiter VARCHAR(5)\n);\n"
                   "INSERT INTO t4 VALUES (1, 'x');",
                   "SELECT delimiter FROM t4", R"([["x"]])"},
                  {"DELIMITER after lines of comments",
                   "-- c\n/* d */\n  DELIMITER //\nCREATE PROCEDURE p() BEGIN INSERT INTO t4 "
                   "VALUES (2, 'y'); END//\nDELIMITER ;\nCALL p();",
                   "SELECT GROUP_CONCAT(delimiter ORDER BY id) FROM t4", R"([["x,y"]])"},
                  {"use to the end of its line or its semicolon",
                   "use " + db_.name() + "\nINSERT INTO t4 VALUES (3, 'z');\nuse " + db_.name() +
                       "; INSERT INTO t4 VALUES (4, 'w');",
                   "SELECT GROUP_CONCAT(delimiter ORDER BY id) FROM t4", R"([["x,y,z,w"]])"},
              });
    // The client would lose what follows: nothing runs.
    EXPECT_EQ(error_of(query("INSERT INTO t4 VALUES (5, 'v');\nDELETE FROM t4; delimiter //\n"
                             "SELECT 1//")),
              "La línea 2 tiene DELIMITER detrás de una sentencia; el cliente mariadb pierde así "
              "las sentencias que siguen. Escribe DELIMITER al principio de su propia línea.");
    // Still the four rows from the cases above: neither the INSERT nor the DELETE that stand
    // before the misplaced DELIMITER ran, so the script is refused before its first statement.
    EXPECT_EQ(query("SELECT COUNT(*) FROM t4")["ok"]["rows"], Json::parse(R"([["4"]])"));
}

// A selection of the editor counts its lines from the line it begins on.
TEST_F(MysqlScripts, FailureLinesCountFromTheFirstLineGiven) {
    Json args = {{"connectionId", id_},
                 {"database", db_.name()},
                 {"sql", "DO 1;\n\nINSERT INTO nope VALUES (1)"},
                 {"firstLine", 40}};
    EXPECT_EQ(error_of(app_->call("execute_query", args)),
              "Error en la sentencia 2 de 2 (línea 42): Table '" + db_.name() +
                  ".nope' doesn't exist\nLa anterior se ejecutó.");
}

// ---------------------------------------------------------------------------
// PostgreSQL

class PostgresScripts : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        // Created here and not in a member initializer, because its settings come from server_,
        // which is known to have a host only after the check above.
        db_.emplace(pg_test::config(server_, "disable"));
        app_.emplace(home_env(home_));
        open_connection(*app_, postgres_form(server_, "PG", server_.tls_port, db_->name()), id_);
    }

    Json query(const std::string& sql) { return execute_query(*app_, id_, sql, 60, db_->name()); }

    // count(*) arrives as a string, so callers compare with "2", not 2. An answer without rows
    // gives "?", which matches no expected count and fails the comparison instead of indexing into
    // nothing.
    std::string count(const std::string& table) {
        Json rows = query("SELECT count(*) FROM " + table)["ok"]["rows"];
        return rows.is_array() && !rows.empty() ? rows[0][0].get<std::string>() : "?";
    }

    pg_test::Server server_;
    // Declared before app_ so that it is destroyed after it. PostgreSQL refuses a plain DROP
    // DATABASE while other sessions are connected to that database.
    std::optional<pg_test::ScratchDatabase> db_;
    TempDir home_;
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(PostgresScripts, BeginAtomicBodiesRunWhole) {
    // add_two inserts 1 and 2, the latter from a CASE whose END must not close the body. clear_n
    // replaces them with 9, and the last case adds 10, giving "9,10". There, BEGIN followed by a
    // semicolon opens a transaction, and the semicolons inside $$ belong to the function.
    run_cases(*app_, id_, db_->name(),
              {
                  {"a BEGIN ATOMIC function",
                   "CREATE TABLE n (v int);\n"
                   "CREATE FUNCTION add_two() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n"
                   "  INSERT INTO n VALUES (1);\n  INSERT INTO n VALUES (CASE WHEN true THEN 2 "
                   "END);\n  SELECT count(*)::int FROM n;\nEND;\nSELECT add_two();",
                   "SELECT string_agg(v::text, ',' ORDER BY v) FROM n", R"([["1,2"]])"},
                  {"a BEGIN ATOMIC procedure",
                   "CREATE OR REPLACE PROCEDURE clear_n() LANGUAGE sql BEGIN ATOMIC DELETE FROM n; "
                   "INSERT INTO n VALUES (9); END; CALL clear_n();",
                   "SELECT string_agg(v::text, ',' ORDER BY v) FROM n", R"([["9"]])"},
                  {"scripts without bodies split as before",
                   "BEGIN; INSERT INTO n VALUES (10); COMMIT; DROP TABLE IF EXISTS nope; "
                   "SELECT CASE WHEN v > 5 THEN 'a;' END FROM n; -- ;\n"
                   "CREATE FUNCTION g() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql;",
                   "SELECT string_agg(v::text, ',' ORDER BY v), g() FROM n", R"([["9,10","1"]])"},
              });
}

TEST_F(PostgresScripts, AFailingStatementSaysWhereTheScriptStoppedInTheUsersWords) {
    // The table name matters to the expected text: PostgreSQL names the key's constraint f_pkey
    // after it.
    ASSERT_TRUE(query("CREATE TABLE f (a int PRIMARY KEY)").contains("ok"));
    // Reworded by the engine's translator first.
    EXPECT_EQ(error_of(query("INSERT INTO f VALUES (1);\nINSERT INTO f VALUES (2);\n"
                             "INSERT INTO f VALUES (1);\nINSERT INTO f VALUES (3)")),
              "Error en la sentencia 3 de 4 (línea 3): Valor duplicado (violación de "
              "unicidad).\nDetalle: ERROR: duplicate key value violates unique constraint "
              "\"f_pkey\"\nKey (a)=(1) already exists.\nLas 2 anteriores se ejecutaron.");
    // The first two rows remain and the fourth statement did not run.
    EXPECT_EQ(count("f"), "2");
}

TEST_F(PostgresScripts, SemicolonsInsideParenthesesEndNoStatement) {
    // The rule's two actions are separated by a semicolon inside parentheses. The single insert
    // into rt adds one row to ra and one to rb, so the sum of 2 shows that both actions were kept.
    run_cases(*app_, id_, db_->name(),
              {
                  {"a rule of two statements",
                   "CREATE TABLE rt (a int); CREATE TABLE ra (a int); CREATE TABLE rb (a int);\n"
                   "CREATE RULE r AS ON INSERT TO rt DO ALSO (INSERT INTO ra VALUES (1); INSERT "
                   "INTO rb VALUES (2));\nINSERT INTO rt VALUES (0);",
                   "SELECT (SELECT count(*) FROM ra) + (SELECT count(*) FROM rb)", R"([["2"]])"},
              });
    Json args = {{"connectionId", id_},
                 {"database", db_->name()},
                 {"sql", "SELECT 1;\nSELECT 1)"},
                 {"firstLine", 7}};
    // Only the position is compared; the wording of the syntax error after it is left open.
    EXPECT_THAT(error_of(app_->call("execute_query", args)),
                ::testing::StartsWith("Error en la sentencia 2 de 2 (línea 8): "));
}

// A copy to the client is stopped as soon as it starts; whichever way it
// ended, the message and what is left on the server agree, nothing after it
// runs, and the connection goes on.
TEST_F(PostgresScripts, ACopyToTheClientSaysWhetherItsChangeWasApplied) {
    constexpr const char* kCancelled =
        "COPY TO STDOUT no está disponible aquí; no se aplicó ningún cambio";
    constexpr const char* kCompleted =
        "COPY TO STDOUT se ejecutó en el servidor, pero su salida no se muestra aquí";
    struct Case {
        const char* table;
        int rows;
    };
    // Either outcome is accepted for both sizes, since the stop races with the server finishing
    // the copy. The small table gives the server a good chance to finish first, the large one
    // gives the stop its chance.
    for (const Case& c : {Case{"ten", 10}, Case{"million", 1000000}}) {
        SCOPED_TRACE(c.table);
        const std::string table = c.table;
        ASSERT_TRUE(query("CREATE TABLE " + table + " AS SELECT generate_series(1, " +
                          std::to_string(c.rows) + ") AS a; CREATE TABLE after_" + table +
                          " (a int)")
                        .contains("ok"));
        // The copied query deletes the rows it returns, so the table itself tells afterwards
        // whether the change was applied. The INSERT after it would leave a trace if the script
        // went on.
        const std::string error =
            error_of(query("COPY (DELETE FROM " + table +
                           " RETURNING a) TO STDOUT;\nINSERT INTO after_" + table + " VALUES (1)"));
        EXPECT_THAT(error,
                    AnyOf(std::string("Error en la sentencia 1 de 2 (línea 1): ") + kCancelled,
                          std::string("Error en la sentencia 1 de 2 (línea 1): ") + kCompleted));
        // The message decides what the table must hold: every row if it says cancelled, none if it
        // says the copy ran. A message that disagrees with the server fails here.
        const bool cancelled = error.find(kCancelled) != std::string::npos;
        EXPECT_EQ(count(table), cancelled ? std::to_string(c.rows) : "0");
        // Holds for both outcomes: even a copy that completed on the server counts as a failed
        // statement and stops the script.
        EXPECT_EQ(count("after_" + table), "0");
    }
    // On a large table the stop comes first; alone, the text is unwrapped.
    EXPECT_EQ(error_of(query("COPY (DELETE FROM million RETURNING a) TO STDOUT")), kCancelled);
    // This also relies on the loop's copy of the same table having been stopped; had it completed,
    // the table would already be empty.
    EXPECT_EQ(count("million"), "1000000");
}

// ---------------------------------------------------------------------------
// SQLite

class SqliteScripts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = home_ / "shop.db";
        // The file and its table t1 exist before the process opens a connection to it. The tests
        // below build on t1.
        sqlite_test::make_database(path, "CREATE TABLE t1 (a INT);");
        app_.emplace(home_env(home_));
        open_connection(*app_, sqlite_form(path), id_);
    }

    // Holds the database file as well as the process's home, so it is declared before app_ and
    // outlives it.
    TempDir home_;
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(SqliteScripts, TriggersRunWholeAndFailuresSayWhere) {
    // The first trigger is created but never fired, so its check reads sqlite_master. The second
    // fires on the insert of 2: it stores (2, 'one;') in audit, then adds 100 because 2 > 1,
    // giving 102. The END of that CASE is followed by WHERE and must not be taken for the end of
    // the trigger. The third case adds 3 to the 2 already in t1.
    run_cases(
        *app_, id_, "",
        {
            {"the trigger of the report", "CREATE TRIGGER t1r1 UPDATE ON t1 BEGIN SELECT 1; END;",
             "SELECT name FROM sqlite_master WHERE type = 'trigger'", R"([["t1r1"]])"},
            {"a trigger with two statements, fired",
             "CREATE TABLE audit (n INT, note TEXT);\n"
             "CREATE TEMP TRIGGER t1r2 AFTER INSERT ON t1 BEGIN\n"
             "  INSERT INTO audit VALUES (new.a, 'one;');\n"
             "  UPDATE audit SET n = n + CASE WHEN new.a > 1 THEN 100 END WHERE note = "
             "'one;';\n"
             "END;\nINSERT INTO t1 VALUES (2);",
             "SELECT n, note FROM audit", R"([["102","one;"]])"},
            {"scripts without bodies split as before",
             "BEGIN; INSERT INTO t1 VALUES (3); COMMIT; DROP TABLE IF EXISTS nope; "
             "SELECT CASE WHEN a > 1 THEN 'x;' END FROM t1;",
             "SELECT group_concat(a) FROM (SELECT a FROM t1 ORDER BY a)", R"([["2,3"]])"},
        });
    // The missing table stops the script at its second statement, after 5 was stored and before 6.
    EXPECT_EQ(error_of(execute_query(*app_, id_,
                                     "INSERT INTO t1 VALUES (5);\nINSERT INTO nope VALUES (1);\n"
                                     "INSERT INTO t1 VALUES (6)")),
              "Error en la sentencia 2 de 3 (línea 2): no such table: nope\n"
              "La anterior se ejecutó.");
    // 2 and 3 come from the cases above and 5 from the statement before the failure.
    EXPECT_EQ(
        execute_query(*app_, id_,
                      "SELECT group_concat(a) FROM (SELECT a FROM t1 ORDER BY a)")["ok"]["rows"],
        Json::parse(R"([["2,3,5"]])"));
}

TEST_F(SqliteScripts, BracketedNamesHoldWhatLiesBetween) {
    // Read as plain SQL, the quote in [it's] would open a string, the dashes in [c--d] a comment,
    // and the semicolon in [a;b] would end the statement. The trigger exists only from the second
    // insert on: that row has 1 in [it's], so one row of zeros is added, and the sorted values are
    // 0,2,3.
    run_cases(*app_, id_, "",
              {
                  {"names holding quotes, dashes and semicolons",
                   "CREATE TABLE [a;b] ([it's] INT, [c--d] INT); INSERT INTO [a;b] VALUES (1, 2); "
                   "CREATE TRIGGER tb AFTER INSERT ON [a;b] BEGIN INSERT INTO [a;b] SELECT 0, 0 "
                   "WHERE new.[it's] = 1; END; INSERT INTO [a;b] VALUES (1, 3);",
                   "SELECT group_concat([c--d]) FROM (SELECT [c--d] FROM [a;b] ORDER BY 1)",
                   R"([["0,2,3"]])"},
              });
    Json args = {
        {"connectionId", id_}, {"sql", "SELECT 1 AS [x;y];\nSELECT nope"}, {"firstLine", 3}};
    EXPECT_EQ(error_of(app_->call("execute_query", args)),
              "Error en la sentencia 2 de 2 (línea 4): no such column: nope\nLa anterior se "
              "ejecutó.");
}

}  // namespace
