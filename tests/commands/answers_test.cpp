// What execute_query answers, through tessarond-invoke on every engine: the
// rows a statement returned as its server sent them, whatever its first word,
// with the columns of the result's own description; and a transaction that a
// script left open, rolled back when the run ends and said so, while another
// client sees that nothing of it was kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/connections.h"
#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "sql/query_result.h"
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

// Sends SQL scripts to a separate tessarond-invoke process and compares its JSON answers with
// tables of expected results, for MariaDB, PostgreSQL and SQLite. Each fixture starts the process,
// opens a connection and creates a table t with the rows (1, 10) and (2, 20). The cases of a table
// run in order on that connection, so a case sees the rows that earlier ones left. For
// transactions, a second connection made by the test process counts the rows that were really
// kept. The environment below is registered while globals are initialized, before the tests run.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

const std::string kNotice(sql::kOpenTransactionNotice);
// The 1s in the text is the timeout of 1 that the time-out cases pass, so the two must change
// together.
const std::string kTimedOut =
    "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el timeout en "
    "Ajustes.";

// A script and what its answer holds.
struct RowsCase {
    const char* what;
    std::string script;
    // Parsed before comparing, so spacing does not matter but the order of the columns does.
    const char* columns;  // JSON
    // Cells are expected as text, even for numbers, and SQL NULL as JSON null: [["1","10"]] is one
    // row of two integers.
    const char* rows;     // JSON
    // True when any statement of the script returned rows, so INSERT ... RETURNING and CALL count
    // as well.
    bool is_select = true;
    // Stays 0 when the script returned rows, even if an UPDATE in it changed some; only scripts
    // without any rows report the sum of their counts.
    std::uint64_t affected = 0;
};

// Order matters, since the cases share one connection and one table.
void expect_answers(InvokeProcess& app, const std::string& id, const std::string& database,
                    const std::vector<RowsCase>& cases) {
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.what);
        Json ran = execute_query(app, id, c.script, 30, database);
        // A failure here leaves the helper and skips the remaining cases, which may depend on what
        // this one should have written.
        ASSERT_TRUE(ran.contains("ok")) << ran.dump();
        const Json& answer = ran["ok"];
        EXPECT_EQ(answer["columns"], Json::parse(c.columns));
        EXPECT_EQ(answer["rows"], Json::parse(c.rows));
        EXPECT_EQ(answer["is_select"], c.is_select);
        EXPECT_EQ(answer["rows_affected"], c.affected);
        // None of these scripts leaves a transaction open, so a notice would be wrong in any of
        // them.
        EXPECT_FALSE(answer.contains("notice"));
    }
}

// A script run with a transaction in it, what it answers (the notice of a
// success, or the whole text of a failure) and whether the row the script
// wrote inside the transaction is there afterwards for another client.
struct TransactionCase {
    const char* what;
    std::string script;
    std::optional<std::string> notice;  // on success; nothing: no notice
    // When this is set, the case expects a failure and notice is not looked at.
    std::optional<std::string> error;   // the failure's text
    // Each case uses an id of its own, so a row left by one cannot satisfy another. Cases that
    // only read name an id nobody inserts, which must count 0.
    int row;                            // the id the script inserted
    bool kept = false;
    // In seconds; without a value the script gets 30.
    std::optional<std::uint64_t> timeout = std::nullopt;
};

// `seen` answers how many rows of `t` another client sees with the id.
void expect_transactions(InvokeProcess& app, const std::string& id, const std::string& database,
                         const std::vector<TransactionCase>& cases,
                         const std::function<int(int)>& seen) {
    for (const TransactionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Json ran = execute_query(app, id, c.script, c.timeout.value_or(30), database);
        if (c.error) {
            // The whole text is compared, including the statement number, the line and the
            // sentence about the rollback.
            EXPECT_EQ(error_of(ran), *c.error);
        } else {
            ASSERT_TRUE(ran.contains("ok")) << ran.dump();
            if (c.notice) {
                // A missing notice reads as an empty string here, so it shows up as a plain
                // mismatch instead of an exception.
                EXPECT_EQ(ran["ok"].value("notice", ""), *c.notice);
            } else {
                EXPECT_FALSE(ran["ok"].contains("notice")) << ran.dump();
            }
        }
        // Checked after successes and failures alike. A count of -1, meaning that the other client
        // could not read the table, matches neither expected value.
        EXPECT_EQ(seen(c.row), c.kept ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// MariaDB

class MysqlAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        // A fatal failure in SetUp makes gtest skip the test body, so nothing runs against a
        // missing server.
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        app_.emplace(home_env(home_));
        open_connection(*app_, mysql_form(server_, "MariaDB"), id_);
        // InnoDB is named because the tests need a table whose inserts can be rolled back.
        ASSERT_TRUE(query("CREATE TABLE t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB;"
                          "INSERT INTO t VALUES (1, 10), (2, 20);")
                        .contains("ok"));
    }

    // Without a timeout the call passes none on, which leaves the choice to execute_query.
    Json query(const std::string& sql, std::optional<std::uint64_t> timeout = std::nullopt) {
        return execute_query(*app_, id_, sql, timeout, db_.name());
    }

    // The table name carries its database, as this query does not go through the app's connection.
    // An empty or NULL answer gives -1, so that it is not mistaken for a count of 0.
    int seen(int row) {
        const auto cells = mysql_test::first_column("SELECT COUNT(*) FROM `" + db_.name() +
                                                    "`.t WHERE id = " + std::to_string(row));
        return cells.empty() || !cells[0] ? -1 : std::stoi(*cells[0]);
    }

    mysql_test::ServerSettings server_;
    // One database a test: ctest runs the tests of this suite side by side.
    mysql_test::ScratchDatabase db_{
        std::string("tsq_answers_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    TempDir home_;
    // Filled in SetUp, once the server is known. Being declared after db_ and home_, it is
    // destroyed before the database and the directory that it uses.
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(MysqlAnswers, RowsAreWhatTheServerReturned) {
    // The body holds semicolons, yet the whole text has to reach the server as one statement. Its
    // two result sets have different columns, so the answer shows which one was kept.
    ASSERT_TRUE(query("CREATE PROCEDURE two_sets() BEGIN SELECT 'first' AS f; "
                      "SELECT id, v FROM t ORDER BY id; END")
                    .contains("ok"));
    // Row 3 is inserted by the second case, appears in the later CALL and is deleted by the last
    // one. That last case expects 2: one row updated plus one deleted.
    expect_answers(
        *app_, id_, db_.name(),
        {
            {"a CALL answers its last result set", "CALL two_sets()", R"(["id","v"])",
             R"([["1","10"],["2","20"]])"},
            {"INSERT RETURNING", "INSERT INTO t VALUES (3, 30) RETURNING id, v * 2 AS twice",
             R"(["id","twice"])", R"([["3","60"]])"},
            {"EXECUTE IMMEDIATE", "EXECUTE IMMEDIATE 'SELECT 3 AS three'", R"(["three"])",
             R"([["3"]])"},
            {"a top-level compound statement",
             "BEGIN NOT ATOMIC\n  DECLARE v INT DEFAULT 7;\n  SELECT v * 6 AS answer;\nEND",
             R"(["answer"])", R"([["42"]])"},
            {"a union of queries in parentheses", "(SELECT 1 AS a) UNION (SELECT 2)", R"(["a"])",
             R"([["1"],["2"]])"},
            {"a query without rows names its columns", "SELECT id, v FROM t WHERE id > 100",
             R"(["id","v"])", "[]"},
            {"the CALL is the last statement that returned rows",
             "SELECT 1 AS x; CALL two_sets(); UPDATE t SET v = v + 1 WHERE id = 1", R"(["id","v"])",
             R"([["1","10"],["2","20"],["3","30"]])"},
            {"statements without rows still add their counts",
             "UPDATE t SET v = 0 WHERE id = 1; DELETE FROM t WHERE id = 3", "[]", "[]", false, 2},
        });
}

// Row 16 is written with no BEGIN and no COMMIT and must be kept. It comes after the case that
// turned autocommit off and the one that failed half-way, so it shows that neither state lasts
// into the next run.
TEST_F(MysqlAnswers, AnOpenTransactionIsRolledBackAndSaid) {
    // In the failing case BEGIN is statement 1, the good INSERT 2, the bad one 3 and COMMIT 4.
    // Hence the text says 3 of 4 and speaks of the 2 before it. SLEEP(5) outlasts the limit of 1
    // second, so the time-out strikes with row 17 already inserted.
    expect_transactions(
        *app_, id_, db_.name(),
        {
            {"BEGIN without COMMIT", "BEGIN; INSERT INTO t VALUES (10, 1)", kNotice, {}, 10},
            {"autocommit turned off",
             "SET autocommit=0; INSERT INTO t VALUES (11, 1)",
             kNotice,
             {},
             11},
            // The server does not tell a transaction that only read.
            {"a transaction that only read", "BEGIN; SELECT COUNT(*) FROM t", kNotice, {}, 12},
            {"a transaction the script commits",
             "BEGIN; INSERT INTO t VALUES (13, 1); COMMIT",
             std::nullopt,
             {},
             13,
             true},
            {"a transaction the script rolls back",
             "BEGIN; INSERT INTO t VALUES (14, 1); ROLLBACK",
             std::nullopt,
             {},
             14},
            {"a failure inside the transaction",
             "BEGIN; INSERT INTO t VALUES (15, 1); INSERT INTO nosuch VALUES (2); COMMIT",
             std::nullopt,
             "Error en la sentencia 3 de 4 (línea 1): Table '" + db_.name() +
                 ".nosuch' doesn't exist\nLas 2 anteriores se ejecutaron, pero la transacción "
                 "abierta se deshizo.",
             15},
            {"the next statement on the connection commits",
             "INSERT INTO t VALUES (16, 1)",
             std::nullopt,
             {},
             16,
             true},
            // ROLLBACK does not end one: the server ends it with the session.
            {"an XA transaction is left to the server",
             "XA START 'x'; INSERT INTO t VALUES (18, 1); XA END 'x'",
             std::nullopt,
             {},
             18},
            {"a time-out inside the transaction",
             "BEGIN; INSERT INTO t VALUES (17, 1); SELECT SLEEP(5)", std::nullopt,
             kTimedOut + "\nLa transacción abierta se deshizo.", 17, false, 1},
        },
        [this](int row) { return seen(row); });
}

// ---------------------------------------------------------------------------
// PostgreSQL

class PostgresAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        // These settings serve the connections that this process makes itself; the app gets its
        // own through the form below.
        config_ = pg_test::config(server_, "disable");
        // The scratch database needs config_, which is why it is an optional filled here and not a
        // plain member.
        db_.emplace(config_);
        app_.emplace(home_env(home_));
        open_connection(*app_, postgres_form(server_, "PG", server_.tls_port, db_->name()), id_);
        // Sent through the app, so this also proves that its connection works before a test relies
        // on it.
        ASSERT_TRUE(query("CREATE TABLE t (id int PRIMARY KEY, v int);"
                          "INSERT INTO t VALUES (1, 10), (2, 20);")
                        .contains("ok"));
    }

    Json query(const std::string& sql) { return execute_query(*app_, id_, sql, 60, db_->name()); }

    // Through a connection of this process, not of the program's pool.
    int seen(int row) {
        Json counted = pg_test::run(config_, db_->name(),
                                    "SELECT count(*) FROM t WHERE id = " + std::to_string(row));
        // The count arrives as text and is converted. A null reply becomes -1, which fails the
        // case whether or not the row was to be kept.
        return counted.is_null() ? -1 : std::stoi(counted["rows"][0][0].get<std::string>());
    }

    pg_test::Server server_;
    postgres::PgConfig config_;
    // app_ is declared later and therefore destroyed first. PostgreSQL refuses a plain DROP
    // DATABASE while other sessions are connected to it.
    std::optional<pg_test::ScratchDatabase> db_;
    TempDir home_;
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(PostgresAnswers, RowsAreWhatTheServerReturned) {
    // Dollar quotes keep the semicolons of the body inside one statement. The INOUT parameter
    // makes a CALL return a row: 21 goes in and 42 comes out.
    ASSERT_TRUE(query("CREATE PROCEDURE twice(INOUT n int) LANGUAGE plpgsql AS "
                      "$$ BEGIN n := n * 2; END $$")
                    .contains("ok"));
    // Each case builds on the one before: row 3 goes from 30 to 31, row 4 is inserted and then
    // deleted. The UPDATE after the second CALL touches every row, yet the affected count stays 0
    // because the script returned rows. The last case adds one update and one delete to 2.
    expect_answers(
        *app_, id_, db_->name(),
        {
            {"INSERT RETURNING", "INSERT INTO t VALUES (3, 30), (4, 40) RETURNING id, v",
             R"(["id","v"])", R"([["3","30"],["4","40"]])"},
            {"UPDATE RETURNING", "UPDATE t SET v = v + 1 WHERE id = 3 RETURNING v", R"(["v"])",
             R"([["31"]])"},
            {"DELETE RETURNING", "DELETE FROM t WHERE id = 4 RETURNING id", R"(["id"])",
             R"([["4"]])"},
            {"a CALL with an INOUT parameter", "CALL twice(21)", R"(["n"])", R"([["42"]])"},
            {"a union of queries in parentheses", "(SELECT 1 AS a) UNION (SELECT 2) ORDER BY 1",
             R"(["a"])", R"([["1"],["2"]])"},
            {"a query without rows names its columns", "SELECT id, v FROM t WHERE id > 100",
             R"(["id","v"])", "[]"},
            {"the CALL is the last statement that returned rows",
             "SELECT 1 AS x; CALL twice(5); UPDATE t SET v = v", R"(["n"])", R"([["10"]])"},
            {"statements without rows still add their counts",
             "UPDATE t SET v = 0 WHERE id = 1; DELETE FROM t WHERE id = 3", "[]", "[]", false, 2},
        });
}

// A transaction that only read gives no notice here, unlike on MariaDB, although the script leaves
// it open in the same way.
TEST_F(PostgresAnswers, AnOpenTransactionIsRolledBackAndSaid) {
    // After an error PostgreSQL refuses further statements until the transaction is ended. Row 14,
    // written right after the failing case, can thus be kept only if the rollback really took
    // place on that connection.
    expect_transactions(
        *app_, id_, db_->name(),
        {
            {"BEGIN without COMMIT", "BEGIN; INSERT INTO t VALUES (10, 1)", kNotice, {}, 10},
            {"a transaction that only read", "BEGIN; SELECT count(*) FROM t", std::nullopt, {}, 11},
            {"a transaction the script commits",
             "BEGIN; INSERT INTO t VALUES (12, 1); COMMIT",
             std::nullopt,
             {},
             12,
             true},
            {"a failure inside the transaction",
             "BEGIN; INSERT INTO t VALUES (13, 1); INSERT INTO nosuch VALUES (2); COMMIT",
             std::nullopt,
             "Error en la sentencia 3 de 4 (línea 1): Tabla o vista no encontrada.\nDetalle: "
             "ERROR: relation \"nosuch\" does not exist\nLas 2 anteriores se ejecutaron, pero la "
             "transacción abierta se deshizo.",
             13},
            {"the next statement on the connection commits",
             "INSERT INTO t VALUES (14, 1)",
             std::nullopt,
             {},
             14,
             true},
            {"a time-out inside the transaction",
             "BEGIN; INSERT INTO t VALUES (15, 1); SELECT pg_sleep(5)", std::nullopt,
             kTimedOut + "\nLa transacción abierta se deshizo.", 15, false, 1},
        },
        [this](int row) { return seen(row); });
}

// A copy to the client inside the transaction ran for nothing, however it
// ended: the transaction that held it was rolled back.
TEST_F(PostgresAnswers, ACopyInsideTheTransactionSaysItWasUndone) {
    // The 2 are BEGIN and the INSERT, which both ran before the COPY as statement 3.
    const std::string undone =
        "\nLas 2 anteriores se ejecutaron, pero la transacción abierta se deshizo.";
    const std::string error =
        error_of(query("BEGIN; INSERT INTO t VALUES (20, 1); COPY (SELECT id FROM t) TO STDOUT"));
    // Two wordings are accepted for the COPY itself, but both must end with the sentence about the
    // rollback.
    EXPECT_THAT(error, AnyOf("Error en la sentencia 3 de 3 (línea 1): COPY TO STDOUT se ejecutó "
                             "en el servidor, pero la transacción abierta se deshizo" +
                                 undone,
                             "Error en la sentencia 3 de 3 (línea 1): COPY TO STDOUT no está "
                             "disponible aquí; no se aplicó ningún cambio" +
                                 undone));
    // The INSERT did run, so a count of 0 shows that its transaction was undone and not merely
    // reported so.
    EXPECT_EQ(seen(20), 0);
}

// ---------------------------------------------------------------------------
// SQLite

class SqliteAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = home_ / "shop.db";
        // The file is created by the test process before the app opens it.
        sqlite_test::make_database(path_,
                                   "CREATE TABLE t (id INTEGER PRIMARY KEY, v INT);"
                                   "INSERT INTO t VALUES (1, 10), (2, 20);");
        app_.emplace(home_env(home_));
        open_connection(*app_, sqlite_form(path_), id_);
    }

    // No database name is passed: the connection already stands for one file.
    Json query(const std::string& sql) { return execute_query(*app_, id_, sql, 30); }

    // Through a connection of this process; a file another connection keeps
    // locked answers -1.
    int other(const std::string& sql) {
        sqlite3* db = nullptr;
        // Without the CREATE flag a missing file is an error; with it, SQLite would make a new
        // empty database and hide the problem.
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // Stays -1 when the statement cannot be prepared, for example for a missing table, or when
        // the step ends in an error such as a lock. No busy timeout is set, so a lock is reported
        // at once.
        int count = -1;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(stmt);
            // One step is enough, because the queries passed here are counts with a single row.
            if (rc == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
            // A statement without rows, such as an INSERT, ends directly with DONE. Its 0 means
            // that it succeeded, not that it changed nothing.
            if (rc == SQLITE_DONE) count = 0;
        }
        // Must come before the close, since sqlite3_close refuses a connection that still has
        // statements. Finalizing a null pointer does nothing, so the failed prepare needs no case
        // of its own.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return count;
    }

    int seen(int row) { return other("SELECT COUNT(*) FROM t WHERE id = " + std::to_string(row)); }

    TempDir home_;
    std::string path_;
    // Declared after home_, so it is destroyed before the directory that holds the database file.
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(SqliteAnswers, RowsAreWhatTheEngineReturned) {
    const std::string dump =
        "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE TABLE d (x);\n"
        "INSERT INTO d VALUES (1);\nINSERT INTO d VALUES (2);\nINSERT INTO d VALUES (3);\n"
        "COMMIT;\n";
    // The dump has to stay first, because the table_info case describes the table d that it
    // creates. Column x has no declared type, which is an empty string, and no default, which is
    // null.
    expect_answers(
        *app_, id_, "",
        {
            {"a dump that begins with a PRAGMA setting sums its rows", dump, "[]", "[]", false, 3},
            {"INSERT RETURNING", "INSERT INTO t VALUES (3, 30) RETURNING id, v", R"(["id","v"])",
             R"([["3","30"]])"},
            {"a query without rows names its columns", "SELECT id, v FROM t WHERE id > 100",
             R"(["id","v"])", "[]"},
            {"a PRAGMA that answers rows", "PRAGMA table_info(d)",
             R"(["cid","name","type","notnull","dflt_value","pk"])",
             R"([["0","x","","0",null,"0"]])"},
        });
    // Read through another connection, so the dump's own COMMIT must have taken effect.
    EXPECT_EQ(other("SELECT COUNT(*) FROM d"), 3);
}

// A transaction that only read gives no notice, as on PostgreSQL.
TEST_F(SqliteAnswers, AnOpenTransactionIsRolledBackAndSaid) {
    // The failing script has 5 statements, as the semicolon after COMMIT does not begin a sixth;
    // the fourth fails, so 3 ran before it. The recursive query in the last case has no end of its
    // own, so only the limit of 1 second can stop it.
    expect_transactions(
        *app_, id_, "",
        {
            {"BEGIN without COMMIT", "BEGIN; INSERT INTO t VALUES (10, 1)", kNotice, {}, 10},
            {"a transaction that only read", "BEGIN; SELECT COUNT(*) FROM t", std::nullopt, {}, 11},
            {"a transaction the script commits",
             "BEGIN; INSERT INTO t VALUES (12, 1); COMMIT",
             std::nullopt,
             {},
             12,
             true},
            {"a failure inside the transaction",
             "BEGIN; INSERT INTO t VALUES (13, 1); CREATE TABLE a (x); INSERT INTO nosuch "
             "VALUES (2); COMMIT;",
             std::nullopt,
             "Error en la sentencia 4 de 5 (línea 1): no such table: nosuch\nLas 3 anteriores se "
             "ejecutaron, pero la transacción abierta se deshizo.",
             13},
            {"the next statement on the connection commits",
             "INSERT INTO t VALUES (14, 1)",
             std::nullopt,
             {},
             14,
             true},
            {"a time-out inside the transaction",
             "BEGIN; INSERT INTO t VALUES (15, 1); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
             "SELECT x + 1 FROM c) SELECT COUNT(*) FROM c",
             std::nullopt, kTimedOut + "\nLa transacción abierta se deshizo.", 15, false, 1},
        },
        [this](int row) { return seen(row); });
    // SQLite also undoes a CREATE TABLE on rollback, so the table made in the failing case must be
    // gone along with row 13.
    EXPECT_EQ(other("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'a'"), 0);
}

// A dump imported twice fails the second time inside its own transaction:
// the file is not left locked for other processes, nor the transaction open
// for the commands that follow.
TEST_F(SqliteAnswers, ADumpImportedTwiceLeavesTheFileFree) {
    // Each statement has its own line, so the statement number and the line number in the expected
    // error are both 3.
    const std::string dump =
        "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE TABLE d (x);\n"
        "INSERT INTO d VALUES (1);\nCOMMIT;\n";
    ASSERT_TRUE(query(dump).contains("ok"));
    EXPECT_EQ(error_of(query(dump)),
              "Error en la sentencia 3 de 5 (línea 3): table d already exists\nLas 2 anteriores "
              "se ejecutaron, pero la transacción abierta se deshizo.");
    // 0 means that the INSERT went through; a write lock still held by the app would give -1.
    EXPECT_EQ(other("INSERT INTO d VALUES (2)"), 0);
    // One row from the first import and one from the line above; the second import added none.
    EXPECT_EQ(other("SELECT COUNT(*) FROM d"), 2);
    // Uses the same app connection that failed. If its transaction were still open, this row would
    // not be committed and the count of 3 below would not be reached.
    Json later = query("INSERT INTO d VALUES (3)");
    ASSERT_TRUE(later.contains("ok")) << later.dump();
    EXPECT_FALSE(later["ok"].contains("notice"));
    EXPECT_EQ(other("SELECT COUNT(*) FROM d"), 3);
}

}  // namespace
