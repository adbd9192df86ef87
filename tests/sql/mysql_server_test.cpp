// Executable comments as each server reads them: the versions MySQL and
// MariaDB read, and /*M! ... */ on MariaDB alone.
#include <gtest/gtest.h>

#include "sql/mysql_tokens.h"

namespace {

TEST(MysqlServer, VersionTextsAreRead) {
    const sql::MysqlServer mariadb = sql::mysql_server_of("10.11.6-MariaDB-0+deb12u1-log");
    EXPECT_TRUE(mariadb.mariadb);
    EXPECT_EQ(mariadb.version, 101106u);
    const sql::MysqlServer mysql = sql::mysql_server_of("8.0.36");
    EXPECT_FALSE(mysql.mariadb);
    EXPECT_EQ(mysql.version, 80036u);
}

TEST(MysqlServer, ExecutableCommentsRunWhereTheServerRunsThem) {
    const sql::MysqlServer mariadb{true, 101106};
    const sql::MysqlServer mysql{false, 80036};
    struct Case {
        const char* comment;
        bool on_mariadb;
        bool on_mysql;
    } cases[] = {
        {"/*! USE x */", true, true},
        {"/*!40101 SET NAMES utf8 */", true, true},
        {"/*!80036 USE x */", true, true},
        {"/*!80037 USE x */", true, false},
        // MariaDB reads six digits; MySQL five, the sixth is code to it
        // (10000 is a version MySQL runs: "0 USE x" then goes to it).
        {"/*!999999 USE x */", false, false},
        {"/*!100000 USE x */", true, true},
        {"/*!101107 USE x */", false, true},
        {"/*M!100000 USE x */", true, false},
        {"/*M! USE x */", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql::runs_on(c.comment, mariadb), c.on_mariadb) << c.comment;
        EXPECT_EQ(sql::runs_on(c.comment, mysql), c.on_mysql) << c.comment;
    }
}

}  // namespace
