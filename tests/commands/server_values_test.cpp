// What the servers hold, as execute_query answers it through tessarond-invoke
// on the test servers: MySQL bytes as SQL literals of those bytes.
#include <gtest/gtest.h>

#include <string>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;

class MysqlValues : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    std::string open(InvokeProcess& app) {
        const std::string id = save_connection(app, Json{{"name", "maria"},
                                                         {"host", server_.host},
                                                         {"port", server_.port},
                                                         {"user", server_.user},
                                                         {"password", server_.password},
                                                         {"database", nullptr},
                                                         {"db_type", "mysql"}});
        EXPECT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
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

}  // namespace
