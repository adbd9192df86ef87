// What the servers hold and say, as execute_query answers it through
// tessarond-invoke on the test servers: MySQL bytes as SQL literals of those
// bytes, and the warnings and notices the servers send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/connections.h"
#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

using commands_test::mysql_form;
using commands_test::open_connection;
using commands_test::postgres_form;
using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;

class MysqlValues : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    std::string open(InvokeProcess& app) {
        std::string id;
        open_connection(app, mysql_form(server_, "maria"), id);
        return id;
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
};

// Bytes that no text shows (a UUID, zeros, a bit) answered as the literal
// that writes them back; text, numbers, dates and JSON beside them, which
// the server also marks with the binary set, as text.
TEST_F(MysqlValues, BinaryAndBitCellsAnswerTheirBytes) {
    mysql_test::ScratchDatabase db("tsq_values_bytes");
    InvokeProcess app(home_env(home_));
    const std::string id = open(app);
    Json made = execute_query(
        app, id,
        "CREATE TABLE b (u BINARY(16), z BINARY(4), v VARBINARY(8), bl BLOB, "
        "b1 BIT(1), b8 BIT(8), b10 BIT(10), t VARCHAR(10) CHARACTER SET latin1, n INT, "
        "d DATE, j JSON, e VARBINARY(4));\n"
        "INSERT INTO b VALUES (UNHEX('0123456789ABCDEF0011223344556677'), x'00000000', 'a\\'b', "
        "x'FF00', b'1', x'A5', b'1000000011', 'a\xC3\xB1o', 7, '2024-02-29', '{\"a\": 1}', '')",
        std::nullopt, db.name());
    ASSERT_TRUE(made.contains("ok")) << made.dump();

    Json read = execute_query(app, id, "SELECT * FROM b; ", std::nullopt, db.name());
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    const Json expected = Json::array({Json::array(
        {"0x0123456789ABCDEF0011223344556677", "0x00000000", "0x612762", "0xFF00", "b'1'",
         "b'10100101'", "b'1000000011'", "a\xC3\xB1o", "7", "2024-02-29", "{\"a\": 1}", ""})});
    EXPECT_EQ(read["ok"]["rows"], expected);

    // An expression of bytes and one of text, and a NULL.
    Json computed =
        execute_query(app, id, "SELECT UNHEX('00FF'), HEX(x'00FF'), CAST(NULL AS BINARY)");
    ASSERT_TRUE(computed.contains("ok")) << computed.dump();
    EXPECT_EQ(computed["ok"]["rows"], Json::parse(R"([["0x00FF","00FF",null]])"));
}

// A warning as the answer lists it.
Json warning(int statement, const std::string& level, const std::string& code,
             const std::string& message) {
    return Json{{"statement", statement}, {"level", level}, {"code", code}, {"message", message}};
}

// A server without strict mode changes what it cannot store, and says so
// only in its warnings: each is answered with its statement, level, code and
// message, whichever statement of the script drew it; the program's own
// statements (USE, the time limit, the end of a transaction) draw none.
TEST_F(MysqlValues, TheServersWarningsAreTold) {
    mysql_test::ScratchDatabase db("tsq_values_warnings");
    InvokeProcess app(home_env(home_));
    const std::string id = open(app);
    const std::string lax = "SET SESSION sql_mode = ''; ";
    Json made =
        execute_query(app, id,
                      "CREATE TABLE lat (id INT, s VARCHAR(10) CHARACTER SET latin1, n TINYINT);\n"
                      "CREATE TABLE alt (a VARCHAR(20));\n"
                      "INSERT INTO alt VALUES ('abcdefghij')",
                      std::nullopt, db.name());
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    ASSERT_FALSE(made["ok"].contains("warnings")) << made.dump();

    struct Step {
        std::string sql;
        Json warnings;
    };
    const std::vector<Step> steps = {
        {lax + "INSERT INTO lat VALUES (1, '\xF0\x9F\x98\x80 a\xC3\xB1o', 300)",
         {warning(2, "Warning", "1366",
                  "Incorrect string value: '\\xF0\\x9F\\x98\\x80 a...' for column "
                  "`tsq_values_warnings`.`lat`.`s` at row 1"),
          warning(2, "Warning", "1264", "Out of range value for column 'n' at row 1")}},
        {lax + "UPDATE lat SET n = 'abc'",
         {warning(2, "Warning", "1366",
                  "Incorrect integer value: 'abc' for column `tsq_values_warnings`.`lat`.`n` at "
                  "row 1")}},
        {lax + "ALTER TABLE alt MODIFY a VARCHAR(3)",
         {warning(2, "Warning", "1265", "Data truncated for column 'a' at row 1")}},
        // A query's own warning, and none from the statement after it.
        {"SELECT CAST('1x' AS SIGNED) AS n; SELECT 2",
         {warning(1, "Warning", "1292", "Truncated incorrect INTEGER value: '1x'")}},
        {"SELECT 1", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        // A time limit, so that the program's setting statements run too.
        Json ran = execute_query(app, id, step.sql, 30, db.name());
        ASSERT_TRUE(ran.contains("ok")) << ran.dump();
        if (step.warnings.is_null()) {
            EXPECT_FALSE(ran["ok"].contains("warnings")) << ran.dump();
        } else {
            EXPECT_EQ(ran["ok"]["warnings"], step.warnings);
        }
        EXPECT_FALSE(ran["ok"].contains("warnings_total")) << ran.dump();
    }
    // What the server stored instead.
    Json stored = execute_query(app, id, "SELECT HEX(s), n FROM lat; ", std::nullopt, db.name());
    EXPECT_EQ(stored["ok"]["rows"], Json::parse(R"([["3F2061F16F","0"]])"));

    // The record's keys, in their order.
    Json keys = Json::array();
    Json last = execute_query(app, id, lax + "UPDATE lat SET n = 'x'", std::nullopt, db.name());
    for (auto it = last["ok"].begin(); it != last["ok"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              Json({"columns", "rows", "rows_affected", "execution_ms", "is_select", "warnings"}));

    // A failing run answers its text alone.
    Json failed = execute_query(app, id, lax + "UPDATE lat SET n = 'y'; SELECT * FROM nope",
                                std::nullopt, db.name());
    EXPECT_EQ(failed.value("err", ""),
              "Error en la sentencia 3 de 3 (l\xC3\xADnea 1): Table "
              "'tsq_values_warnings.nope' doesn't exist\nLas 2 anteriores se ejecutaron.");
}

// More warnings than the server keeps of one statement, and more than a
// run lists: every one is counted, the first hundred listed.
TEST_F(MysqlValues, WarningsBeyondTheListAreCounted) {
    mysql_test::ScratchDatabase db("tsq_values_many_warnings");
    InvokeProcess app(home_env(home_));
    const std::string id = open(app);
    Json made = execute_query(
        app, id,
        "CREATE TABLE w (n TINYINT); SET SESSION sql_mode = ''; SET SESSION max_error_count = 30; "
        "INSERT INTO w SELECT 1000 FROM seq_1_to_40; INSERT INTO w SELECT 1000 FROM seq_1_to_90",
        std::nullopt, db.name());
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const Json& answer = made["ok"];
    ASSERT_EQ(answer["warnings"].size(), 60u) << answer.dump();
    EXPECT_EQ(answer["warnings"][0],
              warning(4, "Warning", "1264", "Out of range value for column 'n' at row 1"));
    EXPECT_EQ(answer["warnings"][30]["statement"], 5);
    EXPECT_EQ(answer["warnings_total"], 130);
}

class PostgresValues : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    std::string open(InvokeProcess& app, const std::string& database) {
        std::string id;
        open_connection(app, postgres_form(server_, "pg", server_.clear_port, database), id);
        return id;
    }

    pg_test::Server server_;
    TempDir home_;
};

// Every message the server sends while the script's statements run, as psql
// prints them, under the statement that drew it; none of the program's own
// statements (search path, time limit, the rollback of a transaction left
// open), and none left over for the next run on the same pooled session.
TEST_F(PostgresValues, TheServersNoticesAreTold) {
    pg_test::ScratchDatabase db(pg_test::config(server_, "disable", false));
    InvokeProcess app(home_env(home_));
    const std::string id = open(app, db.name());
    struct Step {
        std::string sql;
        Json warnings;
        bool rolled_back = false;
    };
    const std::vector<Step> steps = {
        {"DO $$ BEGIN RAISE NOTICE 'aviso %', 1; RAISE WARNING 'cuidado'; RAISE INFO "
         "'dato'; END $$",
         {warning(1, "NOTICE", "00000", "aviso 1"), warning(1, "WARNING", "01000", "cuidado"),
          warning(1, "INFO", "00000", "dato")}},
        {"SELECT 1; ROLLBACK",
         {warning(2, "WARNING", "25P01", "there is no transaction in progress")}},
        {"DO $$ BEGIN RAISE WARNING USING MESSAGE = 'con código', ERRCODE = '01007'; END $$; "
         "SELECT 3",
         {warning(1, "WARNING", "01007", "con código")}},
        {"SELECT 1", nullptr},
        {"BEGIN; CREATE TABLE t (a INT)", nullptr, true},
        {"SELECT 2", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        Json ran = execute_query(app, id, step.sql, 30);
        ASSERT_TRUE(ran.contains("ok")) << ran.dump();
        if (step.warnings.is_null()) {
            EXPECT_FALSE(ran["ok"].contains("warnings")) << ran.dump();
        } else {
            EXPECT_EQ(ran["ok"]["warnings"], step.warnings);
        }
        EXPECT_EQ(ran["ok"].contains("notice"), step.rolled_back) << ran.dump();
    }

    // Beyond the first hundred they are counted; the keys in their order.
    Json many = execute_query(
        app, id, "DO $$ BEGIN FOR i IN 1..150 LOOP RAISE NOTICE 'n%', i; END LOOP; END $$");
    ASSERT_TRUE(many.contains("ok")) << many.dump();
    ASSERT_EQ(many["ok"]["warnings"].size(), 100u);
    EXPECT_EQ(many["ok"]["warnings"][99], warning(1, "NOTICE", "00000", "n100"));
    EXPECT_EQ(many["ok"]["warnings_total"], 150);
    Json keys = Json::array();
    for (auto it = many["ok"].begin(); it != many["ok"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, Json({"columns", "rows", "rows_affected", "execution_ms", "is_select",
                          "warnings", "warnings_total"}));

    // A failing run answers its text alone.
    Json failed = execute_query(app, id, "DO $$ BEGIN RAISE NOTICE 'antes'; END $$; SELECT x");
    EXPECT_TRUE(failed.contains("err")) << failed.dump();
}

}  // namespace
