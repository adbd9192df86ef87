// The statements that switch to, create or drop a database, read as the
// server reads them, and what a script does to databases other than the
// chosen one.
#include "sql/database_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sql/split.h"

namespace {

using sql::DatabaseChange;
using sql::DatabaseStatement;

// Feeds MySQL statements to the reader that recognises USE, CREATE DATABASE and DROP DATABASE,
// then checks what is built on it for whole scripts. The first test is a table of single
// statements, each with the change and name expected, or nothing when the statement is not one of
// the three. The second splits a dump into statements and passes the list, with the chosen
// database, to other_databases, which reports the rest, and to statements_kept_in, which filters
// the list.
struct StatementCase {
    const char* statement;
    std::optional<DatabaseStatement> expected;
};

TEST(DatabaseSwitch, StatementsAreReadAsTheServerReadsThem) {
    const auto use = [](std::string name) {
        return DatabaseStatement{DatabaseChange::use, std::move(name)};
    };
    const auto create = [](std::string name) {
        return DatabaseStatement{DatabaseChange::create, std::move(name)};
    };
    const auto drop = [](std::string name) {
        return DatabaseStatement{DatabaseChange::drop, std::move(name)};
    };
    // Names come back without their quotes and with doubled quotes halved, so `a``b` is read as
    // a`b, and letter case is kept. Single quotes make a text and not a name. IF EXISTS goes only
    // with DROP and IF NOT EXISTS only with CREATE; "--" without a blank after it begins no
    // comment.
    const StatementCase cases[] = {
        {"USE tienda", use("tienda")},
        {"use `tienda`", use("tienda")},
        {"UsE`a``b`", use("a`b")},
        {"USE \"x\"\"y\"", use("x\"y")},
        {"USE Tienda_2$", use("Tienda_2$")},
        {"USE año", use("año")},
        {"-- antes\n# y antes\n/* y más */ USE /* en medio */ tienda", use("tienda")},
        {"/*!40000 USE tienda */", use("tienda")},
        {"CREATE DATABASE tienda", create("tienda")},
        {"create schema if not exists `tienda` DEFAULT CHARACTER SET utf8mb4", create("tienda")},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `tienda` /*!40100 DEFAULT CHARACTER SET "
         "utf8mb4 */",
         create("tienda")},
        {"CREATE OR REPLACE DATABASE tienda", create("tienda")},
        {"/*M!100100 CREATE DATABASE tienda */", create("tienda")},
        {"DROP DATABASE tienda", drop("tienda")},
        {"drop SCHEMA IF EXISTS `tienda`", drop("tienda")},
        {"/*!40000 DROP DATABASE IF EXISTS `tienda`*/", drop("tienda")},
        {"DROP\n\tDATABASE\r\nIF   EXISTS\ntienda", drop("tienda")},
        // Not one of them.
        {"USE", std::nullopt},
        {"USE 'tienda'", std::nullopt},
        {"USE `tienda", std::nullopt},
        {"/* USE tienda */ SELECT 1", std::nullopt},
        {"-- USE tienda\nSELECT 1", std::nullopt},
        {"SELECT 'USE tienda'", std::nullopt},
        {"USES tienda", std::nullopt},
        {"CREATE TABLE tienda (a INT)", std::nullopt},
        {"CREATE DATABASE IF EXISTS tienda", std::nullopt},
        {"CREATE OR DATABASE tienda", std::nullopt},
        {"DROP TABLE IF EXISTS `tienda`", std::nullopt},
        {"DROP DATABASE IF NOT EXISTS tienda", std::nullopt},
        {"ALTER DATABASE tienda CHARACTER SET utf8mb4", std::nullopt},
        {"--USE tienda", std::nullopt},
    };
    for (const StatementCase& c : cases) {
        EXPECT_EQ(sql::mysql_database_statement(c.statement), c.expected) << c.statement;
    }
}

TEST(DatabaseSwitch, AScriptsOtherDatabasesAreNamedOnceWithWhatItDoesToThem) {
    // A dump written for `tienda` with its database dropped and created,
    // imported into `copia`; names differ by case, and the chosen one is no
    // other database.
    const std::vector<std::string> statements = sql::split_sql_statements(
        "SET NAMES utf8mb4;\n"
        "USE copia;\n"
        "/*!40000 DROP DATABASE IF EXISTS `tienda`*/;\n"
        "CREATE DATABASE IF NOT EXISTS `tienda`;\n"
        "USE `tienda`;\n"
        "DROP TABLE IF EXISTS `t`;\n"
        "CREATE TABLE `t` (a INT);\n"
        "USE Copia;\n"
        "USE tienda;\n"
        "CREATE DATABASE copia;\n",
        sql::Dialect::mysql);
    // Stops here if the splitter gives another count, as the lists expected below are worked out
    // from these ten statements.
    ASSERT_EQ(statements.size(), 10u);

    // Databases are listed in the order they first appear, and the second USE tienda adds nothing.
    // The changes are expected as use, create, drop although the script drops first. "Copia"
    // differs from "copia" by case and so counts as another database.
    EXPECT_EQ(sql::other_databases(statements, "copia"),
              (std::vector<sql::OtherDatabase>{
                  {"tienda", {DatabaseChange::use, DatabaseChange::create, DatabaseChange::drop}},
                  {"Copia", {DatabaseChange::use}}}));
    // Five of the ten go: the drop and the creation of tienda, its two USE statements and USE
    // Copia. Table statements stay, and so do those that name the chosen database itself.
    EXPECT_EQ(
        sql::statements_kept_in(statements, "copia"),
        (std::vector<std::string>{"SET NAMES utf8mb4", "USE copia", "DROP TABLE IF EXISTS `t`",
                                  "CREATE TABLE `t` (a INT)", "CREATE DATABASE copia"}));

    // Into its own database the script changes no other.
    const std::vector<std::string> own = {"USE `tienda`", "CREATE TABLE t (a INT)"};
    // The quotes around the name in USE `tienda` do not matter: it is the chosen database, so
    // nothing is reported and the list comes back unchanged.
    EXPECT_EQ(sql::other_databases(own, "tienda"), std::vector<sql::OtherDatabase>{});
    EXPECT_EQ(sql::statements_kept_in(own, "tienda"), own);
}

}  // namespace
