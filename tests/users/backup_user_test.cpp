// The backup service's account, created on the test MariaDB through an open
// connection of the registry, as the backup wizard does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/registry.h"
#include "users/account_support.h"
#include "users/users.h"

namespace {

using mysql_test::admin;
using mysql_test::ScratchDatabase;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using users_test::account_count;
using users_test::logs_in;
using users_test::ScratchAccount;
using users_test::show_grants;

// The list goes to the server in this order, but SHOW GRANTS prints privileges in the server's own
// order, so the grant expected below reads SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER.
constexpr const char* kPrivileges = "SELECT, SHOW VIEW, TRIGGER, LOCK TABLES, EVENT";

// Registers a connection of the test server as this account under `id`.
void open_as(const std::string& id, const std::string& user = "",
             const std::string& password = "") {
    // With an empty user the password argument is ignored and the test server's default target is
    // used, so only the tests about refusals pass credentials.
    auto target =
        user.empty() ? mysql_test::target() : mysql_test::target(std::nullopt, user, password);
    // ASSERT_TRUE needs a function that returns void, and a failure here leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(target);
    db::register_mysql_connection(id, target);
}

// Account and password arrive at the service already quoted or escaped, while the database name
// goes in raw, so the quoting and pattern escaping seen in the grants is done by
// mysql_create_backup_user itself.
util::Result<bool> create_backup_user(const std::string& id, const std::string& user,
                                      const std::string& password, const std::string& database) {
    return users::mysql_create_backup_user(id, users::mysql_account_literal(user, "%"),
                                           users::escape_single_quotes(password), kPrivileges,
                                           database);
}

// "new" for an account made, "existed" for one that took the new password.
std::string outcome(const util::Result<bool>& created) {
    // The error has to be checked first, since only a successful result holds the bool: true for a
    // new account, false for one that was already there.
    if (!created) return created.error().message();
    return *created ? "new" : "existed";
}

TEST(BackupUser, ARerunGivesTheAccountTheNewPassword) {
    ScratchDatabase db("tsqu_bk_db");
    // In a GRANT the database name is a pattern where an underscore matches any one character, so
    // an unescaped tsqu_bk_db would cover tsqu_bkxdb too.
    ScratchDatabase lookalike("tsqu_bkxdb");
    ScratchAccount account("tsqu_bk");
    open_as("tsqu-backup-root");

    // The password holds a quote and one backslash; logging in with the same text shows that both
    // survive the trip through the SQL literal.
    ASSERT_EQ(outcome(create_backup_user("tsqu-backup-root", "tsqu_bk", "first'\\pw", db.name())),
              "new");
    EXPECT_TRUE(logs_in("tsqu_bk", "first'\\pw"));
    ASSERT_EQ(outcome(create_backup_user("tsqu-backup-root", "tsqu_bk", "second-pw", db.name())),
              "existed");
    EXPECT_TRUE(logs_in("tsqu_bk", "second-pw"));
    // The old password must stop working, which shows the rerun replaced it instead of adding a
    // second way in.
    EXPECT_FALSE(logs_in("tsqu_bk", "first'\\pw"));

    // One database, and not those its name matches as a pattern.
    const std::vector<std::string> grants = show_grants("tsqu_bk", "%");
    // The first line is the account's global grant, the second the one on the database; a second
    // run must not add a third.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1],
              "GRANT SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER ON `tsqu\\_bk\\_db`.* TO "
              "`tsqu_bk`@`%`");
    // The list is read as the new account, because an administrator would see both databases
    // whatever was granted.
    auto visible = mysql_driver::mysql_list_databases(
        *mysql_test::target(std::nullopt, "tsqu_bk", "second-pw"));
    ASSERT_TRUE(visible) << visible.error().message();
    EXPECT_THAT(*visible, Contains(db.name()));
    EXPECT_THAT(*visible, Not(Contains(lookalike.name())));
}

// A backtick is doubled only while the name is written as an identifier in the statement. The
// grant table keeps it single, with just the underscore escaped as a pattern character.
TEST(BackupUser, ADatabaseNameWithABacktickIsQuoted) {
    ScratchDatabase db("tsqu_bk`tick");
    ScratchAccount account("tsqu_bk_tick");
    open_as("tsqu-backup-tick");
    ASSERT_EQ(outcome(create_backup_user("tsqu-backup-tick", "tsqu_bk_tick", "pw-tick", db.name())),
              "new");
    EXPECT_EQ(mysql_test::first_column("SELECT Db FROM mysql.db WHERE user = 'tsqu_bk_tick'"),
              (std::vector<std::optional<std::string>>{"tsqu\\_bk`tick"}));
}

TEST(BackupUser, ABackslashInTheDatabaseNameNamesThatDatabaseAlone) {
    ScratchDatabase db("tsqu_bk_a\\b");
    // In a grant pattern a backslash escapes the character after it, so a\b left as it is would
    // name ab, this database. Doubled, as in the stored row below, it stands for itself.
    ScratchDatabase joined("tsqu_bk_ab");
    ScratchAccount account("tsqu_bk_bs");
    open_as("tsqu-backup-bs");
    ASSERT_EQ(outcome(create_backup_user("tsqu-backup-bs", "tsqu_bk_bs", "pw-slash", db.name())),
              "new");
    EXPECT_EQ(mysql_test::first_column("SELECT Db FROM mysql.db WHERE user = 'tsqu_bk_bs'"),
              (std::vector<std::optional<std::string>>{"tsqu\\_bk\\_a\\\\b"}));
    auto visible = mysql_driver::mysql_list_databases(
        *mysql_test::target(std::nullopt, "tsqu_bk_bs", "pw-slash"));
    ASSERT_TRUE(visible) << visible.error().message();
    EXPECT_THAT(*visible, Contains(db.name()));
    EXPECT_THAT(*visible, Not(Contains(joined.name())));
}

TEST(BackupUser, EachRefusalNamesTheStepThatFailed) {
    ScratchDatabase db("tsqu_bk_refused");

    ScratchAccount weak("tsqu_bk_weak");
    admin("CREATE USER " + weak.sql() + " IDENTIFIED BY 'weak-pw'");
    // Reading the grant tables is allowed to this account but creating users is not, so the
    // refusal comes from the CREATE USER step.
    admin("GRANT SELECT ON mysql.* TO " + weak.sql());
    open_as("tsqu-backup-weak", "tsqu_bk_weak", "weak-pw");
    ScratchAccount never("tsqu_bk_never");
    EXPECT_EQ(
        outcome(create_backup_user("tsqu-backup-weak", "tsqu_bk_never", "pw-never", db.name())),
        "No se pudo crear el usuario: Access denied; you need (at least one of) the CREATE "
        "USER privilege(s) for this operation");
    EXPECT_EQ(account_count("tsqu_bk_never", "%"), "0");

    ScratchAccount creator("tsqu_bk_creator");
    admin("CREATE USER " + creator.sql() + " IDENTIFIED BY 'creator-pw'");
    // CREATE USER alone gets past the first step, but the account holds nothing on the database
    // that it could pass on, so the GRANT is the one refused.
    admin("GRANT CREATE USER ON *.* TO " + creator.sql());
    open_as("tsqu-backup-creator", "tsqu_bk_creator", "creator-pw");
    ScratchAccount stays("tsqu_bk_stays");
    EXPECT_EQ(
        outcome(create_backup_user("tsqu-backup-creator", "tsqu_bk_stays", "pw-stays", db.name())),
        "No se pudieron asignar permisos: Access denied for user 'tsqu_bk_creator'@'%' to "
        "database 'tsqu\\_bk\\_refused'");
    // A refused GRANT does not undo the account: it stays, with its password working and without
    // the database privileges.
    EXPECT_EQ(account_count("tsqu_bk_stays", "%"), "1");
    EXPECT_TRUE(logs_in("tsqu_bk_stays", "pw-stays"));
}

// No open_as comes before this call, so the id is unknown to the registry and the message is about
// the connection, not about either SQL step.
TEST(BackupUser, WithoutAnOpenServerConnection) {
    EXPECT_EQ(outcome(create_backup_user("tsqu-backup-none", "tsqu_bk_none", "pw", "d")),
              "Conexión al servidor no disponible");
}

}  // namespace
