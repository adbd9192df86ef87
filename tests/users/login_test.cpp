// How an account logs in, read from MariaDB's mysql.global_priv and from
// MySQL's mysql.user row (fed here as the servers give them), the password
// change that keeps it, and what a copy made through the form leaves out.
#include "users/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "users/grant_rows.h"

namespace {

using users_test::row;

using mysql_driver::MysqlRow;
using users::AccountLogin;
using users::LoginMethod;
using Texts = std::vector<std::string>;

// The account is fixed, and a refusal becomes text starting with "failed: ", so one expected
// column serves both the statements and the errors.
std::string statement(const AccountLogin& login, const std::string& password) {
    auto sql = users::password_statement("'u'@'%'", login, password);
    return sql ? *sql : "failed: " + sql.error().message();
}

// Priv texts as MariaDB 10.11 stores them.
constexpr const char* kEd25519 =
    R"({"access":0,"version_id":101119,"plugin":"ed25519","authentication_string":"GvRmi9ungFjJD9sKjaq/T3CL1LmO2CLpz5I42gnB7Eg","password_last_changed":1797532418})";
// The empty object in auth_or stands for the plugin at the top level, so its place in the array
// sets the order: here unix_socket comes first and mysql_native_password second, although the
// latter is written first.
constexpr const char* kSocketOrNative =
    R"({"access":0,"plugin":"mysql_native_password","authentication_string":"*F33AE6DD04EF4C7C1D3105568E7FB7C1EE16C937","auth_or":[{"plugin":"unix_socket"},{}],"password_last_changed":1797532418})";
// Without auth_or the top-level plugin is the only method.
constexpr const char* kSocketOnly =
    R"({"access":0,"plugin":"unix_socket","authentication_string":"","password_last_changed":1797532418})";
constexpr const char* kGssapiOrEd25519 =
    R"({"plugin":"ed25519","authentication_string":"h","auth_or":[{"plugin":"gssapi","authentication_string":"o'k@REALM"},{}]})";
// The lifetime of 30 days is what counts as expiry here, since password_last_changed is not zero.
constexpr const char* kLockedExpiring =
    R"({"plugin":"mysql_native_password","authentication_string":"*FDD3","max_statement_time":5.000000,"account_locked":true,"password_last_changed":1797532418,"password_lifetime":30})";
// A password_last_changed of 0 is how MariaDB marks a password as already expired; the lifetime of
// -1 only means the server's default, so the zero alone sets the flag.
constexpr const char* kExpiredNow =
    R"({"plugin":"mysql_native_password","authentication_string":"","password_last_changed":0,"default_role":"r1","password_lifetime":-1})";

// IDENTIFIED VIA replaces the whole list of methods, so the statement has to repeat each one in
// its order; one left out would be lost to the account. Methods that take a password get the new
// one, the others keep their own text, and if none takes one, mysql_native_password is added at
// the end.
TEST(Login, MariadbKeepsEveryMethodAndSetsThePasswordOfThoseThatTakeOne) {
    const struct {
        const char* priv;
        std::vector<LoginMethod> methods;
        const char* expected;
    } cases[] = {
        {kEd25519,
         {{"ed25519", "GvRmi9ungFjJD9sKjaq/T3CL1LmO2CLpz5I42gnB7Eg"}},
         "ALTER USER 'u'@'%' IDENTIFIED VIA `ed25519` USING PASSWORD('n\\'w')"},
        {kSocketOrNative,
         {{"unix_socket", ""},
          {"mysql_native_password", "*F33AE6DD04EF4C7C1D3105568E7FB7C1EE16C937"}},
         "ALTER USER 'u'@'%' IDENTIFIED VIA `unix_socket` OR `mysql_native_password` USING "
         "PASSWORD('n\\'w')"},
        // A socket-only account gets a password method beside its socket.
        {kSocketOnly,
         {{"unix_socket", ""}},
         "ALTER USER 'u'@'%' IDENTIFIED VIA `unix_socket` OR `mysql_native_password` USING "
         "PASSWORD('n\\'w')"},
        // A method that keeps a text of its own keeps it, escaped.
        {kGssapiOrEd25519,
         {{"gssapi", "o'k@REALM"}, {"ed25519", "h"}},
         "ALTER USER 'u'@'%' IDENTIFIED VIA `gssapi` USING 'o\\'k@REALM' OR `ed25519` USING "
         "PASSWORD('n\\'w')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priv);
        const std::optional<AccountLogin> login = users::login_from_global_priv(c.priv);
        ASSERT_TRUE(login);
        EXPECT_TRUE(login->mariadb);
        EXPECT_EQ(login->methods, c.methods);
        // The new password has a quote in it, so each expected statement also checks the escaping
        // inside PASSWORD().
        EXPECT_EQ(statement(*login, "n'w"), c.expected);
    }
    // Text that is not JSON and JSON that is not an object both give no login, which callers must
    // check before using it.
    EXPECT_FALSE(users::login_from_global_priv("not json"));
    EXPECT_FALSE(users::login_from_global_priv("[1]"));
    // A name of a method is an identifier: a backtick in it is doubled.
    AccountLogin odd;
    // The mariadb flag is left at its default, and the VIA syntax expected below shows that this
    // default is MariaDB. The unknown plugin is taken as one without a password, so the native
    // method is added beside it.
    odd.methods = {{"x`y", ""}};
    EXPECT_EQ(statement(odd, "p"),
              "ALTER USER 'u'@'%' IDENTIFIED VIA `x``y` OR "
              "`mysql_native_password` USING PASSWORD('p')");
}

// A MySQL account is written with a single method, so there is nowhere to put a password beside
// auth_socket; the error comes back in place of a statement and nothing reaches the server.
TEST(Login, MysqlSetsThePasswordOfItsOneMethodOrRefusesBeforeSending) {
    const struct {
        // A NULL plugin leaves no method to name, and the statement then drops the WITH part and
        // says IDENTIFIED BY alone.
        std::optional<std::string> plugin;
        const char* expected;
    } cases[] = {
        {"caching_sha2_password",
         "ALTER USER 'u'@'%' IDENTIFIED WITH `caching_sha2_password` BY 'p\\\\'"},
        {"mysql_native_password",
         "ALTER USER 'u'@'%' IDENTIFIED WITH `mysql_native_password` BY 'p\\\\'"},
        {"sha256_password", "ALTER USER 'u'@'%' IDENTIFIED WITH `sha256_password` BY 'p\\\\'"},
        {"auth_socket",
         "failed: La cuenta entra con auth_socket, que no usa contraseña, y MySQL no admite otro "
         "método a su lado"},
        {std::nullopt, "ALTER USER 'u'@'%' IDENTIFIED BY 'p\\\\'"},
    };
    for (const auto& c : cases) {
        // The last argument says whether the row is from MariaDB; false selects the MySQL form of
        // the statement.
        const AccountLogin login = users::login_from_user_row(
            row({{"User", "u"}, {"plugin", c.plugin}, {"authentication_string", "x"}}), false);
        EXPECT_FALSE(login.mariadb);
        // The password is p and one backslash, which must come out doubled inside the literal, or
        // it would escape the closing quote.
        EXPECT_EQ(statement(login, "p\\"), c.expected) << c.plugin.value_or("NULL");
    }
}

TEST(Login, LockExpiryAndStatementTimeOfEachServer) {
    // Each flag has a fixed place, locked, expire, time, and a dash means not set, so a failure
    // shows which one differs.
    const auto flags = [](const AccountLogin& login) {
        return Texts{login.locked ? "locked" : "-", login.password_expire ? "expire" : "-",
                     login.statement_time ? "time" : "-"};
    };
    EXPECT_EQ(flags(*users::login_from_global_priv(kLockedExpiring)),
              (Texts{"locked", "expire", "time"}));
    EXPECT_EQ(flags(*users::login_from_global_priv(kExpiredNow)), (Texts{"-", "expire", "-"}));
    // A password_last_changed other than zero, with no lifetime, lock or time limit in the text,
    // sets none of the flags.
    EXPECT_EQ(flags(*users::login_from_global_priv(kSocketOrNative)), (Texts{"-", "-", "-"}));

    // MySQL 8's row: the flags are Y/N, a lifetime of the account's own is
    // not NULL.
    EXPECT_EQ(flags(users::login_from_user_row(row({{"plugin", "caching_sha2_password"},
                                                    {"account_locked", "Y"},
                                                    {"password_expired", "N"},
                                                    {"password_lifetime", "90"}}),
                                               false)),
              (Texts{"locked", "expire", "-"}));
    // Here the expiry comes from password_expired alone, as the lifetime is NULL; in the row
    // before it was the other way round, N with a lifetime of 90. Either one is enough.
    EXPECT_EQ(flags(users::login_from_user_row(row({{"plugin", "caching_sha2_password"},
                                                    {"account_locked", "N"},
                                                    {"password_expired", "Y"},
                                                    {"password_lifetime", std::nullopt}}),
                                               false)),
              (Texts{"-", "expire", "-"}));
    // MariaDB's mysql.user view, read when global_priv cannot be.
    EXPECT_EQ(flags(users::login_from_user_row(row({{"plugin", "mysql_native_password"},
                                                    {"password_expired", "N"},
                                                    {"max_statement_time", "0.000000"}}),
                                               true)),
              (Texts{"-", "-", "-"}));
    // The limit counts by its value and not by the column being there: 0.000000 above means no
    // limit, 2.500000 sets the flag. This row has no password_expired or account_locked column,
    // and a missing column reads as not set.
    EXPECT_EQ(
        flags(users::login_from_user_row(
            row({{"plugin", "mysql_native_password"}, {"max_statement_time", "2.500000"}}), true)),
        (Texts{"-", "-", "time"}));
}

TEST(NotCarried, NamesWhatTheFormLeavesOutOfACopy) {
    // A login with just mysql_native_password adds nothing to the result, so what the cases using
    // it expect comes from their grant lines alone.
    const AccountLogin plain = *users::login_from_global_priv(
        R"({"plugin":"mysql_native_password","authentication_string":"*A"})");
    AccountLogin mysql;
    // The flag decides how ALL PRIVILEGES on one database is read: on MariaDB it is reported as
    // partly left out, on MySQL it adds nothing.
    mysql.mariadb = false;
    mysql.methods = {{"caching_sha2_password", "$A$"}};
    const struct {
        const char* name;
        // These are SHOW GRANTS lines, and keywords inside quotes or backticks must not be taken
        // for syntax: the issuer '/CN=ROLE ON x', the subject 'GRANT' and the column `a ON b` are
        // there to catch a reader that splits on the bare words. An empty list leaves only the
        // login to report on.
        Texts lines;
        AccountLogin login;
        // Labels come in the order they are met, grant lines first, and a repeated one is given
        // once: two ALL PRIVILEGES lines on MariaDB yield a single entry. Several login methods
        // make one entry joined with OR, so a socket beside the native password names both,
        // although the native method alone would not be listed.
        Texts expected;
    } cases[] = {
        {"what the form holds",
         {"GRANT SELECT, PROCESS ON *.* TO `u`@`%` IDENTIFIED BY PASSWORD '*A' REQUIRE ISSUER "
          "'/CN=ROLE ON x' SUBJECT 'GRANT' WITH GRANT OPTION MAX_USER_CONNECTIONS 3",
          "GRANT USAGE ON `shop\\_db`.* TO `u`@`%` WITH GRANT OPTION",
          "GRANT SELECT, INSERT ON `app_%`.* TO `u`@`%`"},
         plain,
         {}},
        {"MariaDB: table, column, routine, PROXY, roles, default role, DELETE HISTORY",
         {"GRANT `r1` TO `u`@`%`", "GRANT USAGE ON *.* TO `u`@`%`",
          "GRANT SELECT, DELETE HISTORY ON `mysql`.* TO `u`@`%`",
          "GRANT SELECT (`User`) ON `mysql`.`user` TO `u`@`%`",
          "GRANT SELECT ON `mysql`.`db` TO `u`@`%`",
          "GRANT EXECUTE ON PROCEDURE `db`.`p` TO `u`@`%`", "GRANT PROXY ON `x1`@`%` TO `u`@`%`",
          "SET DEFAULT ROLE `r1` FOR `u`@`%`"},
         plain,
         {"roles", "DELETE HISTORY", "permisos de columna", "permisos de tabla",
          "permisos de rutina", "PROXY", "rol por defecto"}},
        {"a column named like a keyword is a column",
         {"GRANT UPDATE (`a ON b`, `TO`) ON `d`.`t` TO `u`@`%`"},
         plain,
         {"permisos de columna"}},
        {"ALL PRIVILEGES holds more than the catalogue on MariaDB",
         {"GRANT ALL PRIVILEGES ON *.* TO `u`@`%`", "GRANT ALL PRIVILEGES ON `d`.* TO `u`@`%`"},
         plain,
         {"parte de ALL PRIVILEGES"}},
        {"MySQL: ALL at database level is the catalogue; dynamic privileges, roles, partial "
         "revokes",
         {"GRANT USAGE ON *.* TO `u`@`%`", "GRANT BACKUP_ADMIN,XA_RECOVER_ADMIN ON *.* TO `u`@`%`",
          "GRANT ALL PRIVILEGES ON `d`.* TO `u`@`%`", "GRANT `r`@`%` TO `u`@`%`",
          "REVOKE INSERT ON `mysql`.* FROM `u`@`%`"},
         mysql,
         {"BACKUP_ADMIN", "XA_RECOVER_ADMIN", "roles", "revocaciones parciales"}},
        {"another login method",
         {"GRANT USAGE ON *.* TO `u`@`%` IDENTIFIED VIA ed25519 USING 'h'"},
         *users::login_from_global_priv(kEd25519),
         {"método de acceso ed25519"}},
        {"a socket beside the password",
         {},
         *users::login_from_global_priv(kSocketOrNative),
         {"método de acceso unix_socket OR mysql_native_password"}},
        {"limits, lock and expiry the form has no field for",
         {},
         *users::login_from_global_priv(kLockedExpiring),
         {"MAX_STATEMENT_TIME", "ACCOUNT LOCK", "PASSWORD EXPIRE"}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the remaining cases run after a mismatch, and the case name tells which
        // one failed.
        EXPECT_EQ(users::not_carried(c.lines, c.login), c.expected) << c.name;
    }
}

}  // namespace
