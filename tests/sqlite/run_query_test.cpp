// Scripts on real SQLite files: the result rule, cells, counts, failures and
// the stop of a running script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "sql/statement_reader.h"
#include "sqlite/sqlite.h"
#include "sqlite_support.h"
#include "support/param_names.h"

namespace {

using sqlite_test::make_database;
using sqlite_test::without_time;
using test_support::TempDir;
using util::Json;

// Registration happens while globals are initialised, before the test runner starts, so URI names
// are off before the first fixture opens a file. googletest owns the environment; the pointer
// exists just to give the call a place to run.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

// Table t starts with ids 1 to 3, so the next inserted row gets id 4, a number several tests count
// on. parent holds id 1 alone, which makes any other parent_id a foreign key violation.
constexpr const char* kSchema = R"(
CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);
INSERT INTO t(name) VALUES ('a'), ('b'), ('c');
CREATE TABLE parent(id INTEGER PRIMARY KEY);
INSERT INTO parent VALUES (1);
CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));
CREATE TABLE audit(note TEXT);
CREATE TABLE logged(x);
CREATE TRIGGER logged_ins AFTER INSERT ON logged BEGIN INSERT INTO audit VALUES ('i'); END;
)";

// googletest builds a new fixture object for each test, so every test and every script case has
// its own folder, file and connection, and rows written by one are not seen by another.
class SqliteRun : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "db.sqlite";
        make_database(path_, kSchema);
        auto opened = sqlite::sqlite_open(path_);
        // The assertion returns from SetUp on failure, so the dereference below is reached with an
        // open handle only.
        ASSERT_TRUE(opened) << opened.error().message();
        handle_ = *opened;
    }

    util::Result<sql::QueryResult> run(std::string_view script) {
        return sqlite::sqlite_run_query(handle_, script);
    }

    // Uses EXPECT because ASSERT cannot return from a function with a result. After a failed run
    // the caller gets a null Json, so a comparison with an expected answer fails too, instead of
    // the test reading a missing value.
    Json ok(std::string_view script) {
        auto result = run(script);
        EXPECT_TRUE(result) << script << ": " << result.error().message();
        return result ? without_time(*result) : Json();
    }

    // An unexpected success yields an empty string, which differs from every message the tests
    // compare with.
    std::string error(std::string_view script) {
        auto result = run(script);
        EXPECT_FALSE(result) << script;
        return result ? std::string() : result.error().message();
    }

    // Indexing a null Json by key gives null again, so a failed select shows up as a mismatch and
    // not as a crash. Cells come back as strings, hence comparisons such as "3" and not 3.
    Json rows_of(std::string_view select) { return ok(select)["rows"]; }

    // Members are destroyed in reverse order, so the fixture's handle goes before the folder that
    // holds its file.
    TempDir dir_;
    std::string path_;
    sqlite::SqliteHandle handle_;
};

struct ScriptCase {
    // Becomes the readable part of the generated test name.
    const char* name;
    std::string script;
    Json expected;  // the answer without execution_ms
};

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ScriptCase.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    // ASCII-only JSON keeps the printout on one readable line.
    *os << "{script: " << test_support::quoted_text(c.script)
        << ", answer: " << c.expected.dump(-1, ' ', true, Json::error_handler_t::replace) << "}";
}

// Builds the whole object the answer is compared with. As equality covers every key, an extra one,
// such as the notice of an open transaction, fails the case as surely as a wrong value.
Json answer(Json columns, Json rows, std::uint64_t affected, bool is_select) {
    Json j = Json::object();
    j["columns"] = std::move(columns);
    j["rows"] = std::move(rows);
    j["rows_affected"] = affected;
    j["is_select"] = is_select;
    return j;
}

class SqliteScripts : public SqliteRun, public ::testing::WithParamInterface<ScriptCase> {};

// The rule under test: once a statement has returned columns, the answer is that of the last such
// statement, with is_select true and rows_affected 0, even if an update follows. Otherwise the
// changes are added up. In changes_summed the insert adds 3 rows and the update touches ids 1 and
// 2, giving 5. In ddl_adds_no_stale_count SQLite's change counter still reads 3 after CREATE
// TABLE; adding it again would give 6.
TEST_P(SqliteScripts, Answers) {
    const ScriptCase& c = GetParam();
    EXPECT_EQ(ok(c.script), c.expected) << c.script;
}

// Two literals have odd shapes for a reason. The RETURNING row is parsed from text because the
// braces {{"4", "r"}} would build an object with key "4", not a row of two cells. The replaced
// UTF-8 cell is split into two strings because a "b" directly after \xBD would be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(
    ResultRule, SqliteScripts,
    ::testing::Values(
        ScriptCase{"last_select_wins", "SELECT 1 AS a; SELECT 2 AS b",
                   answer({"b"}, {{"2"}}, 0, true)},
        ScriptCase{"no_row_still_names_columns", "SELECT id, name FROM t WHERE 0",
                   answer({"id", "name"}, Json::array(), 0, true)},
        ScriptCase{
            "changes_summed",
            "INSERT INTO t(name) VALUES ('x'),('y'),('z'); UPDATE t SET name='q' WHERE id <= 2",
            answer(Json::array(), Json::array(), 5, false)},
        ScriptCase{"ddl_adds_no_stale_count",
                   "INSERT INTO t(name) VALUES ('x'),('y'),('z'); CREATE TABLE z(a)",
                   answer(Json::array(), Json::array(), 3, false)},
        ScriptCase{"select_then_update", "SELECT name FROM t WHERE id = 1; UPDATE t SET name = 'n'",
                   answer({"name"}, {{"a"}}, 0, true)},
        ScriptCase{"insert_before_select",
                   "INSERT INTO t(name) VALUES ('d'); SELECT COUNT(*) AS n FROM t",
                   answer({"n"}, {{"4"}}, 0, true)},
        ScriptCase{
            "cells_are_text_or_null",
            "SELECT 1.0 AS r1, 2.5 AS r2, -7 AS i, x'0102' AS b, NULL AS n, 'a' AS s, 1e21 AS big, "
            "9e999 AS pinf, -9e999 AS ninf, 0.1 AS tenth",
            answer({"r1", "r2", "i", "b", "n", "s", "big", "pinf", "ninf", "tenth"},
                   {{"1", "2.5", "-7", "<blob 2 bytes>", nullptr, "a", "1000000000000000000000",
                     "inf", "-inf", "0.1"}},
                   0, true)},
        ScriptCase{"invalid_utf8_replaced", "SELECT CAST(x'61ff62' AS TEXT) AS v",
                   answer({"v"},
                          {{"a\xEF\xBF\xBD"
                            "b"}},
                          0, true)},
        ScriptCase{"with_delete_counts_its_rows", "WITH d AS (SELECT 1) DELETE FROM t WHERE id = 1",
                   answer(Json::array(), Json::array(), 1, false)},
        ScriptCase{"returning_returns_rows", "INSERT INTO t(name) VALUES ('r') RETURNING id, name",
                   answer({"id", "name"}, Json::parse(R"([["4","r"]])"), 0, true)},
        ScriptCase{"leading_comment_select", "-- listado\nSELECT name FROM t WHERE id = 2",
                   answer({"name"}, {{"b"}}, 0, true)},
        ScriptCase{"block_comment_select", "/* c */ SELECT 7 AS x",
                   answer({"x"}, {{"7"}}, 0, true)},
        ScriptCase{"trailing_comment_dropped", "UPDATE t SET name = 'u' WHERE id = 3; -- fin",
                   answer(Json::array(), Json::array(), 1, false)},
        ScriptCase{"trigger_rows_not_counted", "INSERT INTO logged VALUES (1), (2)",
                   answer(Json::array(), Json::array(), 2, false)},
        ScriptCase{"pragma_setting_returns_no_rows", "PRAGMA foreign_keys = OFF",
                   answer(Json::array(), Json::array(), 0, false)},
        ScriptCase{"pragma_query_returns_rows", "PRAGMA table_info(t)",
                   answer({"cid", "name", "type", "notnull", "dflt_value", "pk"},
                          {{"0", "id", "INTEGER", "0", nullptr, "1"},
                           {"1", "name", "TEXT", "0", nullptr, "0"}},
                          0, true)},
        ScriptCase{"bom_and_unicode_blanks", "\xEF\xBB\xBF\u00a0SELECT 'ñ' AS \"ñ\"\u3000;",
                   answer({"ñ"}, {{"ñ"}}, 0, true)}),
    test_support::case_names([](const ScriptCase& c) { return c.name; }));

// All scripts share one connection, so each line also shows that the failure before it left the
// connection usable.
TEST_F(SqliteRun, FailuresAnswerTheirText) {
    EXPECT_EQ(error(""), "Consulta vacía");
    EXPECT_EQ(error(" ; ;\n"), "Consulta vacía");
    EXPECT_EQ(error("/* only */ -- this"), "Consulta vacía");
    // Scripts carry no parameter values, so a placeholder is refused before it runs. The number
    // needed is the statement's parameter count: ?1 and ?2 give 2.
    EXPECT_EQ(error("SELECT ?"), "Wrong number of parameters passed to query. Got 0, needed 1");
    EXPECT_EQ(error("UPDATE t SET name = ?1 WHERE id = ?2"),
              "Wrong number of parameters passed to query. Got 0, needed 2");
    EXPECT_EQ(error("SELEC 1"), "near \"SELEC\": syntax error");
    // No script here turns foreign keys on, so this failure shows that an opened connection
    // already enforces them.
    EXPECT_EQ(error("INSERT INTO child VALUES (1, 99)"), "FOREIGN KEY constraint failed");
}

// Statements handed to the runner as they are, uncut, as a reader that cut
// a script wrong would hand them.
class GivenStatements final : public sql::StatementStream {
public:
    explicit GivenStatements(std::vector<sql::ScriptStatement> statements)
        : statements_(std::move(statements)) {}
    // The end of the list is a success holding an empty optional, not an error; a caller has to
    // check both layers.
    util::Result<std::optional<sql::ScriptStatement>> next() override {
        if (at_ == statements_.size()) return std::optional<sql::ScriptStatement>();
        // Hands out a copy and leaves the list whole, since again() still needs every statement.
        return std::optional<sql::ScriptStatement>(statements_[at_++]);
    }
    // Gives the total, however many statements have been taken.
    util::Result<std::size_t> count() override { return statements_.size(); }
    // The new reader has its own position at zero, so it starts from the first statement wherever
    // this one stands.
    std::unique_ptr<sql::StatementStream> again() const override {
        return std::make_unique<GivenStatements>(statements_);
    }

private:
    std::vector<sql::ScriptStatement> statements_;
    std::size_t at_ = 0;
};

// A text with a second statement must be refused before its first one runs. Each failing case
// therefore begins with, or contains, a DELETE whose effect would show in the names left in t.
TEST_F(SqliteRun, AStatementTextHoldingMoreThanOneStatementRunsNoPartOfIt) {
    constexpr const char* kTwo =
        "El texto contiene más de una sentencia SQL; no se ejecutó ninguna parte.";
    struct Case {
        const char* what;
        std::vector<sql::ScriptStatement> given;
        std::optional<sql::FailedStatement> failed;  // nothing: the run succeeds
        const char* names;                           // the names in t afterwards
    };
    // SQLite reads [it's] as one quoted name, while a cutter that takes the apostrophe for the
    // start of a string misses the semicolon after it. In the second case only the offending text
    // is held back: 'd' stays, and the failure has index 2, counted from one. "oops" is no valid
    // SQL, yet gives the same refusal. Blanks, comments and lone semicolons do not count as a
    // further statement.
    const Case cases[] = {
        {"a name in brackets that the cut missed",
         {{"SELECT 1 AS [it's]; DELETE FROM t; SELECT 'x'", 1}},
         sql::FailedStatement{1, 1, 1},
         "a,b,c"},
        {"the second text of two, after the first ran",
         {{"INSERT INTO t(name) VALUES ('d')", 1}, {"DELETE FROM t;\nSELECT 1", 2}},
         sql::FailedStatement{2, 2, 2},
         "a,b,c,d"},
        {"words after the statement",
         {{"DELETE FROM t; oops", 1}},
         sql::FailedStatement{1, 1, 1},
         "a,b,c"},
        {"blanks, comments and empty statements after it",
         {{"UPDATE t SET name = 'z' WHERE id = 1; -- fin\n ; /* nada */ ;\t", 1}},
         std::nullopt,
         "z,b,c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same rows.
        ASSERT_TRUE(
            run("DELETE FROM t; INSERT INTO t(id, name) VALUES (1, 'a'), (2, 'b'), (3, "
                "'c')"));
        // The run uses up the stream's position, so each case needs its own.
        GivenStatements given(c.given);
        auto ran = sqlite::sqlite_run_statements(handle_, given);
        if (c.failed) {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().message(), kTwo);
            // failed() is dereferenced below, so a failure that names no statement has to end the
            // test here.
            ASSERT_TRUE(ran.error().failed());
            EXPECT_EQ(ran.error().failed()->index, c.failed->index);
            EXPECT_EQ(ran.error().failed()->count, c.failed->count);
            EXPECT_EQ(ran.error().failed()->line, c.failed->line);
        } else {
            EXPECT_TRUE(ran) << ran.error().message();
        }
        // The inner select feeds the names in id order, which makes the joined text comparable. An
        // emptied table would give a null cell and fail the check.
        EXPECT_EQ(rows_of("SELECT group_concat(name, ',') FROM (SELECT name FROM t ORDER BY id)"),
                  Json({{c.names}}));
    }
}

// Statements take effect one by one, with no transaction around the script. 'first' gets id 4 and
// stays; a 'third' that ran would appear as a second row with an id above 3.
TEST_F(SqliteRun, FailingStatementKeepsEarlierOnesAndStopsTheRest) {
    EXPECT_EQ(error("INSERT INTO t(name) VALUES ('first'); SELECT * FROM nope; INSERT INTO t(name) "
                    "VALUES ('third')"),
              "no such table: nope");
    EXPECT_EQ(rows_of("SELECT name FROM t WHERE id > 3"), Json({{"first"}}));
}

TEST_F(SqliteRun, ConnectionSettingsCarryOverBetweenScriptsButNoTransaction) {
    ok("PRAGMA foreign_keys = OFF");
    EXPECT_EQ(ok("INSERT INTO child VALUES (1, 99)")["rows_affected"], 1);
    // The run that opened a transaction ends it: the next script runs on its
    // own, and a ROLLBACK of its own has nothing left to end.
    EXPECT_EQ(ok("BEGIN; INSERT INTO t(name) VALUES ('tx')")["notice"],
              sql::kOpenTransactionNotice);
    EXPECT_EQ(ok("CREATE TABLE later(a)")["rows_affected"], 0);
    // This is SQLite's own text for a ROLLBACK outside a transaction, proof that the earlier BEGIN
    // is no longer open.
    EXPECT_EQ(error("ROLLBACK"), "cannot rollback - no transaction is active");
    // Still the three starting rows: the insert of 'tx' was rolled back, not committed, when its
    // run ended. The table created by the next script remains, because it was outside that
    // transaction.
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t"), Json({{"3"}}));
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'later'"), Json({{"1"}}));
}

// The statement opens with WITH but deletes, so it must run as a change: of three rows, two
// remain.
TEST_F(SqliteRun, WithDeleteRunsWithoutCounting) {
    ok("WITH d AS (SELECT 1) DELETE FROM t WHERE id = 1");
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t"), Json({{"2"}}));
}

// The recursion has no limit, and COUNT(*) can give its row only after the last input row, so the
// statement keeps running inside SQLite until it is interrupted.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

TEST_F(SqliteRun, StopInterruptsRunningStatementAndConnectionStaysUsable) {
    auto stop = std::make_shared<sql::StopSignal>();
    // A placeholder failure whose text differs from "interrupted", so a run that never stored its
    // outcome cannot pass.
    util::Result<sql::QueryResult> outcome = util::fail("not run");
    std::thread runner([&] { outcome = sqlite::sqlite_run_query(handle_, kEndless, stop); });
    // Gives the runner time to get into the statement, so that the stop meets a running query and
    // not one yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop->stop();
    // Joining comes before any ASSERT: an early return with a joinable thread would end the
    // program. It also makes reading outcome free of a race.
    runner.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "interrupted");
    // The next script on the same connection runs normally.
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t"), Json({{"3"}}));
    EXPECT_TRUE(sqlite::sqlite_list_tables(handle_));
}

// A signal raised beforehand is remembered and ends the run before its first statement. The count
// afterwards passes no signal and works, so the stop belongs to the signal and not to the
// connection.
TEST_F(SqliteRun, StopBeforeTheScriptRunsNothing) {
    auto stop = std::make_shared<sql::StopSignal>();
    stop->stop();
    auto outcome = sqlite::sqlite_run_query(handle_, "INSERT INTO t(name) VALUES ('late')", stop);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "interrupted");
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t"), Json({{"3"}}));
}

TEST_F(SqliteRun, StopBetweenStatementsRunsNoLaterStatement) {
    auto stop = std::make_shared<sql::StopSignal>();
    util::Result<sql::QueryResult> outcome = util::fail("not run");
    std::thread runner([&] {
        outcome = sqlite::sqlite_run_query(
            handle_, std::string(kEndless) + "; INSERT INTO t(name) VALUES ('after')", stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->stop();
    runner.join();
    // EXPECT and not ASSERT, so that the check for the later insert runs in either case.
    EXPECT_FALSE(outcome);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t WHERE name = 'after'"), Json({{"0"}}));
}

TEST_F(SqliteRun, LockedFileWaitsThenFails) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, without any write, so the insert from the fixture's
    // connection cannot get in.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The message is kept and checked after the other connection has been closed, so a mismatch
    // cannot leave the lock or the connection behind.
    const std::string message = error("INSERT INTO t(name) VALUES ('w')");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(message, "database is locked");
    // The runner returns SQLite's raw text; turning it into the message for the user is this
    // separate step.
    EXPECT_EQ(sqlite::sqlite_error_message(message),
              "Base de datos bloqueada. Cierra otras apps que usen este archivo .db o espera unos "
              "segundos.");
}

TEST_F(SqliteRun, HandleOutlivesItsOtherCopies) {
    sqlite::SqliteHandle copy = handle_;
    // Drops the fixture's share of the connection; the copy alone must keep it open for the query
    // and the ping.
    handle_ = {};
    EXPECT_EQ(sqlite::sqlite_run_query(copy, "SELECT 5")->rows_json.text(), "[[\"5\"]]");
    EXPECT_TRUE(sqlite::sqlite_ping(copy));
}

}  // namespace
