/*
 * Runs whole scripts through mysql_execute_script against a live MariaDB server and checks the one
 * answer a script gives: the rows of its last row statement, or else the sum of affected rows.
 * Most tests create a scratch database, fill it through the separate administrator connection, run
 * a script and read the server's state back with first_column, which shows what really ran. The
 * time-out tests add a StopSignal, which a watcher sets while the script is blocked on another
 * thread. They look at the server's process list to make sure that nothing goes on running there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mysql_driver/mysql.h"
#include "mysql_driver/mysql_test_server.h"
#include "platform/runtime.h"

namespace {
using mysql_test::admin;
using mysql_test::first_column;
using mysql_test::target;
using nlohmann::json;

// Runs a script on a fresh target for the test server. The time-out is in seconds. When there is
// no target, target() has already recorded the reason as a test failure, and the error returned
// here only ends the caller.
util::Result<sql::QueryResult> run(const std::string& script,
                                   std::optional<std::string> database = std::nullopt,
                                   std::optional<std::uint64_t> timeout = std::nullopt,
                                   std::shared_ptr<sql::StopSignal> stop = nullptr) {
    auto t = target();
    if (!t) return util::fail("no target");
    std::optional<std::string_view> db;
    // A view into the parameter, which lives until the call below has returned.
    if (database) db = *database;
    return mysql_driver::mysql_execute_script(*t, timeout, script, db, stop);
}

// Goes through the program's own JSON form, so the checks cover that conversion as well as the
// result.
json answer(const sql::QueryResult& result) { return json::parse(sql::query_result_json(result)); }

TEST(MysqlScript, TheLastRowStatementWins) {
    mysql_test::ScratchDatabase db("tsq_script_rule");
    admin("CREATE TABLE tsq_script_rule.t (id INT PRIMARY KEY, v INT)");

    // Both statements return rows; the set with column "a" is dropped and only "b" is left.
    auto two_selects = run("SELECT 1 AS a; SELECT 2 AS b", db.name());
    ASSERT_TRUE(two_selects) << two_selects.error().message();
    json a = answer(*two_selects);
    EXPECT_EQ(a["columns"], json({"b"}));
    EXPECT_EQ(a["rows"], json::parse(R"([["2"]])"));
    EXPECT_EQ(a["rows_affected"], 0);
    EXPECT_EQ(a["is_select"], true);

    // Three rows are inserted, yet rows_affected is 0: once a script has a row statement, its
    // answer reports rows and no count.
    auto inserts_then_select =
        run("INSERT INTO t VALUES (1, 10), (2, 20); INSERT INTO t VALUES (3, 30);\n"
            "SELECT id FROM t ORDER BY id",
            db.name());
    ASSERT_TRUE(inserts_then_select) << inserts_then_select.error().message();
    a = answer(*inserts_then_select);
    EXPECT_EQ(a["rows"], json::parse(R"([["1"],["2"],["3"]])"));
    EXPECT_EQ(a["rows_affected"], 0);

    // No row statement here, so the counts add up: the UPDATE changes ids 1 and 2, the DELETE
    // removes id 3, together 3.
    auto changes =
        run("UPDATE t SET v = v + 1 WHERE id < 3; DELETE FROM t WHERE id = 3", db.name());
    ASSERT_TRUE(changes) << changes.error().message();
    a = answer(*changes);
    EXPECT_EQ(a["columns"], json::array());
    EXPECT_EQ(a["rows"], json::array());
    EXPECT_EQ(a["rows_affected"], 3);
    EXPECT_EQ(a["is_select"], false);

    // The rows stay the answer although a plain statement follows. The value is "11", from 10 plus
    // the UPDATE above.
    auto select_then_update = run("SELECT v FROM t WHERE id = 1; UPDATE t SET v = 0", db.name());
    ASSERT_TRUE(select_then_update);
    a = answer(*select_then_update);
    EXPECT_EQ(a["rows"], json::parse(R"([["11"]])"));
    EXPECT_EQ(a["rows_affected"], 0);
    // The answer says nothing of the last UPDATE, so its effect is read from the table: with v set
    // to 0 in both rows, the sum is 0.
    EXPECT_EQ(first_column("SELECT SUM(v) FROM tsq_script_rule.t"),
              (std::vector<std::optional<std::string>>{"0"}));

    auto no_rows = run("SELECT * FROM t WHERE id > 100", db.name());
    ASSERT_TRUE(no_rows);
    a = answer(*no_rows);
    EXPECT_EQ(a["columns"], json::parse(R"(["id","v"])"));  // from the set's own description
    EXPECT_EQ(a["rows"], json::array());
    EXPECT_EQ(a["is_select"], true);

    // A statement that starts with a comment is still a row statement, and a
    // trailing comment is no statement.
    auto commented = run("-- listado\nSELECT id FROM t WHERE id = 2; -- fin", db.name());
    ASSERT_TRUE(commented) << commented.error().message();
    EXPECT_EQ(answer(*commented)["rows"], json::parse(R"([["2"]])"));
}

TEST(MysqlScript, EmptyScriptsAndFailures) {
    // Blanks, lone semicolons and comments hold no statement, so a script made only of them is an
    // error and not an empty result.
    for (std::string_view script : {"", "  \n ", ";; ;", "/* solo */", "-- nada\n"}) {
        auto result = run(std::string(script));
        ASSERT_FALSE(result) << script;
        EXPECT_EQ(result.error().message(), "Consulta vacía") << script;
    }
    mysql_test::ScratchDatabase db("tsq_script_fail");
    admin("CREATE TABLE tsq_script_fail.t (a INT)");
    auto failed =
        run("INSERT INTO t VALUES (1); INSERT INTO nope VALUES (2); INSERT INTO t VALUES (3)",
            db.name());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Table 'tsq_script_fail.nope' doesn't exist");
    // What ran before the failure stays; what follows it never ran.
    EXPECT_EQ(first_column("SELECT a FROM tsq_script_fail.t"),
              (std::vector<std::optional<std::string>>{"1"}));

    // The length is given because the text holds a zero byte, at which a C string would end.
    // Position 8 counts within the second statement, where SELECT, a space and the quote take
    // places 0 to 7; in the whole script the byte is at 18.
    auto nul = run(std::string("SELECT 1; SELECT '\0'", 19));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "nul byte found in provided data at position: 8");

    auto no_db = run("SELECT 1", "tsq_no_such_database");
    ASSERT_FALSE(no_db);
    EXPECT_EQ(no_db.error().message(), "Unknown database 'tsq_no_such_database'");
}

TEST(MysqlScript, SelectsADatabaseWhoseNameHoldsABacktick) {
    // The backtick must be doubled when the name is quoted in SQL, or it would end the quoted name
    // early.
    mysql_test::ScratchDatabase db("tsq_we`ird");
    auto result = run("SELECT DATABASE()", db.name());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(answer(*result)["rows"], json::array({json::array({"tsq_we`ird"})}));

    // An empty name keeps the connection's own default database.
    auto t = target(db.name());
    // The target was made with the database as its default, and the empty name must not replace
    // it.
    auto kept =
        mysql_driver::mysql_execute_script(*t, std::nullopt, "SELECT DATABASE()", "", nullptr);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(answer(*kept)["rows"], json::array({json::array({"tsq_we`ird"})}));
}

TEST(MysqlScript, EveryCellIsTextOrNull) {
    mysql_test::ScratchDatabase db("tsq_script_cells");
    admin(
        "CREATE TABLE tsq_script_cells.t (n INT NULL, big BIGINT UNSIGNED, d DECIMAL(10,3), f "
        "DOUBLE, "
        "day DATE, at DATETIME(3), bin VARBINARY(8), txt VARCHAR(20), j JSON)");
    admin(
        "INSERT INTO tsq_script_cells.t VALUES (NULL, 18446744073709551615, -12.5, 0.1, "
        "'2024-02-29', "
        "'2024-02-29 23:59:58.125', 0x00FFFE41, 'cañón €😀', '{\"a\": [1, 2]}')");
    auto result = run("SELECT * FROM t", db.name());
    ASSERT_TRUE(result) << result.error().message();
    json a = answer(*result);
    EXPECT_EQ(a["columns"], json({"n", "big", "d", "f", "day", "at", "bin", "txt", "j"}));
    ASSERT_EQ(a["rows"].size(), 1u);
    const json& row = a["rows"][0];
    EXPECT_TRUE(row[0].is_null());
    // The largest 64-bit unsigned value: as text it arrives exact, whereas a double would round
    // it.
    EXPECT_EQ(row[1], "18446744073709551615");
    // The column has three decimals, so the server pads -12.5 to -12.500.
    EXPECT_EQ(row[2], "-12.500");
    EXPECT_EQ(row[3], "0.1");
    EXPECT_EQ(row[4], "2024-02-29");
    EXPECT_EQ(row[5], "2024-02-29 23:59:58.125");
    // The bytes 00 FF FE 41 become a zero byte, two replacement characters of three UTF-8 bytes
    // each, and "A": 1 + 3 + 3 + 1 = 8. The length must be given because the text starts with a
    // zero byte.
    EXPECT_EQ(row[6],
              std::string("\0\uFFFD\uFFFDA", 8));  // binary: zero byte kept, invalid bytes replaced
    EXPECT_EQ(row[7], "cañón €😀");
    EXPECT_EQ(row[8], "{\"a\": [1, 2]}");
    for (const auto& cell : row) EXPECT_TRUE(cell.is_string() || cell.is_null());
}

TEST(MysqlScript, AProcedureFailingAfterItsFirstResultFailsTheScript) {
    mysql_test::ScratchDatabase db("tsq_script_proc");
    admin(
        "CREATE PROCEDURE tsq_script_proc.p() BEGIN SELECT 1; "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'procedimiento roto'; END");
    // The procedure delivers the row 1 before it signals, so the error only shows when the results
    // after the first are read too. The script must then fail, and not go on to SELECT 2.
    auto result = run("CALL p(); SELECT 2", db.name());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "procedimiento roto");
}

TEST(MysqlScript, RowStatementsRunUnderTheServersLimitWhichIsResetAfter) {
    // MariaDB's own limit ends the statement even when nobody stops it.
    auto limited = run("SELECT SLEEP(5)", std::nullopt, 1);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message(),
              "Query execution was interrupted (max_statement_time exceeded)");

    // The limit covers row statements only and is reset after each one: the
    // plain statement after it sees 0.
    auto reset =
        run("SELECT 1; SET @limit_now = @@SESSION.max_statement_time; SELECT @limit_now + 0",
            std::nullopt, 7);
    ASSERT_TRUE(reset) << reset.error().message();
    EXPECT_EQ(answer(*reset)["rows"], json::parse(R"([["0"]])"));

    // Read from within a row statement, the limit is the time-out that was passed, in seconds.
    auto inside = run("SELECT @@SESSION.max_statement_time + 0", std::nullopt, 7);
    ASSERT_TRUE(inside) << inside.error().message();
    EXPECT_EQ(answer(*inside)["rows"], json::parse(R"([["7.000000"]])"));

    // With no time-out the setting is 0, which to MariaDB means no limit.
    auto without = run("SELECT @@SESSION.max_statement_time + 0");
    ASSERT_TRUE(without);
    EXPECT_EQ(answer(*without)["rows"], json::parse(R"([["0.000000"]])"));
}

// Waits until no session of the server runs a statement that contains
// `marker`; false when one still runs after ten seconds.
bool server_runs_no_statement_like(const std::string& marker) {
    // Polls 100 times with a pause of 100 ms, since a killed statement may take a moment to leave
    // the process list.
    for (int i = 0; i < 100; ++i) {
        // This query holds the marker in its own text and would count itself; leaving out
        // statements that mention PROCESSLIST prevents that.
        auto running =
            first_column("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" +
                         marker + "%' AND INFO NOT LIKE '%PROCESSLIST%'");
        if (running == std::vector<std::optional<std::string>>{"0"}) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(MysqlScript, ATimeOutStopsTheStatementOnTheServer) {
    mysql_test::ScratchDatabase db("tsq_script_kill");
    admin("CREATE TABLE tsq_script_kill.t (a INT) ENGINE=InnoDB");
    auto t = target(db.name());
    // A plain statement runs without the server's limit: only the stop
    // (KILL QUERY from a second connection) can end it.
    auto stop = std::make_shared<sql::StopSignal>();
    // The statement needs four seconds and the wait ends after one, so the second function has to
    // fire. The first one holds the target and the signal by value, because it may still be
    // running when the wait has returned.
    auto outcome = platform::run_with_timeout<util::Result<sql::QueryResult>>(
        std::chrono::seconds(1),
        [t, stop] {
            return mysql_driver::mysql_execute_script(
                *t, 1, "INSERT INTO t SELECT SLEEP(4) /* tsq-kill-marker */", std::nullopt, stop);
        },
        [stop] { stop->stop(); });
    EXPECT_FALSE(outcome.has_value()) << "the statement should still run when the time-out fires";
    EXPECT_TRUE(server_runs_no_statement_like("tsq-kill-marker"));
    // Long after the statement would have ended on its own, it has still
    // written nothing.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // One second of waiting plus these four is past the end of the SLEEP(4), so a statement that
    // had survived the stop would have inserted its row by now.
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM tsq_script_kill.t"),
              (std::vector<std::optional<std::string>>{"0"}));

    // A script stopped between statements starts no further statement.
    auto stopped = std::make_shared<sql::StopSignal>();
    // The signal is set before the script starts, so the INSERT must not run at all. The error is
    // the time-out text, with the 1 passed as time-out in it.
    stopped->stop();
    auto late = mysql_driver::mysql_execute_script(*t, 1, "INSERT INTO t VALUES (1)", std::nullopt,
                                                   stopped);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(),
              "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el "
              "timeout en Ajustes.");
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM tsq_script_kill.t"),
              (std::vector<std::optional<std::string>>{"0"}));
}

TEST(MysqlScript, ASelectPastItsTimeOutLeavesNothingRunning) {
    auto t = target();
    // Two things can end this SELECT at about the same moment: the server's limit of one second
    // and the stop after one second. Either may come first, so the test accepts both and insists
    // only that nothing is left running.
    auto stop = std::make_shared<sql::StopSignal>();
    auto outcome = platform::run_with_timeout<util::Result<sql::QueryResult>>(
        std::chrono::seconds(1),
        [t, stop] {
            return mysql_driver::mysql_execute_script(*t, 1, "SELECT SLEEP(5) AS tsq_sleep_marker",
                                                      std::nullopt, stop);
        },
        [stop] { stop->stop(); });
    // The server's own limit of one second may answer before the wait wakes:
    // then the SELECT has failed there.
    if (outcome) {
        // An answer in time must be an error: five seconds of sleep can't have finished.
        EXPECT_FALSE(*outcome);
    }
    EXPECT_TRUE(server_runs_no_statement_like("tsq_sleep_marker"));
}

TEST(MysqlScript, RowsAreReadAsTheyArriveAndToTheirEnd) {
    mysql_test::ScratchDatabase db("tsq_script_stream");
    admin("CREATE TABLE tsq_script_stream.t (a INT)");
    // A large result is read to its end before the next statement runs on
    // the same connection.
    auto then_more = run(
        "SELECT seq, REPEAT('x', 200) FROM seq_1_to_50000; SELECT seq FROM seq_1_to_3", db.name());
    ASSERT_TRUE(then_more) << then_more.error().message();
    EXPECT_EQ(answer(*then_more)["rows"], json::parse(R"([["1"],["2"],["3"]])"));

    auto large_last =
        run("SELECT 1; SELECT seq, CONCAT('fila ', seq) AS f FROM seq_1_to_50000", db.name());
    ASSERT_TRUE(large_last) << large_last.error().message();
    json a = answer(*large_last);
    EXPECT_EQ(a["columns"], json({"seq", "f"}));
    ASSERT_EQ(a["rows"].size(), 50000u);
    // The last row, which shows that the set was read to its end.
    EXPECT_EQ(a["rows"][49999], json({"50000", "fila 50000"}));

    // A statement that fails after its first rows reached the client fails
    // the script with the server's text, and nothing after it runs.
    auto failed =
        run("SELECT seq, REPEAT('x', 200), (SELECT seq FROM seq_1_to_2 WHERE s.seq > 40000) "
            "FROM seq_1_to_50000 s; INSERT INTO t VALUES (1)",
            db.name());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Subquery returns more than 1 row");
    // The table is still empty, so the INSERT behind the failed statement did not run.
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM tsq_script_stream.t"),
              (std::vector<std::optional<std::string>>{"0"}));
}

TEST(MysqlScript, AConnectionLostWhileRowsArriveFailsTheScript) {
    mysql_test::ScratchDatabase db("tsq_script_gone");
    // The server ends the session in the middle of the rows.
    std::thread killer([] {
        for (int i = 0; i < 100; ++i) {
            auto id = first_column(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                "'%tsq_gone_marker%' AND INFO NOT LIKE '%PROCESSLIST%'");
            if (id.size() == 1 && id[0]) {
                // Ends the whole session; KILL QUERY would end the statement and leave the
                // connection usable.
                admin("KILL CONNECTION " + *id[0]);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the statement never showed in the process list";
    });
    // Rows flow without delay up to seq 20000, where the server sleeps for 30 seconds. That
    // outlasts the pauses of the killer's polling, about ten seconds, so the session is still busy
    // when it is found.
    auto lost =
        run("SELECT seq, REPEAT('x', 200), SLEEP(IF(seq = 20000, 30, 0)) AS tsq_gone_marker "
            "FROM seq_1_to_40000",
            db.name());
    // Must come before the ASSERT, which returns from the test when it fails: destroying a thread
    // that was not joined ends the process.
    killer.join();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message(), "Lost connection to server during query");
}

TEST(MysqlScript, ListsTheServersDatabases) {
    mysql_test::ScratchDatabase db("tsq_list_me");
    auto names = mysql_driver::mysql_list_databases(*target());
    ASSERT_TRUE(names) << names.error().message();
    // The list has the new database as well as the server's own schemas, without a filter.
    EXPECT_NE(std::find(names->begin(), names->end(), "tsq_list_me"), names->end());
    EXPECT_NE(std::find(names->begin(), names->end(), "information_schema"), names->end());
}

}  // namespace
