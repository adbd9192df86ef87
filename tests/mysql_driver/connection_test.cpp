/*
 * Checks the MySQL client layer, mostly against a live server: how saved settings become
 * connection options, which error texts come back, and how result sets and cells are read. A
 * typical test takes a target, opens a connection from it, runs a statement and compares the rows
 * or the error message. Users, the global SQL mode and stored procedures are set up through admin,
 * outside the connection under test. Changes to server-wide state must be undone by the test that
 * makes them, because other sessions on that server would see them.
 */
#include <gtest/gtest.h>

#include "mysql_driver/mysql.h"
#include "mysql_driver/mysql_test_server.h"

namespace {
using mysql_driver::MysqlRow;
using mysql_test::admin;
using mysql_test::server;
using mysql_test::target;

// Opens a new connection for every call, so session settings do not carry over from one call to
// the next. A failure is recorded and gives an empty vector, and the test goes on; callers
// therefore assert the row count before they index.
std::vector<MysqlRow> query(const mysql_driver::MysqlTarget& t, const std::string& sql) {
    auto connection = mysql_driver::mysql_connect(t);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(connection) << connection.error().message();
    if (!connection) return {};
    auto rows = mysql_driver::mysql_query_rows(*connection, sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().message();
    return rows ? *rows : std::vector<MysqlRow>{};
}

TEST(MysqlConnect, BuildsOptionsFromTheSavedSettings) {
    struct Case {
        std::string_view host;
        std::string_view expected;
    };
    for (const Case c :
         {Case{" LocalHost ", "127.0.0.1"}, Case{"", "127.0.0.1"}, Case{" \t", "127.0.0.1"},
          Case{" db.example ", "db.example"}, Case{"localhost.example", "localhost.example"}}) {
        // The host is trimmed, and an empty host or localhost in any case becomes 127.0.0.1. The
        // whole name has to match, so "localhost.example" is kept. The saved library name
        // "LIBMYSQL" also ends up as "libmariadb".
        auto options = mysql_driver::mysql_connect_options(c.host, 3307, " u ", " p ", std::nullopt,
                                                           "LIBMYSQL");
        EXPECT_EQ(options.host, c.expected) << c.host;
        EXPECT_EQ(options.user, " u ");  // user and password are taken as typed
        EXPECT_EQ(options.password, " p ");
        EXPECT_EQ(options.port, 3307);
        EXPECT_EQ(options.client_lib, "libmariadb");
    }
    // An empty database name means that none is selected, but two blanks are kept as a name.
    EXPECT_FALSE(mysql_driver::mysql_connect_options("h", 1, "u", "p", "", std::nullopt).database);
    EXPECT_EQ(mysql_driver::mysql_connect_options("h", 1, "u", "p", "  ", std::nullopt).database,
              "  ");
}

TEST(MysqlConnect, ReachesTheServerOverTcpForLocalhostAndAnEmptyHost) {
    const auto s = server();
    // On Unix, MySQL client libraries take the host "localhost" as a request for the socket file
    // and ignore the port. Replacing it with the address makes the connection use TCP and the
    // configured port.
    for (std::string_view host : {" LOCALHOST ", ""}) {
        auto t = mysql_driver::connect_mysql(host, s.port, s.user, s.password, std::nullopt,
                                             std::nullopt);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ((*t)->options.host, "127.0.0.1");
        // A TCP session reports the client's address, a socket session "localhost".
        auto rows = query(**t, "SELECT SUBSTRING_INDEX(USER(), '@', -1), DATABASE()");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(mysql_driver::mysql_row_opt_string(rows[0], 0), "127.0.0.1");
        EXPECT_EQ(mysql_driver::mysql_row_opt_string(rows[0], 1),
                  std::nullopt);  // no database selected
    }
}

TEST(MysqlConnect, PassesTheServersTextsUnchanged) {
    const auto s = server();
    auto wrong = mysql_driver::connect_mysql(s.host, s.port, s.user, "wrong-password", std::nullopt,
                                             std::nullopt);
    ASSERT_FALSE(wrong);
    // The server puts the client's address in this text, so the comparison also depends on a TCP
    // connection from 127.0.0.1.
    EXPECT_EQ(wrong.error().message(),
              "Access denied for user '" + s.user + "'@'127.0.0.1' (using password: YES)");

    auto no_database = mysql_driver::connect_mysql(s.host, s.port, s.user, s.password,
                                                   "no_such_db_xyz", std::nullopt);
    ASSERT_FALSE(no_database);
    EXPECT_EQ(no_database.error().message(), "Unknown database 'no_such_db_xyz'");

    // Blanks are a name like any other: passed to the server untrimmed.
    auto blanks =
        mysql_driver::connect_mysql(s.host, s.port, s.user, s.password, "  ", std::nullopt);
    ASSERT_FALSE(blanks);
    EXPECT_EQ(blanks.error().message(), "Incorrect database name '  '");

    // Nothing is expected to listen on port 1. No server answers here, so the wording is not the
    // server's and only the address is looked for.
    auto refused =
        mysql_driver::connect_mysql(s.host, 1, s.user, s.password, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos)
        << refused.error().message();
}

TEST(MysqlConnect, RefusesAZeroCharacterBeforeConnecting) {
    const auto s = server();
    struct Case {
        std::string user, password, database, host;
        std::size_t position;
    };
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the zero; a plain literal converted to std::string would
    // end there. Positions count from 0 within the offending value, so "ro\0ot" gives 2 and a
    // leading zero gives 0.
    const Case cases[] = {
        {"ro\0ot"s, "pw", "", s.host, 2},
        {s.user, "pas\0s"s, "", s.host, 3},
        {s.user, s.password, "\0db"s, s.host, 0},
        {s.user, s.password, "", "127.0\0.1"s, 5},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh working settings, so the field with the zero is the only
        // thing that can make it fail.
        auto t = target();
        ASSERT_TRUE(t);
        auto options = t->options;
        options.user = c.user;
        options.password = c.password;
        // An empty name in the table means that the case does not test the database, and the
        // target's own setting stays.
        if (!c.database.empty()) options.database = c.database;
        options.host = c.host;
        mysql_driver::MysqlTarget changed{options, t->api};
        auto connection = mysql_driver::mysql_connect(changed);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().message(),
                  "nul byte found in provided data at position: " + std::to_string(c.position));
    }
    auto connection = mysql_driver::mysql_connect(*target());
    ASSERT_TRUE(connection);
    // The length is given because the zero would otherwise end the string. The text has 10 bytes:
    // "SELECT " takes 0 to 6, the opening quote is 7 and the zero is 8.
    auto status = mysql_driver::mysql_exec(*connection, std::string("SELECT '\0'", 10));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "nul byte found in provided data at position: 8");
}

TEST(MysqlConnect, SessionsReadBackslashEscapesWhateverTheServerMode) {
    // A global mode applies only to sessions opened after the change, and query() below opens its
    // connection after this line.
    admin("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    // Restored in a destructor because a failed ASSERT returns from the test at once, and the mode
    // would then stay on for later sessions.
    struct Restore {
        ~Restore() {
            admin("SET GLOBAL sql_mode = REPLACE(@@GLOBAL.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
        }
    } restore;
    // The server receives O\'Brien. With NO_BACKSLASH_ESCAPES in force the quote after the
    // backslash would end the string and the statement would not parse.
    auto rows = query(*target(), "SELECT 'O\\'Brien', @@SESSION.sql_mode");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(rows[0], 0), "O'Brien");
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(rows[0], 1)->find("NO_BACKSLASH_ESCAPES"),
              std::string::npos);
}

TEST(MysqlConnect, AccountsOfAClientPluginConnectThroughTheShippedPlugins) {
    admin("INSTALL PLUGIN IF NOT EXISTS ed25519 SONAME 'auth_ed25519'");
    // Removes an account left by a run that stopped early, since CREATE USER fails when the
    // account exists.
    admin("DROP USER IF EXISTS 'tsq_ed25519'@'127.0.0.1'");
    admin(
        "CREATE USER 'tsq_ed25519'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('clave ed')");
    auto t = target(std::nullopt, std::string("tsq_ed25519"), std::string("clave ed"));
    ASSERT_TRUE(t);
    auto status = mysql_driver::mysql_ping(*t);
    // EXPECT instead of ASSERT, so that the account is still dropped when the connection fails.
    EXPECT_TRUE(status) << status.error().message();
    admin("DROP USER 'tsq_ed25519'@'127.0.0.1'");
}

TEST(MysqlConnect, PingChecksTheSettings) {
    auto good = target();
    ASSERT_TRUE(good);
    EXPECT_TRUE(mysql_driver::mysql_ping(*good));
    // Building a target does not check the password; the ping does, by connecting with these
    // settings.
    auto bad = target(std::nullopt, std::nullopt, std::string("nope"));
    auto status = mysql_driver::mysql_ping(*bad);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find("Access denied"), std::string::npos);
}

TEST(MysqlRows, ReadsEveryResultSetOfAStatement) {
    mysql_test::ScratchDatabase db("tsq_rows_sets");
    admin(
        "CREATE PROCEDURE `tsq_rows_sets`.two_sets() BEGIN SELECT 1 AS a, 'x' AS b; "
        "SELECT 2 AS c UNION ALL SELECT 3; END");
    // The rows of both sets arrive in one flat list, one from the first SELECT and two from the
    // second. Only the column list attached to each row tells which set it came from.
    auto rows = query(*target(db.name()), "CALL two_sets()");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0].columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(rows[0], 1), "x");
    EXPECT_EQ(*rows[1].columns, (std::vector<std::string>{"c"}));
    EXPECT_EQ(mysql_driver::mysql_row_int(rows[1], 0), 2u);
    EXPECT_EQ(mysql_driver::mysql_row_int(rows[2], 0), 3u);
    EXPECT_EQ(rows[1].columns.get(), rows[2].columns.get());  // one descriptor list per set

    // A statement without a result set gives no rows and no error. The table outlives the
    // connection that created it, so the UPDATE on the next connection finds it.
    EXPECT_TRUE(query(*target(db.name()), "CREATE TABLE t (a INT)").empty());
    EXPECT_TRUE(query(*target(db.name()), "UPDATE t SET a = 1").empty());
}

TEST(MysqlRows, AFailureAfterTheFirstResultSetIsAnError) {
    mysql_test::ScratchDatabase db("tsq_rows_fail");
    admin(
        "CREATE PROCEDURE `tsq_rows_fail`.then_fail() BEGIN SELECT 1 AS a; "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fallo del procedimiento'; END");
    auto t = target(db.name());
    {
        auto connection = mysql_driver::mysql_connect(*t);
        ASSERT_TRUE(connection);
        // The first SELECT succeeds and the error arrives only with a later result. The row
        // already read must not be returned as if the call had completed.
        auto rows = mysql_driver::mysql_query_rows(*connection, "CALL then_fail()");
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().message(), "fallo del procedimiento");
    }
    {
        auto connection = mysql_driver::mysql_connect(*t);
        ASSERT_TRUE(connection);
        // Running the statement reports success as soon as the first result is there, so the
        // procedure's error appears only when the remaining results are drained. Code that uses
        // mysql_exec has to drain to learn of it.
        ASSERT_TRUE(mysql_driver::mysql_exec(*connection, "CALL then_fail()"));
        auto drained = mysql_driver::mysql_drain_results(*connection);
        ASSERT_FALSE(drained);
        EXPECT_EQ(drained.error().message(), "fallo del procedimiento");
    }
    auto connection = mysql_driver::mysql_connect(*t);
    ASSERT_TRUE(connection);
    auto rows = mysql_driver::mysql_query_rows(*connection, "SELECT * FROM missing_table");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "Table 'tsq_rows_fail.missing_table' doesn't exist");
}

TEST(MysqlRows, CellsKeepTheirBytesAndReadAsText) {
    // The doubled backslash reaches the server as \0, which it turns into a zero byte inside the
    // text.
    auto rows = query(*target(), "SELECT NULL, '', 0xFFFE, 'a\\0b', 'ñandú', 42");
    ASSERT_EQ(rows.size(), 1u);
    const MysqlRow& row = rows[0];
    ASSERT_EQ(row.cells.size(), 6u);
    EXPECT_EQ(row.cells[0], std::nullopt);
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 0), std::nullopt);  // NULL is no text, not ""
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 1), "");
    EXPECT_EQ(row.cells[2], std::string("\xFF\xFE"));
    // The cell keeps the raw bytes, and only reading it as text replaces invalid UTF-8, with one
    // U+FFFD for each of the two bytes.
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 2), "\uFFFD\uFFFD");
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 3), std::string("a\0b", 3));
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 4), "ñandú");
    EXPECT_EQ(mysql_driver::mysql_row_opt_string(row, 6), std::nullopt);  // past the last column
}

TEST(MysqlRows, ReadsUnsignedIntegersStrictly) {
    auto columns = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"v"});
    struct Case {
        mysql_driver::MysqlValue cell;
        std::uint64_t expected;
    };
    // Only digits with an optional plus sign are read. NULL, blanks, a minus sign and overflow all
    // give 0, so the result alone does not show whether the cell held a number.
    const Case cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-5", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {" 5", 0},
        {"5 ", 0},
        {"", 0},
        {"+", 0},
        {"1.5", 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        MysqlRow row{{c.cell}, columns};
        EXPECT_EQ(mysql_driver::mysql_row_int(row, 0), c.expected) << c.cell.value_or("NULL");
    }
    MysqlRow row{{std::string("9")}, columns};
    // An index past the last cell reads as 0, the same as NULL.
    EXPECT_EQ(mysql_driver::mysql_row_int(row, 1), 0u);
}

}  // namespace
