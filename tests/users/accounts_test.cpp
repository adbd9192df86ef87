// The account commands through tessarond-invoke against the test MariaDB:
// accounts created, read, changed and dropped, what SHOW GRANTS and the
// grant tables say afterwards, and what each refusal answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "users/account_support.h"
#include "users/jobs.h"

namespace {

using mysql_test::admin;
using mysql_test::ScratchDatabase;
using test_support::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;
using users_test::account_count;
using users_test::database_rows;
using users_test::grant_name;
using users_test::logs_in;
using users_test::ScratchAccount;
using users_test::show_create_user;
using users_test::show_grants;

// Runs the account commands through an invoke process and compares their answers with what the
// helpers read straight from the server: SHOW GRANTS, rows of mysql.user and mysql.db, and real
// logins. The fixture opens the administrator's connection before a test body starts, and ok(),
// err() and profile() use it unless they are given another id. Accounts live on a shared server,
// so scratch objects drop them on entry and at scope end. Helpers further down rewrite SHOW GRANTS
// text until two accounts can be compared, and a second fixture puts several kinds of account
// through one cycle of saves and a clone.
class Accounts : public users_test::AccountCommands {};

// SHOW GRANTS lines as the commands answer them. Another test's FLUSH
// PRIVILEGES may list grants of equal precedence in another order between two
// reads, so lines read at two moments are compared as a set.
std::vector<std::string> lines(const Json& answer) {
    // The conversion throws when the answer is not an array of strings. That includes the null
    // ok() returns after a failed command, so such a test stops here instead of comparing an empty
    // list.
    return answer.get<std::vector<std::string>>();
}

// The save request that writes back what a profile shows.
Json save_request_from(const Json& profile) {
    // Starts as an explicit array so that a profile without database grants sends [] and not null,
    // which the commands refuse for a list.
    Json grants = Json::array();
    for (const Json& grant : profile["database_grants"]) {
        // Copies three fields by name. The user and host that a profile repeats inside each grant
        // are left behind, because the request carries them once at the top, and a clone changes
        // them there.
        grants.push_back({{"database", grant["database"]},
                          {"privileges", grant["privileges"]},
                          {"grant_option", grant["grant_option"]}});
    }
    // The null password means "keep the stored one" to a save. Callers that clone put a new user
    // and a password over these fields before sending the request to create_mysql_user, which
    // refuses a request without one.
    return {{"user", profile["user"]},
            {"host", profile["host"]},
            {"password", nullptr},
            {"global_privileges", profile["global_privileges"]},
            {"global_grant_option", profile["global_grant_option"]},
            {"database_grants", grants},
            {"resource_limits", profile["resource_limits"]},
            {"ssl_options", profile["ssl_options"]}};
}

// Follows one account through create, save, quick save and drop. The expected values at the end
// mix what different steps left, so a change to one step's request shifts the numbers checked
// further down.
TEST_F(Accounts, AnAccountsWholeLifeAgreesWithShowGrants) {
    ScratchDatabase a("tsqu_life_a");
    ScratchDatabase b("tsqu_life_b");
    ScratchAccount account("tsqu_life");

    // Privileges go in as "select" and "Process" to show that case does not matter; they are read
    // back in upper case. Success answers null. ok() returns null after a failure too, but has
    // then recorded the failure itself.
    EXPECT_EQ(ok("create_mysql_user", {{"params",
                                        {{"user", "tsqu_life"},
                                         {"host", "%"},
                                         {"password", "vida-1"},
                                         {"password_confirm", "vida-1"},
                                         {"global_privileges", {"select", "Process"}},
                                         {"database_grants",
                                          {{{"database", grant_name(a.name())},
                                            {"privileges", {"SELECT", "INSERT"}},
                                            {"grant_option", true}}}},
                                         {"resource_limits",
                                          {{"max_questions_per_hour", 10},
                                           {"max_updates_per_hour", 20},
                                           {"max_connections_per_hour", 30},
                                           {"max_user_connections", 4}}},
                                         {"ssl_options", {{"require_type", "x509"}}}}}}),
              Json());
    EXPECT_FALSE(logs_in("tsqu_life", "vida-1"));  // X509 is required now
    // Read before the save below, so these checks cover what the create alone stored, including
    // the x509 requirement that comes back as X509.
    const Json created = Accounts::profile("tsqu_life", "%");
    EXPECT_EQ(created["global_privileges"], Json({"SELECT", "PROCESS"}));
    EXPECT_EQ(created["database_grants"][0]["privileges"], Json({"SELECT", "INSERT"}));
    EXPECT_EQ(created["database_grants"][0]["grant_option"], true);
    EXPECT_EQ(created["resource_limits"]["max_user_connections"], 4);
    EXPECT_EQ(created["ssl_options"]["require_type"], "X509");

    // Leaves out the password, three of the four limits and the grant option on the first
    // database. The password and those limits must keep their values, while the grant option ends
    // off and INSERT and PROCESS are taken away, since the lists that are sent replace the old
    // ones.
    EXPECT_EQ(ok("save_mysql_user",
                 {{"params",
                   {{"user", "tsqu_life"},
                    {"host", "%"},
                    {"global_privileges", {"SELECT"}},
                    {"database_grants",
                     {{{"database", grant_name(a.name())}, {"privileges", {"SELECT"}}}}},
                    {"resource_limits", {{"max_user_connections", 2}}},
                    {"ssl_options", {{"require_type", "NONE"}}}}}}),
              Json());
    // Grants on the second database, which the save did not mention. The privileges are sent as
    // update, select and come back from the server as SELECT, UPDATE.
    EXPECT_EQ(ok("set_database_privileges", {{"params",
                                              {{"user", "tsqu_life"},
                                               {"host", "%"},
                                               {"database", grant_name(b.name())},
                                               {"privileges", {"update", "select"}},
                                               {"grant_option", false}}}}),
              Json());
    // The login that failed after the create works now, with the same password: the save lifted
    // the X509 requirement and kept the password it was not given.
    EXPECT_TRUE(logs_in("tsqu_life", "vida-1"));

    const std::vector<std::string> grants = show_grants("tsqu_life", "%");
    // Three lines are the global one and one for each database. It is an ASSERT because grants[0]
    // is read next and would be out of range on an empty list.
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_THAT(grants[0], HasSubstr("GRANT SELECT ON *.* TO `tsqu_life`@`%`"));
    // 10, 20 and 30 were set by the create and kept by the save; 2 is the save's own value in
    // place of the 4 set first.
    EXPECT_THAT(grants[0], HasSubstr("WITH MAX_QUERIES_PER_HOUR 10 MAX_UPDATES_PER_HOUR 20 "
                                     "MAX_CONNECTIONS_PER_HOUR 30 MAX_USER_CONNECTIONS 2"));
    EXPECT_THAT(grants[0], Not(HasSubstr("REQUIRE")));
    // In the C++ literal "\\_" is one backslash before '_'. The server prints the name as the
    // grant tables hold it, so this also proves that the grant was stored on the literal name and
    // not on a pattern.
    EXPECT_THAT(grants, Contains("GRANT SELECT ON `tsqu\\_life\\_a`.* TO `tsqu_life`@`%`"));
    EXPECT_THAT(grants, Contains("GRANT SELECT, UPDATE ON `tsqu\\_life\\_b`.* TO `tsqu_life`@`%`"));

    // The call has to be qualified: the new variable is already in scope inside its own
    // initialiser and hides the fixture's method of the same name.
    const Json profile = Accounts::profile("tsqu_life", "%");
    EXPECT_EQ(profile["user"], "tsqu_life");
    EXPECT_EQ(profile["global_privileges"], Json({"SELECT"}));
    EXPECT_EQ(profile["global_grant_option"], false);
    EXPECT_EQ(profile["resource_limits"], Json({{"max_questions_per_hour", 10},
                                                {"max_updates_per_hour", 20},
                                                {"max_connections_per_hour", 30},
                                                {"max_user_connections", 2}}));
    EXPECT_EQ(profile["ssl_options"], Json({{"require_type", "NONE"},
                                            {"issuer", nullptr},
                                            {"subject", nullptr},
                                            {"cipher", nullptr}}));
    EXPECT_THAT(lines(profile["grants_display"]), UnorderedElementsAreArray(grants));
    EXPECT_THAT(lines(ok("get_mysql_user_grants", {{"user", "tsqu_life"}, {"host", "%"}})),
                UnorderedElementsAreArray(grants));

    // One expected record serves two commands: the profile's list and
    // list_database_user_privileges must describe the same grant in the same fields.
    const Json on_a = {{"user", "tsqu_life"},
                       {"host", "%"},
                       {"database", grant_name(a.name())},
                       {"privileges", {"SELECT"}},
                       {"grant_option", false}};
    const Json on_b = {{"user", "tsqu_life"},
                       {"host", "%"},
                       {"database", grant_name(b.name())},
                       {"privileges", {"SELECT", "UPDATE"}},
                       {"grant_option", false}};
    EXPECT_THAT(profile["database_grants"], Contains(on_a));
    EXPECT_THAT(profile["database_grants"], Contains(on_b));
    EXPECT_EQ(profile["database_grants"].size(), 2u);
    EXPECT_EQ(grant_on(grant_name(a.name()), "tsqu_life", "%"), on_a);
    EXPECT_EQ(grant_on(grant_name(b.name()), "tsqu_life", "%"), on_b);
    // With a database given, the row says whether the account has access to it. The same row asked
    // for without a database, just below, reports false although the account holds two database
    // grants.
    EXPECT_EQ(listed("tsqu_life", "%", grant_name(b.name())),
              Json({{"user", "tsqu_life"},
                    {"host", "%"},
                    {"account_locked", nullptr},
                    {"password_expired", nullptr},
                    {"has_access_to_database", true}}));
    EXPECT_EQ(listed("tsqu_life", "%")["has_access_to_database"], false);

    // From here on the lookups must come back empty: a count of "0" from the server, and null from
    // listed() and grant_on(), which is what those helpers return when no row matches.
    EXPECT_EQ(ok("drop_mysql_user", {{"user", "tsqu_life"}, {"host", "%"}}), Json());
    EXPECT_EQ(account_count("tsqu_life", "%"), "0");
    EXPECT_EQ(listed("tsqu_life", "%"), Json());
    EXPECT_EQ(grant_on(grant_name(a.name()), "tsqu_life", "%"), Json());
    // A drop of an account that is gone is no failure.
    EXPECT_EQ(ok("drop_mysql_user", {{"user", "tsqu_life"}, {"host", "%"}}), Json());
}

TEST_F(Accounts, AwkwardNamesAreCreatedReadChangedAndDropped) {
    ScratchDatabase db("tsqu_names");
    // The names hold characters that mean something elsewhere: a backslash escapes in SQL strings,
    // '%' and '_' are wildcards in patterns, and ñ and ú take two bytes each in UTF-8. The host
    // 10.% does not match a loopback client, so that account must exist and still refuse the
    // login.
    const struct {
        const char* user;
        const char* host;
        bool can_log_in;  // from the loopback address
    } cases[] = {
        {"a\\b", "%", true},
        {"p%_", "10.%", false},
        {"ñandú", "127.0.0.1", true},
        {"sp ace", "%", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Declared inside the loop, so a case's account is dropped before the next case begins,
        // even when a check in it failed.
        ScratchAccount account(c.user, c.host);
        ok("create_mysql_user",
           {{"params",
             {{"user", c.user},
              {"host", c.host},
              {"password", "pw-1"},
              {"global_privileges", {"SELECT"}},
              {"database_grants",
               {{{"database", grant_name(db.name())}, {"privileges", {"SELECT", "INSERT"}}}}}}}});
        EXPECT_EQ(account_count(c.user, c.host), "1");
        // Compared with the expected flag and not just tested for success, so the 10.% case also
        // proves that the host was stored as given.
        EXPECT_EQ(logs_in(c.user, "pw-1"), c.can_log_in);
        EXPECT_EQ(listed(c.user, c.host, grant_name(db.name()))["has_access_to_database"], true);

        Json read = profile(c.user, c.host);
        EXPECT_EQ(read["user"], c.user);
        EXPECT_EQ(read["host"], c.host);
        EXPECT_EQ(read["global_privileges"], Json({"SELECT"}));
        // The whole list is compared, which rules out a second grant under some other spelling of
        // the user, host or database. Json::array keeps the single record wrapped as a list.
        EXPECT_EQ(read["database_grants"], Json::array({{{"user", c.user},
                                                         {"host", c.host},
                                                         {"database", grant_name(db.name())},
                                                         {"privileges", {"SELECT", "INSERT"}},
                                                         {"grant_option", false}}}));
        EXPECT_THAT(lines(read["grants_display"]),
                    UnorderedElementsAreArray(show_grants(c.user, c.host)));

        // The lists replace what was there: SELECT gives way to PROCESS globally, and SELECT with
        // INSERT gives way to UPDATE on the database. A save that merely added rights would fail
        // the next two checks.
        ok("save_mysql_user",
           {{"params",
             {{"user", c.user},
              {"host", c.host},
              {"password", "pw-2"},
              {"global_privileges", {"PROCESS"}},
              {"database_grants",
               {{{"database", grant_name(db.name())}, {"privileges", {"UPDATE"}}}}}}}});
        read = profile(c.user, c.host);
        EXPECT_EQ(read["global_privileges"], Json({"PROCESS"}));
        EXPECT_EQ(read["database_grants"][0]["privileges"], Json({"UPDATE"}));
        EXPECT_EQ(logs_in(c.user, "pw-2"), c.can_log_in);
        EXPECT_THAT(lines(ok("get_mysql_user_grants", {{"user", c.user}, {"host", c.host}})),
                    UnorderedElementsAreArray(show_grants(c.user, c.host)));

        ok("drop_mysql_user", {{"user", c.user}, {"host", c.host}});
        EXPECT_EQ(account_count(c.user, c.host), "0");
        EXPECT_EQ(listed(c.user, c.host), Json());
    }
}

// Reading and changing have different rules for names. An account made outside the commands may
// have a name they refuse to write, yet it must still be listed and shown in full.
TEST_F(Accounts, NamesTheCommandsCannotChangeAreRefusedButRead) {
    EXPECT_EQ(err("create_mysql_user",
                  {{"params", {{"user", "\U0001F600x"}, {"host", "%"}, {"password", "pw"}}}}),
              "Caracteres no permitidos en usuario u host");
    // A character set conversion puts '?' in place of a character it cannot hold. An account
    // called ?x would mean the name had reached the server and been stored mangled.
    EXPECT_EQ(account_count("?x", "%"), "0");
    // Two spaces count as no name at all, so the answer is that user and host are required, not
    // that their characters are refused.
    EXPECT_EQ(
        err("create_mysql_user", {{"params", {{"user", "  "}, {"host", "%"}, {"password", "pw"}}}}),
        "Usuario y host son obligatorios");

    // Created by the administrator's own statements, since the commands would refuse the quote.
    // Its constructor and destructor escape the name through sql_text(), which turns it into
    // o\'neil.
    ScratchAccount oneil("o'neil");
    admin("CREATE USER " + oneil.sql() + " IDENTIFIED BY 'pw'");
    admin("GRANT SELECT ON *.* TO " + oneil.sql());
    // Taken before any command runs on the account and compared again at the end, to show that the
    // four refused changes left nothing behind.
    const std::vector<std::string> before = show_grants("o'neil", "%");

    const Json read = profile("o'neil", "%");
    EXPECT_EQ(read["user"], "o'neil");
    EXPECT_EQ(read["global_privileges"], Json({"SELECT"}));
    EXPECT_THAT(lines(read["grants_display"]), UnorderedElementsAreArray(before));
    EXPECT_THAT(lines(ok("get_mysql_user_grants", {{"user", "o'neil"}, {"host", "%"}})),
                UnorderedElementsAreArray(before));
    EXPECT_NE(listed("o'neil", "%"), Json());

    const std::string refused = "Caracteres no permitidos en usuario u host";
    const Json user_host = {{"user", "o'neil"}, {"host", "%"}};
    Json create = user_host;
    create["password"] = "pw";
    Json save = user_host;
    save["global_privileges"] = {"PROCESS"};
    // A request that is complete apart from the name, so the refusal can come from nothing but the
    // quote. The same holds for the create and save requests above it.
    Json set = user_host;
    set["database"] = "mysql";
    set["privileges"] = Json::array();
    set["grant_option"] = false;
    EXPECT_EQ(err("create_mysql_user", {{"params", create}}), refused);
    EXPECT_EQ(err("save_mysql_user", {{"params", save}}), refused);
    EXPECT_EQ(err("set_database_privileges", {{"params", set}}), refused);
    // drop_mysql_user takes user and host directly as arguments, while the three other commands
    // take them inside "params".
    EXPECT_EQ(err("drop_mysql_user", user_host), refused);
    EXPECT_EQ(account_count("o'neil", "%"), "1");
    EXPECT_THAT(show_grants("o'neil", "%"), UnorderedElementsAreArray(before));
}

// Sets the server's global sql_mode for the scope (the mode added to the
// current one, or in its place) and puts the old one back.
class GlobalSqlMode {
public:
    // Reads the current mode first, because the destructor needs it. The new mode is appended
    // after a comma, as in "A,B"; when the old mode is empty, or replace is set, it stands alone,
    // which avoids a leading comma. SET GLOBAL reaches sessions opened afterwards, and sessions
    // already open keep the mode they started with.
    explicit GlobalSqlMode(const std::string& mode, bool replace = false) {
        auto current = mysql_test::first_column("SELECT @@GLOBAL.sql_mode");
        saved_ = current.empty() ? "" : current.front().value_or("");
        const std::string wanted = replace || saved_.empty() ? mode : saved_ + "," + mode;
        admin("SET GLOBAL sql_mode = '" + users_test::sql_text(wanted) + "'");
    }
    // Runs when a test leaves early as well, so a failed ASSERT does not leave the shared server
    // in another mode for the tests that follow.
    ~GlobalSqlMode() { admin("SET GLOBAL sql_mode = '" + users_test::sql_text(saved_) + "'"); }

private:
    // The mode found at construction; empty is a valid value and is written back as such.
    std::string saved_;
};

TEST_F(Accounts, PasswordsWithQuotesBackslashesAndEmojiLogIn) {
    // Each text breaks a different way of quoting: a lone quote ends the string early, a trailing
    // backslash swallows the closing quote, the emoji takes four bytes in UTF-8, and the last one
    // is a quote followed by a backslash.
    const std::vector<std::string> passwords = {"it's", "C:\\dir\\", "\U0001F600 clave", "'\\"};
    // With NO_BACKSLASH_ESCAPES a backslash is an ordinary character, so doubling it would store a
    // different password and "\\'" would no longer hide a quote. Both passes have to end with
    // passwords that log in.
    for (bool no_backslash_escapes : {false, true}) {
        SCOPED_TRACE(no_backslash_escapes ? "NO_BACKSLASH_ESCAPES" : "default sql_mode");
        // Every command opens a new session, which starts under the
        // server's global mode.
        std::optional<GlobalSqlMode> mode;
        // Engaged on the second pass only. It is declared before the account and so destroyed
        // after it: the account is dropped first, then the old mode returns.
        if (no_backslash_escapes) mode.emplace("NO_BACKSLASH_ESCAPES");
        ScratchAccount account("tsqu_pw");
        std::string previous;
        for (const std::string& password : passwords) {
            SCOPED_TRACE(password);
            // An empty `previous` marks the first round, which creates the account; later rounds
            // change its password with a save. None of the listed passwords is empty, so the test
            // cannot take this branch twice in a pass.
            if (previous.empty()) {
                ok("create_mysql_user",
                   {{"params", {{"user", "tsqu_pw"}, {"host", "%"}, {"password", password}}}});
            } else {
                ok("save_mysql_user", {{"params",
                                        {{"user", "tsqu_pw"},
                                         {"host", "%"},
                                         {"password", password},
                                         {"password_confirm", password}}}});
                // The old password has to stop working. Without this check a save that ignored the
                // new password would be noticed only by the login after it.
                EXPECT_FALSE(logs_in("tsqu_pw", previous));
            }
            EXPECT_TRUE(logs_in("tsqu_pw", password));
            previous = password;
        }
        // A save without a password keeps it, whatever the confirmation says.
        ok("save_mysql_user",
           {{"params",
             {{"user", "tsqu_pw"}, {"host", "%"}, {"password", ""}, {"password_confirm", "x"}}}});
        // `previous` holds the last password of the list. The save before this sent an empty
        // password with a confirmation that does not match, which must be neither an error nor a
        // change.
        EXPECT_TRUE(logs_in("tsqu_pw", previous));
    }
}

// The form covers global and database rights. This account also holds table, column and procedure
// rights, which the save request has no field for, so they survive only if the save leaves them
// alone.
TEST_F(Accounts, RightsAtEveryLevelSurviveAnUnchangedSave) {
    ScratchDatabase db("tsqu_levels");
    admin("CREATE TABLE tsqu_levels.t (c INT, d INT)");
    admin("CREATE PROCEDURE tsqu_levels.p() SELECT 1");
    ScratchAccount account("tsqu_levels");
    ok("create_mysql_user", {{"params",
                              {{"user", "tsqu_levels"},
                               {"host", "%"},
                               {"password", "pw"},
                               {"global_privileges", {"SELECT", "PROCESS"}},
                               {"global_grant_option", true},
                               {"database_grants",
                                {{{"database", grant_name(db.name())},
                                  {"privileges", {"INSERT", "UPDATE"}},
                                  {"grant_option", true}}}},
                               {"resource_limits", {{"max_questions_per_hour", 10}}},
                               {"ssl_options", {{"require_type", "SSL"}}}}}});
    // These three grants are made by the administrator because the commands have no way to ask for
    // them. They come after the create and before the first reading, so `before` includes them.
    admin("GRANT SELECT ON tsqu_levels.t TO " + account.sql());
    admin("GRANT UPDATE (c) ON tsqu_levels.t TO " + account.sql());
    admin("GRANT EXECUTE ON PROCEDURE tsqu_levels.p TO " + account.sql());
    const std::vector<std::string> before = show_grants("tsqu_levels", "%");
    // Four lines for five levels of rights: global, database, table and procedure. The column
    // right has no line of its own; the server joins it to the table's as SELECT, UPDATE (`c`).
    ASSERT_EQ(before.size(), 4u) << testing::PrintToString(before);

    const Json read = profile("tsqu_levels", "%");
    EXPECT_THAT(lines(read["grants_display"]), UnorderedElementsAreArray(before));
    EXPECT_THAT(before, Contains(HasSubstr("SELECT, UPDATE (`c`) ON `tsqu_levels`.`t`")));
    EXPECT_THAT(before, Contains(HasSubstr("ON PROCEDURE `tsqu_levels`.`p`")));

    // Writes back what was just read. The comparison after it covers the login, the limit, the SSL
    // requirement and both grant options as well as the rights, since SHOW GRANTS holds them all.
    ok("save_mysql_user", {{"params", save_request_from(read)}});
    EXPECT_THAT(show_grants("tsqu_levels", "%"), UnorderedElementsAreArray(before));

    // A level that holds nothing but the grant option keeps it.
    ScratchAccount option_only("tsqu_optonly");
    admin("CREATE USER " + option_only.sql());
    // USAGE stands for "no privilege", so this level holds the grant option and nothing else. The
    // profile must show an empty list with the flag set, and saving that pair must not be taken as
    // a request to revoke.
    admin("GRANT USAGE ON *.* TO " + option_only.sql() + " WITH GRANT OPTION");
    admin("GRANT USAGE ON `tsqu\\_levels`.* TO " + option_only.sql() + " WITH GRANT OPTION");
    const std::vector<std::string> held = show_grants("tsqu_optonly", "%");
    ASSERT_EQ(held.size(), 2u);
    const Json holder = profile("tsqu_optonly", "%");
    EXPECT_EQ(holder["global_privileges"], Json::array());
    EXPECT_EQ(holder["global_grant_option"], true);
    EXPECT_EQ(holder["database_grants"][0]["privileges"], Json::array());
    EXPECT_EQ(holder["database_grants"][0]["grant_option"], true);
    ok("save_mysql_user", {{"params", save_request_from(holder)}});
    EXPECT_THAT(show_grants("tsqu_optonly", "%"), UnorderedElementsAreArray(held));
}

TEST_F(Accounts, DatabaseRightsEndAsAsked) {
    ScratchDatabase db("tsqu_rules");
    ScratchDatabase other("tsqu_rules_other");
    ScratchAccount account("tsqu_rules");
    admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'pw'");
    admin("GRANT UPDATE, DELETE ON `tsqu\\_rules`.* TO " + account.sql());
    admin("GRANT SELECT ON `tsqu\\_rules\\_other`.* TO " + account.sql());
    // Sends one quick save and returns what the account then holds on the database, or null when
    // no grant is left. The account is not reset between calls, so each expectation starts from
    // the result of the call before.
    auto set = [&](Json privileges, bool grant_option) {
        ok("set_database_privileges", {{"params",
                                        {{"user", "tsqu_rules"},
                                         {"host", "%"},
                                         {"database", grant_name(db.name())},
                                         {"privileges", privileges},
                                         {"grant_option", grant_option}}}});
        return grant_on(grant_name(db.name()), "tsqu_rules", "%");
    };
    auto rights = [&](Json privileges, bool grant_option) {
        return Json({{"user", "tsqu_rules"},
                     {"host", "%"},
                     {"database", grant_name(db.name())},
                     {"privileges", privileges},
                     {"grant_option", grant_option}});
    };

    // The account starts with UPDATE and DELETE, and both must go, because the list is the
    // complete new set. The repeated "select" counts once, and case is ignored.
    EXPECT_EQ(set({"select", "select", "Insert"}, true), rights({"SELECT", "INSERT"}, true));
    // "Grant Option" in the list of privileges has no effect; the flag alone decides. The next
    // call shows the other side: RELOAD, which is not a database privilege, and the unknown FOO
    // are dropped without an error while the flag still counts.
    EXPECT_EQ(set({"Grant Option", "select"}, false), rights({"SELECT"}, false));
    // The grant option is kept, or given, with no privilege beside it.
    EXPECT_EQ(set({"RELOAD", "FOO", "grant option"}, true), rights(Json::array(), true));
    EXPECT_EQ(set({"SELECT"}, false), rights({"SELECT"}, false));
    EXPECT_EQ(set(Json::array(), true), rights(Json::array(), true));
    // No privilege and no grant option removes the grant altogether, so the lookup returns null
    // and not a record with an empty list.
    EXPECT_EQ(set(Json::array(), false), Json());
    // The row left is the other database's. YNNN reads as SELECT yes, then INSERT, UPDATE and the
    // grant option no.
    EXPECT_THAT(database_rows("tsqu_rules", "%"), ElementsAre("tsqu\\_rules\\_other YNNN"));

    // A save touches only the databases it lists.
    ok("save_mysql_user",
       {{"params",
         {{"user", "tsqu_rules"},
          {"host", "%"},
          {"database_grants",
           {{{"database", grant_name(db.name())}, {"privileges", {"INSERT"}}}}}}}});
    // NYNN is INSERT alone. The second row is unchanged because the save did not list that
    // database.
    EXPECT_THAT(database_rows("tsqu_rules", "%"),
                ElementsAre("tsqu\\_rules NYNN", "tsqu\\_rules\\_other YNNN"));

    // A grant on the name as a pattern is another grant, and stays.
    admin("GRANT SELECT ON `tsqu_rules`.* TO " + account.sql() + " WITH GRANT OPTION");
    EXPECT_EQ(set({"UPDATE"}, false), rights({"UPDATE"}, false));
    // The escaped names sort before the plain one, since a backslash (0x5C) comes before '_'
    // (0x5F). NNYN is the UPDATE just set; YNNY is the pattern's SELECT with its grant option,
    // which the quick save on the escaped name must not touch.
    EXPECT_THAT(database_rows("tsqu_rules", "%"),
                ElementsAre("tsqu\\_rules NNYN", "tsqu\\_rules\\_other YNNN", "tsqu_rules YNNY"));
}

TEST_F(Accounts, GlobalRightsAreTouchedOnlyWhenAsked) {
    ScratchAccount account("tsqu_global");
    ok("create_mysql_user", {{"params",
                              {{"user", "tsqu_global"},
                               {"host", "%"},
                               {"password", "pw"},
                               {"global_privileges", {"reload", "SELECT", "grant option"}},
                               {"global_grant_option", true}}}});
    // Saves the global rights and returns what is then held as a two-element array: the
    // privileges, then the grant option. As with the database rights, each call builds on the
    // state the previous one left.
    auto save = [&](Json privileges, bool grant_option) {
        ok("save_mysql_user", {{"params",
                                {{"user", "tsqu_global"},
                                 {"host", "%"},
                                 {"global_privileges", privileges},
                                 {"global_grant_option", grant_option}}}});
        const Json read = profile("tsqu_global", "%");
        return Json({read["global_privileges"], read["global_grant_option"]});
    };
    // "grant option" in the list is not reported as a privilege; it is shown by the flag. The
    // order is the profile's own, SELECT before RELOAD, not the order in which they were sent.
    EXPECT_EQ(profile("tsqu_global", "%")["global_privileges"], Json({"SELECT", "RELOAD"}));
    // An empty list with the flag off counts as "nothing asked": SELECT, RELOAD and even the grant
    // option stay. This is why clearing the rights needs the explicit USAGE used further down.
    EXPECT_EQ(save(Json::array(), false), Json({{"SELECT", "RELOAD"}, true}));
    // A list that is not empty replaces the whole set: RELOAD goes because it is not named, and
    // FILE comes in.
    EXPECT_EQ(save({"select", "FILE"}, true), Json({{"SELECT", "FILE"}, true}));
    // The flag with no privilege keeps the grant option alone; USAGE alone
    // without it takes every global right away.
    EXPECT_EQ(save(Json::array(), true), Json({Json::array(), true}));
    EXPECT_EQ(save({"USAGE"}, false), Json({Json::array(), false}));
    const std::vector<std::string> cleared = show_grants("tsqu_global", "%");
    // An account without rights still has its global line, which then says USAGE. One line
    // therefore means that nothing is held at any level.
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_THAT(cleared[0], ::testing::StartsWith("GRANT USAGE ON *.* TO `tsqu_global`@`%`"));
    EXPECT_THAT(cleared[0], Not(HasSubstr("GRANT OPTION")));
}

TEST_F(Accounts, CreatingAnExistingAccountIsRefusedAndChangesNothing) {
    ScratchDatabase db("tsqu_again");
    ScratchAccount account("tsqu_again");
    // Uses the short form, one `database` with its `privileges` beside it, in place of a list of
    // database grants.
    ok("create_mysql_user", {{"params",
                              {{"user", "tsqu_again"},
                               {"host", "%"},
                               {"password", "first"},
                               {"database", grant_name(db.name())},
                               {"privileges", {"SELECT"}}}}});
    const std::vector<std::string> before = show_grants("tsqu_again", "%");
    EXPECT_THAT(before, Contains("GRANT SELECT ON `tsqu\\_again`.* TO `tsqu_again`@`%`"));

    // The second create differs in the password, the global rights and the database rights, so if
    // a later statement ran in spite of the failed CREATE USER, one of the two checks below would
    // show it.
    EXPECT_EQ(err("create_mysql_user", {{"params",
                                         {{"user", "tsqu_again"},
                                          {"host", "%"},
                                          {"password", "second"},
                                          {"global_privileges", {"PROCESS"}},
                                          {"database", grant_name(db.name())},
                                          {"privileges", {"INSERT"}}}}}),
              "Operation CREATE USER failed for 'tsqu_again'@'%'");
    EXPECT_THAT(show_grants("tsqu_again", "%"), UnorderedElementsAreArray(before));
    EXPECT_TRUE(logs_in("tsqu_again", "first"));

    // With a list of grants the short form is not used.
    ScratchAccount listed_one("tsqu_again2");
    ok("create_mysql_user",
       {{"params",
         {{"user", "tsqu_again2"},
          {"host", "%"},
          {"password", "pw"},
          {"database", "mysql"},
          {"privileges", {"SELECT"}},
          {"database_grants",
           {{{"database", grant_name(db.name())}, {"privileges", {"INSERT"}}}}}}}});
    // The request names "mysql" in the short form and the scratch database in the list. A single
    // row, with INSERT only, shows that the short form was ignored and not merged.
    EXPECT_THAT(database_rows("tsqu_again2", "%"), ElementsAre("tsqu\\_again NYNN"));
}

// In a grant, '_' matches any one character, so a right on tsqu_shop_db written without the escape
// would also open tsqu_shopadb. The check is made by logging in as the account and reading both
// tables.
TEST_F(Accounts, AGrantOnShopDbDoesNotOpenShopadb) {
    ScratchDatabase shop("tsqu_shop_db");
    ScratchDatabase lookalike("tsqu_shopadb");
    admin("CREATE TABLE tsqu_shop_db.t (a INT)");
    admin("CREATE TABLE tsqu_shopadb.t (a INT)");
    ScratchAccount account("tsqu_shopper");
    ok("create_mysql_user",
       {{"params", {{"user", "tsqu_shopper"}, {"host", "%"}, {"password", "pw"}}}});
    ok("set_database_privileges", {{"params",
                                    {{"user", "tsqu_shopper"},
                                     {"host", "%"},
                                     {"database", grant_name(shop.name())},
                                     {"privileges", {"SELECT"}},
                                     {"grant_option", false}}}});

    auto target = mysql_test::target(std::nullopt, "tsqu_shopper", "pw");
    ASSERT_TRUE(target);
    auto session = mysql_driver::mysql_connect(*target);
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_TRUE(mysql_driver::mysql_query_rows(*session, "SELECT a FROM tsqu_shop_db.t"));
    auto refused = mysql_driver::mysql_query_rows(*session, "SELECT a FROM tsqu_shopadb.t");
    // An ASSERT, because error() on the next line may be asked for only when the query failed.
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("SELECT command denied"));
    // Lists the databases as the account itself sees them, a second proof that the lookalike stays
    // closed to it.
    auto visible = mysql_driver::mysql_list_databases(*target);
    ASSERT_TRUE(visible) << visible.error().message();
    EXPECT_THAT(*visible, Contains(shop.name()));
    EXPECT_THAT(*visible, Not(Contains(lookalike.name())));

    EXPECT_EQ(profile("tsqu_shopper", "%")["database_grants"][0]["database"],
              grant_name(shop.name()));
    EXPECT_EQ(listed("tsqu_shopper", "%", grant_name(shop.name()))["has_access_to_database"], true);
    // The commands have to agree with the server here: the lookalike's name differs in one
    // character, and the account must be neither marked as having access to it nor given a grant
    // on it.
    EXPECT_EQ(listed("tsqu_shopper", "%", grant_name(lookalike.name()))["has_access_to_database"],
              false);
    EXPECT_NE(grant_on(grant_name(shop.name()), "tsqu_shopper", "%"), Json());
    EXPECT_EQ(grant_on(grant_name(lookalike.name()), "tsqu_shopper", "%"), Json());
}

// The lines of SHOW GRANTS after the first (the global one, which carries
// the password), with the account's name replaced.
std::vector<std::string> database_lines(std::vector<std::string> lines, const std::string& from,
                                        const std::string& to) {
    // The global line comes first and holds the password hash, which differs between an account
    // and its clone. The check for an empty list is needed because erasing begin() of an empty
    // vector is undefined.
    if (!lines.empty()) lines.erase(lines.begin());
    for (std::string& line : lines) {
        const std::size_t at = line.find(from);
        // Replaces the first match in a line. Callers pass the name with its backticks and '@', as
        // in "`tsqu_pat`@", so it can match neither a database of a similar name nor the longer
        // `tsqu_pat_copy`.
        if (at != std::string::npos) line.replace(at, from.size(), to);
    }
    return lines;
}

// The names in these grants are kept as the grant tables spell them. If reading or saving escaped
// or unescaped one on the way, the save would create a second grant beside the first, and the
// comparisons with `before` would fail.
TEST_F(Accounts, GrantsOfEverySpellingSurviveUnchangedSavesQuickSavesAndClones) {
    ScratchAccount account("tsqu_pat");
    ScratchAccount clone("tsqu_pat_copy");
    admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'pw'");
    // Made with the server's own client, as the grant tables spell them:
    // three patterns, the escaped name of shop_db, and of a\b.
    const struct {
        std::string spelling;
        const char* rights;
    } grants[] = {
        {"app_%", "SELECT"},    {"%", "SELECT, INSERT"},
        {"test\\_%", "UPDATE"}, {"shop\\_db", "SELECT, DELETE"},
        {"a\\\\b", "DELETE"},
    };
    std::vector<std::string> spellings;
    for (const auto& grant : grants) {
        // The spelling goes between backticks unchanged, because it is already in the grant
        // tables' form. One grant, the one on "%", also gets the grant option, so a save that lost
        // that flag would show.
        admin("GRANT " + std::string(grant.rights) + " ON `" + grant.spelling + "`.* TO " +
              account.sql() + (grant.spelling == "%" ? " WITH GRANT OPTION" : ""));
        spellings.push_back(grant.spelling);
    }
    const std::vector<std::string> before = show_grants("tsqu_pat", "%");
    // Six lines are the global one and the five grants of the table above.
    ASSERT_EQ(before.size(), 6u) << testing::PrintToString(before);

    // Each grant is read under its own spelling.
    const Json read = profile("tsqu_pat", "%");
    std::vector<std::string> read_names;
    for (const Json& grant : read["database_grants"]) read_names.push_back(grant["database"]);
    EXPECT_THAT(read_names, UnorderedElementsAreArray(spellings));
    for (const std::string& spelling : spellings) {
        EXPECT_NE(grant_on(spelling, "tsqu_pat", "%"), Json()) << spelling;
    }

    ok("save_mysql_user", {{"params", save_request_from(read)}});
    EXPECT_THAT(show_grants("tsqu_pat", "%"), UnorderedElementsAreArray(before));

    // A quick save of what the per-database list shows, on each grant and on
    // plain names the patterns cover (sent escaped, as the screens send the
    // monitor's database): app_1 holds no grant of its own, so its empty set
    // changes nothing.
    std::vector<std::string> quick = spellings;
    // grant_name() makes this app\_1, which is covered by the pattern app_% but holds no grant
    // itself. The other name becomes shop\_db, the same text as a grant in the list, so that one
    // is saved twice.
    quick.push_back(grant_name("app_1"));
    quick.push_back(grant_name("shop_db"));
    EXPECT_EQ(grant_on(grant_name("app_1"), "tsqu_pat", "%"), Json());
    for (const std::string& database : quick) {
        SCOPED_TRACE(database);
        // Null when the account has no grant under exactly this spelling. The request then carries
        // an empty list and no grant option; revoking the pattern that covers the name would be
        // wrong.
        const Json held = grant_on(database, "tsqu_pat", "%");
        ok("set_database_privileges",
           {{"params",
             {{"user", "tsqu_pat"},
              {"host", "%"},
              {"database", database},
              {"privileges", held.is_null() ? Json::array() : held["privileges"]},
              {"grant_option", held.is_null() ? Json(false) : held["grant_option"]}}}});
        // Compared inside the loop, so a change is reported with the database that caused it.
        EXPECT_THAT(show_grants("tsqu_pat", "%"), UnorderedElementsAreArray(before));
    }

    // A clone holds the same patterns.
    Json copy = save_request_from(read);
    copy["user"] = "tsqu_pat_copy";
    copy["password"] = "pw-copy";
    ok("create_mysql_user", {{"params", copy}});
    // Both sides lose their global line and have the account's name reduced to "@", so "TO
    // `tsqu_pat_copy`@`%`" and "TO `tsqu_pat`@`%`" both become "TO @`%`".
    EXPECT_THAT(database_lines(show_grants("tsqu_pat_copy", "%"), "`tsqu_pat_copy`@", "@"),
                UnorderedElementsAreArray(database_lines(before, "`tsqu_pat`@", "@")));

    // A removed pattern block is revoked, and only that one.
    Json removed = save_request_from(read);
    // Replaces the list with one entry that has no privileges and no grant option. Being listed
    // with nothing means revoke; the four grants that are not listed are left alone.
    removed["database_grants"] = Json::array(
        {{{"database", "test\\_%"}, {"privileges", Json::array()}, {"grant_option", false}}});
    ok("save_mysql_user", {{"params", removed}});
    std::vector<std::string> expected;
    for (const std::string& line : before) {
        if (line.find("`test\\_%`") == std::string::npos) expected.push_back(line);
    }
    // Six lines less one. Without this check a spelling that matched no line would leave
    // `expected` equal to `before`, and the test would ask for no change.
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_THAT(show_grants("tsqu_pat", "%"), UnorderedElementsAreArray(expected));
}

// A text of SHOW GRANTS or SHOW CREATE USER as two accounts can be compared:
// the account's name as `to`, stored password hashes blanked and, without
// `login`, the IDENTIFIED clause left out.
std::string comparable(std::string text, const std::string& from, const std::string& to,
                       bool login) {
    // The backticks and '@' tie the match to an account. With an empty `from` the text looked for
    // is "``@", so callers that pass "" leave the names as they are and use the rest of the
    // function only.
    const std::string name = "`" + from + "`@";
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), "`" + to + "`@");
        // Steps over what was just written: the name, two backticks and '@', hence to.size() + 3.
        // For `tsqu_sh_ssl` that is 11 + 3 = 14. Without the step, a replacement equal to the text
        // looked for would be found again without end.
        at += to.size() + 3;
    }
    if (!login) {
        // The match is lazy and stops before the first clause that may follow the login, or at the
        // end of the text. "IDENTIFIED VIA unix_socket WITH GRANT OPTION" loses its first part and
        // keeps " WITH GRANT OPTION", so REQUIRE, limits and the grant option are still compared.
        text = std::regex_replace(
            text,
            std::regex(" IDENTIFIED (BY PASSWORD|VIA) .*?(?= REQUIRE | WITH | PASSWORD "
                       "EXPIRE| ACCOUNT |$)"),
            "");
    }
    // Turns USING '...' and PASSWORD '...' into USING '?' and PASSWORD '?'. The method's name
    // stays, so a changed login method still shows while a changed password does not.
    return std::regex_replace(text, std::regex("(USING|PASSWORD) '[^']*'"), "$1 '?'");
}

std::vector<std::string> comparable(const std::vector<std::string>& lines, const std::string& from,
                                    const std::string& to, bool login,
                                    const std::vector<std::string>& left_out = {}) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // Leaves out a line that holds one of the given texts anywhere. With the default empty
        // list none_of them can match, and the result has as many lines as the input.
        const bool dropped = std::any_of(left_out.begin(), left_out.end(), [&](const auto& part) {
            return line.find(part) != std::string::npos;
        });
        if (!dropped) out.push_back(comparable(line, from, to, login));
    }
    return out;
}

// One shape of account, made with the server's own statements.
struct Shape {
    // Also the stem of the clone's name, which is this with "_copy" added.
    std::string user;
    std::string identified;          // what follows CREATE USER 'user'@'%'
    std::vector<std::string> setup;  // {acc} stands for the account
    bool logs_in_by_password;        // over TCP with its password alone
    // What the profile must list as not carried over to a copy, in whatever order. The texts are
    // the application's own Spanish wording.
    std::vector<std::string> not_carried;
    bool login_carried;                   // a copy logs in by the same methods
    std::vector<std::string> copy_lacks;  // SHOW GRANTS lines a copy does not get
};

// Adds one cycle of steps to the command fixture. The checks in it are EXPECTs, so a failed step
// is reported and the later ones still run for the same shape.
class AccountShapes : public users_test::AccountCommands {
protected:
    // Saved unchanged, with a new password only and with one right added,
    // and cloned: SHOW GRANTS and SHOW CREATE USER are what they were, but
    // for what was asked.
    void check(const Shape& shape) {
        SCOPED_TRACE(shape.user);
        ScratchAccount account(shape.user);
        const std::string copy_name = shape.user + "_copy";
        // Constructed before the cycle although the clone comes last: the constructor removes a
        // copy left by an earlier run, which would make the create fail.
        ScratchAccount copy(copy_name);
        admin("CREATE USER " + account.sql() + " " + shape.identified);
        for (std::string statement : shape.setup) {
            // Fills in the first {acc}, five characters long. A setup statement has to contain it:
            // otherwise find() returns npos and replace() throws. The loop variable is a copy,
            // because the shape itself is const.
            statement.replace(statement.find("{acc}"), 5, account.sql());
            admin(statement);
        }
        const std::vector<std::string> grants = show_grants(shape.user, "%");
        const std::string created = show_create_user(shape.user, "%");
        const Json read = profile(shape.user, "%");
        EXPECT_THAT(read["not_carried"], UnorderedElementsAreArray(shape.not_carried));

        // First step, a save of what was read. The texts are compared as they are, hashes
        // included, because no password was sent and the stored one must not be rewritten.
        ok("save_mysql_user", {{"params", save_request_from(read)}});
        EXPECT_THAT(show_grants(shape.user, "%"), UnorderedElementsAreArray(grants));
        EXPECT_EQ(show_create_user(shape.user, "%"), created);

        Json password_only = save_request_from(read);
        password_only["password"] = "new-pw";
        password_only["password_confirm"] = "new-pw";
        ok("save_mysql_user", {{"params", password_only}});
        // Blanks the hashes and nothing else: the empty names match no account, and `true` keeps
        // the login clause. It takes a list of lines or a single text, and overload resolution
        // picks the matching function.
        const auto same = [&](const auto& text) { return comparable(text, "", "", true); };
        EXPECT_THAT(same(show_grants(shape.user, "%")), UnorderedElementsAreArray(same(grants)));
        EXPECT_EQ(same(show_create_user(shape.user, "%")), same(created));
        if (shape.logs_in_by_password) {
            EXPECT_TRUE(logs_in(shape.user, "new-pw"));
            EXPECT_FALSE(logs_in(shape.user, "old-pw"));
        }
        // A new baseline after the password change. The hash is another one now, so the texts from
        // the start no longer fit, and the next step can again be compared exactly.
        const std::vector<std::string> renewed = show_grants(shape.user, "%");
        const std::string renewed_user = show_create_user(shape.user, "%");

        Json one_more = save_request_from(profile(shape.user, "%"));
        one_more["global_privileges"].push_back("PROCESS");
        ok("save_mysql_user", {{"params", one_more}});
        std::vector<std::string> expected;
        for (std::string line : renewed) {
            // The server prints USAGE for a global level without privileges, and adding PROCESS
            // replaces that word. The rest of the line, such as WITH GRANT OPTION or the limits,
            // must stay. This expects a shape to have no global privilege of its own.
            const std::string usage = "GRANT USAGE ON *.* TO ";
            if (line.starts_with(usage)) line.replace(0, usage.size(), "GRANT PROCESS ON *.* TO ");
            expected.push_back(line);
        }
        EXPECT_THAT(show_grants(shape.user, "%"), UnorderedElementsAreArray(expected));
        EXPECT_EQ(show_create_user(shape.user, "%"), renewed_user);

        // Built from the first reading, before PROCESS was added, so the copy is compared with
        // `grants` and `created` from the start and not with the account's present state.
        Json clone = save_request_from(read);
        clone["user"] = copy_name;
        clone["password"] = "copy-pw";
        clone["password_confirm"] = "copy-pw";
        ok("create_mysql_user", {{"params", clone}});
        // The copy's lines get the original's name before they are compared. Where the login is
        // not carried the IDENTIFIED clause is left out on both sides, and lines the copy is known
        // to lack are taken out of the original's.
        EXPECT_THAT(
            comparable(show_grants(copy_name, "%"), copy_name, shape.user, shape.login_carried),
            UnorderedElementsAreArray(
                comparable(grants, "", "", shape.login_carried, shape.copy_lacks)));
        EXPECT_EQ(comparable(show_create_user(copy_name, "%"), copy_name, shape.user,
                             shape.login_carried),
                  comparable(created, "", "", shape.login_carried));
        if (shape.logs_in_by_password) {
            EXPECT_TRUE(logs_in(copy_name, "copy-pw"));
        }
    }
};

TEST_F(AccountShapes, GrantOptionAloneSocketLoginSslAndTableRightsKeepWhatWasNotAsked) {
    ScratchDatabase db("tsqu_shapes");
    admin("CREATE TABLE tsqu_shapes.t (c INT, d INT)");
    // Roles have no scratch object here, so one left by a run that stopped early is removed first;
    // otherwise CREATE ROLE would fail.
    admin("DROP ROLE IF EXISTS tsqu_shape_role");
    admin("CREATE ROLE tsqu_shape_role");
    // Each shape has something a careless rewrite would lose: a grant option without privileges,
    // two login methods joined by OR, an SSL subject with a quote in it ('' in SQL is one quote),
    // and rights on a table, a column and a role. The SSL shape cannot log in by password alone,
    // so its login checks are skipped.
    const Shape shapes[] = {
        {"tsqu_sh_option",
         "IDENTIFIED BY 'old-pw'",
         {"GRANT USAGE ON *.* TO {acc} WITH GRANT OPTION",
          "GRANT USAGE ON `tsqu\\_shapes`.* TO {acc} WITH GRANT OPTION"},
         true,
         {},
         true,
         {}},
        {"tsqu_sh_socket",
         "IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('old-pw')",
         {"GRANT SELECT ON `tsqu\\_shapes`.* TO {acc}"},
         true,
         {"método de acceso unix_socket OR mysql_native_password"},
         false,
         {}},
        {"tsqu_sh_ssl",
         "IDENTIFIED BY 'old-pw' REQUIRE ISSUER '/CN=ca' AND SUBJECT '/CN=o''k' AND CIPHER "
         "'AES256-SHA' WITH MAX_USER_CONNECTIONS 4",
         {},
         false,
         {},
         true,
         {}},
        {"tsqu_sh_tables",
         "IDENTIFIED BY 'old-pw'",
         {"GRANT SELECT ON tsqu_shapes.t TO {acc}", "GRANT UPDATE (c) ON tsqu_shapes.t TO {acc}",
          "GRANT INSERT ON `tsqu\\_shapes`.* TO {acc}", "GRANT tsqu_shape_role TO {acc}",
          "SET DEFAULT ROLE tsqu_shape_role FOR {acc}"},
         true,
         {"roles", "permisos de tabla", "permisos de columna", "rol por defecto"},
         true,
         {"`tsqu_shapes`.`t`", "tsqu_shape_role"}},
    };
    for (const Shape& shape : shapes) check(shape);
    // Dropped after the loop because the last shape grants this role and makes it the default.
    admin("DROP ROLE tsqu_shape_role");
}

// A clone made as the editor makes it, of an account whose grants hold
// rights beyond the form: what the copy's own reading names of them is what
// its SHOW GRANTS holds, so the source's list less the copy's is what the
// copy lacks (the form's REPLICATION CLIENT comes back as BINLOG MONITOR).
TEST_F(AccountShapes, ACloneNamesOnlyWhatItsShowGrantsLacks) {
    ScratchAccount account("tsqu_sh_beyond");
    ScratchAccount copy("tsqu_sh_beyond_copy");
    admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'old-pw'");
    admin("GRANT BINLOG MONITOR, SET USER, READ_ONLY ADMIN ON *.* TO " + account.sql());
    const Json read = profile("tsqu_sh_beyond", "%");
    const std::vector<std::string> beyond = read["not_carried"].get<std::vector<std::string>>();
    // A superset, since the server may name further rights beside these. It is an ASSERT because
    // the comparison below would mean little if the source did not report them in the first place.
    ASSERT_THAT(beyond, testing::IsSupersetOf({"BINLOG MONITOR", "SET USER", "READ_ONLY ADMIN"}));

    Json clone = save_request_from(read);
    clone["user"] = "tsqu_sh_beyond_copy";
    clone["password"] = "copy-pw";
    clone["password_confirm"] = "copy-pw";
    ok("create_mysql_user", {{"params", clone}});
    const std::vector<std::string> copy_grants = show_grants("tsqu_sh_beyond_copy", "%");
    const std::vector<std::string> copy_names =
        profile("tsqu_sh_beyond_copy", "%")["not_carried"].get<std::vector<std::string>>();
    std::vector<std::string> lacking;
    for (const std::string& item : beyond) {
        SCOPED_TRACE(item);
        const bool named =
            std::find(copy_names.begin(), copy_names.end(), item) != copy_names.end();
        const bool held =
            std::any_of(copy_grants.begin(), copy_grants.end(),
                        [&](const auto& line) { return line.find(item) != std::string::npos; });
        // Demands agreement both ways: a right the copy holds must be named by its profile, and
        // one it lacks must not be. Naming a right that was lost would hide the loss, because the
        // editor subtracts the copy's list from the source's.
        EXPECT_EQ(named, held) << testing::PrintToString(copy_grants);
        if (!named) lacking.push_back(item);
    }
    // BINLOG MONITOR is absent here, as the copy does get that one. The other two have no place in
    // the form and are lost.
    EXPECT_THAT(lacking, testing::UnorderedElementsAre("SET USER", "READ_ONLY ADMIN"));
}

TEST_F(AccountShapes, AnEd25519AccountKeepsItsMethodThroughAPasswordChange) {
    // The check may install the plugin on the test server. GTEST_SKIP returns from the test body,
    // so on a server without it the socket-only account further down is not tried either.
    if (!users_test::ed25519_available()) {
        GTEST_SKIP() << "the test server cannot load auth_ed25519: nothing to test";
    }
    check({"tsqu_sh_ed25519",
           "IDENTIFIED VIA ed25519 USING PASSWORD('old-pw')",
           {},
           true,
           {"método de acceso ed25519"},
           false,
           {}});
    // A socket-only account, as Debian's root@localhost is, keeps its socket
    // and gets a password beside it.
    ScratchAccount socket("tsqu_sh_sockonly");
    admin("CREATE USER " + socket.sql() + " IDENTIFIED VIA unix_socket");
    // The account has no password yet. The save must add a method beside unix_socket, because
    // replacing it would lock out those who log in through the socket.
    ok("save_mysql_user", {{"params",
                            {{"user", "tsqu_sh_sockonly"},
                             {"host", "%"},
                             {"password", "pw"},
                             {"password_confirm", "pw"}}}});
    // The empty names leave the account's name alone and the hash becomes '?', so the text is
    // fixed whatever hash the server stored.
    EXPECT_EQ(comparable(show_create_user("tsqu_sh_sockonly", "%"), "", "", true),
              "CREATE USER `tsqu_sh_sockonly`@`%` IDENTIFIED VIA unix_socket OR "
              "mysql_native_password USING '?'");
    EXPECT_TRUE(logs_in("tsqu_sh_sockonly", "pw"));
}

TEST_F(Accounts, RightsOnANameWithABackslashOpenThatDatabaseAlone) {
    ScratchDatabase slash("tsqu_a\\b");
    // The database a careless spelling would hit: in a grant a backslash escapes the next
    // character, so "a\b" written as it stands is read as "ab".
    ScratchDatabase joined("tsqu_ab");
    admin("CREATE TABLE `tsqu_a\\b`.t (a INT)");
    admin("CREATE TABLE tsqu_ab.t (a INT)");
    const std::string spelled = grant_name(slash.name());
    // Pins the spelling the rest relies on. From tsqu_a\b, the '_' and the backslash each get a
    // backslash in front, which gives tsqu\_a\\b.
    ASSERT_EQ(spelled, "tsqu\\_a\\\\b");

    // Each command that grants on a database, given the name as the screens send it.
    const struct {
        const char* user;
        const char* command;
    } cases[] = {
        {"tsqu_bs_create", "create_mysql_user"},
        {"tsqu_bs_save", "save_mysql_user"},
        {"tsqu_bs_quick", "set_database_privileges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScratchAccount account(c.user);
        const std::string command = c.command;
        // A save and a quick save need an account that exists. The create makes its own and gets
        // the same password below, so the login that follows works for all three.
        if (command != "create_mysql_user") {
            admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'pw'");
        }
        Json params = {{"user", c.user}, {"host", "%"}};
        if (command == "set_database_privileges") {
            params["database"] = spelled;
            params["privileges"] = {"SELECT"};
            params["grant_option"] = false;
        } else {
            params["database_grants"] = {{{"database", spelled}, {"privileges", {"SELECT"}}}};
            if (command == "create_mysql_user") params["password"] = "pw";
        }
        ok(c.command, {{"params", params}});

        auto session = mysql_driver::mysql_connect(*mysql_test::target(std::nullopt, c.user, "pw"));
        ASSERT_TRUE(session) << session.error().message();
        EXPECT_TRUE(mysql_driver::mysql_query_rows(*session, "SELECT a FROM `tsqu_a\\b`.t"));
        // The decisive check. Had one level of escaping been lost on the way, the right would have
        // landed on tsqu_ab, and this query would succeed.
        EXPECT_FALSE(mysql_driver::mysql_query_rows(*session, "SELECT a FROM tsqu_ab.t"));
        EXPECT_EQ(profile(c.user, "%")["database_grants"][0]["database"], spelled);
        EXPECT_EQ(listed(c.user, "%", spelled)["has_access_to_database"], true);
        EXPECT_EQ(listed(c.user, "%", grant_name(joined.name()))["has_access_to_database"], false);
    }

    // A grant written with the backslash unescaped is one on tsqu_ab, and
    // is no access to tsqu_a\b.
    ScratchAccount old("tsqu_bs_old");
    admin("CREATE USER " + old.sql() + " IDENTIFIED BY 'pw'");
    admin("GRANT SELECT ON `tsqu\\_a\\b`.* TO " + old.sql());
    // The old grant must not be shown as access to the database with the backslash, since the
    // server does not treat it as such.
    EXPECT_EQ(listed("tsqu_bs_old", "%", spelled)["has_access_to_database"], false);
    EXPECT_EQ(grant_on(spelled, "tsqu_bs_old", "%"), Json());
}

TEST_F(Accounts, ASaveOfAnAccountThatIsGoneCreatesNothing) {
    ScratchDatabase db("tsqu_ghost_db");
    ScratchAccount ghost("tsqu_ghost");
    const std::string grant = "GRANT SELECT ON `tsqu\\_ghost\\_db`.* TO " + ghost.sql();
    // Without NO_AUTO_CREATE_USER the server creates an account for a GRANT,
    // with no password.
    GlobalSqlMode mode("", true);
    // Proves that the trap is real: under this mode a bare GRANT does create the account. Without
    // that, the zero counts below could come from the server's mode and not from the commands. The
    // account is dropped again before they run.
    admin(grant);
    ASSERT_EQ(account_count("tsqu_ghost", "%"), "1");
    EXPECT_TRUE(logs_in("tsqu_ghost", ""));
    admin("DROP USER " + ghost.sql());

    // A full request, with a password, rights, a limit and SSL options, so that whichever
    // statement came first would be able to bring the account back. The answer must be that the
    // user was not found.
    EXPECT_EQ(err("save_mysql_user",
                  {{"params",
                    {{"user", "tsqu_ghost"},
                     {"host", "%"},
                     {"password", "pw"},
                     {"password_confirm", "pw"},
                     {"global_privileges", {"SELECT"}},
                     {"database_grants",
                      {{{"database", grant_name(db.name())}, {"privileges", {"SELECT"}}}}},
                     {"resource_limits", {{"max_user_connections", 1}}},
                     {"ssl_options", {{"require_type", "NONE"}}}}}}),
              "Usuario no encontrado");
    EXPECT_EQ(err("set_database_privileges", {{"params",
                                               {{"user", "tsqu_ghost"},
                                                {"host", "%"},
                                                {"database", grant_name(db.name())},
                                                {"privileges", {"SELECT"}},
                                                {"grant_option", false}}}}),
              "Usuario no encontrado");
    EXPECT_EQ(account_count("tsqu_ghost", "%"), "0");

    // An account dropped after the check: the job's session refuses to
    // create it.
    auto session = mysql_driver::mysql_connect(*mysql_test::target());
    ASSERT_TRUE(session) << session.error().message();
    // Applies to this one session. The global mode still permits creation, as the first GRANT
    // showed, so the failure of the same statement on the next line comes from this call.
    ASSERT_TRUE(users::forbid_account_creation(*session));
    EXPECT_FALSE(users::run_statement(*session, grant));
    EXPECT_EQ(account_count("tsqu_ghost", "%"), "0");
}

TEST_F(Accounts, AnAdministratorOfOneDatabaseWorksThereAndIsRefusedElsewhere) {
    ScratchDatabase mine("tsqu_adm_db");
    ScratchDatabase elsewhere("tsqu_adm_elsewhere");
    ScratchAccount administrator("tsqu_adm");
    admin("CREATE USER " + administrator.sql() + " IDENTIFIED BY 'adm-pw'");
    admin("GRANT CREATE USER ON *.* TO " + administrator.sql());
    // Lets the commands read the account and grant tables; a test further down shows what they
    // answer without the right to read mysql.db.
    admin("GRANT SELECT ON mysql.* TO " + administrator.sql());
    // Written without escapes, so '_' is a wildcard in it. The pattern covers tsqu_adm_db itself,
    // which is enough for this administrator to grant on that database's escaped name.
    admin("GRANT ALL ON `tsqu_adm_db`.* TO " + administrator.sql() + " WITH GRANT OPTION");
    // A second connection in the same process. Its id is passed to the commands that have to run
    // with the limited rights, while the helpers that check the result still use the full
    // administrator.
    const std::string as_admin = connect_as("tsqu_adm", "adm-pw");
    ASSERT_FALSE(as_admin.empty());

    ScratchAccount made("tsqu_adm_made");
    EXPECT_EQ(ok("create_mysql_user",
                 {{"params",
                   {{"user", "tsqu_adm_made"},
                    {"host", "%"},
                    {"password", "pw"},
                    {"database_grants",
                     {{{"database", grant_name(mine.name())},
                       {"privileges", {"SELECT", "INSERT"}},
                       {"grant_option", true}}}},
                    {"resource_limits", {{"max_user_connections", 3}}},
                    {"ssl_options", {{"require_type", "NONE"}}}}}},
                 as_admin),
              Json());
    EXPECT_EQ(ok("save_mysql_user",
                 {{"params",
                   {{"user", "tsqu_adm_made"},
                    {"host", "%"},
                    {"password", "pw2"},
                    {"database_grants",
                     {{{"database", grant_name(mine.name())}, {"privileges", {"SELECT"}}}}}}}},
                 as_admin),
              Json());
    EXPECT_EQ(profile("tsqu_adm_made", "%", as_admin)["database_grants"][0]["privileges"],
              Json({"SELECT"}));
    EXPECT_TRUE(logs_in("tsqu_adm_made", "pw2"));

    const std::vector<std::string> before = show_grants("tsqu_adm_made", "%");
    // This administrator holds nothing on the other database, so the server refuses. The message
    // passes through unchanged, with the database in its escaped spelling.
    EXPECT_EQ(err("set_database_privileges",
                  {{"params",
                    {{"user", "tsqu_adm_made"},
                     {"host", "%"},
                     {"database", grant_name(elsewhere.name())},
                     {"privileges", {"SELECT"}},
                     {"grant_option", false}}}},
                  as_admin),
              "Access denied for user 'tsqu_adm'@'%' to database 'tsqu\\_adm\\_elsewhere'");
    EXPECT_THAT(show_grants("tsqu_adm_made", "%"), UnorderedElementsAreArray(before));

    // A create that fails in a database grant leaves the account created.
    ScratchAccount half("tsqu_adm_half");
    EXPECT_THAT(err("create_mysql_user",
                    {{"params",
                      {{"user", "tsqu_adm_half"},
                       {"host", "%"},
                       {"password", "pw"},
                       {"database", grant_name(elsewhere.name())},
                       {"privileges", {"SELECT"}}}}},
                    as_admin),
                HasSubstr("Access denied for user 'tsqu_adm'@'%'"));
    // The statements are sent one after another and CREATE USER cannot be rolled back, so the
    // account stays without the grant. The caller gets an error and yet finds the account there.
    EXPECT_EQ(account_count("tsqu_adm_half", "%"), "1");

    EXPECT_EQ(ok("drop_mysql_user", {{"user", "tsqu_adm_made"}, {"host", "%"}}, as_admin), Json());
    EXPECT_EQ(account_count("tsqu_adm_made", "%"), "0");
}

TEST_F(Accounts, AnAdministratorWithoutGrantOptionGetsTheServersText) {
    ScratchDatabase db("tsqu_adm2_db");
    ScratchAccount administrator("tsqu_adm2");
    admin("CREATE USER " + administrator.sql() + " IDENTIFIED BY 'adm-pw'");
    admin("GRANT CREATE USER ON *.* TO " + administrator.sql());
    admin("GRANT SELECT ON mysql.* TO " + administrator.sql());
    // All rights on the database but no grant option, which the server demands for granting and
    // for revoking alike.
    admin("GRANT ALL ON `tsqu\\_adm2\\_db`.* TO " + administrator.sql());
    const std::string as_admin = connect_as("tsqu_adm2", "adm-pw");
    ASSERT_FALSE(as_admin.empty());

    ScratchAccount account("tsqu_adm2_made");
    admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'pw'");
    admin("GRANT SELECT ON `tsqu\\_adm2\\_db`.* TO " + account.sql());
    const std::vector<std::string> before = show_grants("tsqu_adm2_made", "%");
    const Json wider = {{"user", "tsqu_adm2_made"},
                        {"host", "%"},
                        {"database", grant_name(db.name())},
                        {"privileges", {"SELECT", "INSERT"}},
                        {"grant_option", false}};
    Json narrower = wider;
    narrower["privileges"] = Json::array();
    // One request adds INSERT and the other takes SELECT away. Both must end in the same refusal,
    // with the grants as they were, so a save cannot have revoked the old set before failing to
    // grant the new one.
    for (const Json& params : {wider, narrower}) {
        EXPECT_EQ(err("set_database_privileges", {{"params", params}}, as_admin),
                  "Access denied for user 'tsqu_adm2'@'%' to database 'tsqu\\_adm2\\_db'")
            << params.dump();
        EXPECT_THAT(show_grants("tsqu_adm2_made", "%"), UnorderedElementsAreArray(before));
    }
}

TEST_F(Accounts, WithoutTheRightToReadDatabaseRightsNothingIsChanged) {
    ScratchDatabase db("tsqu_adm3_db");
    ScratchAccount administrator("tsqu_adm3");
    admin("CREATE USER " + administrator.sql() + " IDENTIFIED BY 'adm-pw'");
    admin("GRANT CREATE USER ON *.* TO " + administrator.sql());
    // Allows reading mysql.user and not mysql.db: accounts can be listed, but their database
    // rights cannot be looked up.
    admin("GRANT SELECT ON mysql.user TO " + administrator.sql());
    const std::string as_admin = connect_as("tsqu_adm3", "adm-pw");
    ASSERT_FALSE(as_admin.empty());
    ScratchAccount account("tsqu_adm3_made");
    admin("CREATE USER " + account.sql() + " IDENTIFIED BY 'old-pw'");
    admin("GRANT SELECT ON `tsqu\\_adm3\\_db`.* TO " + account.sql());

    // The list goes without them: nobody is marked.
    const Json rows = ok("list_mysql_users", {{"database", grant_name(db.name())}}, as_admin);
    EXPECT_THAT(rows, Contains(Json({{"user", "tsqu_adm3_made"},
                                     {"host", "%"},
                                     {"account_locked", nullptr},
                                     {"password_expired", nullptr},
                                     {"has_access_to_database", false}})));
    // Includes accounts of the server itself. Missing rights to read must show as "no access" and
    // not as an error for the whole list.
    for (const Json& row : rows) EXPECT_EQ(row["has_access_to_database"], false) << row.dump();

    // The changes that need them stop before the first statement.
    const std::string denied =
        "SELECT command denied to user 'tsqu_adm3'@'127.0.0.1' for table `mysql`.`db`";
    EXPECT_EQ(err("save_mysql_user",
                  {{"params",
                    {{"user", "tsqu_adm3_made"},
                     {"host", "%"},
                     {"password", "new-pw"},
                     {"database_grants",
                      {{{"database", grant_name(db.name())}, {"privileges", Json::array()}}}}}}},
                  as_admin),
              denied);
    EXPECT_EQ(err("set_database_privileges",
                  {{"params",
                    {{"user", "tsqu_adm3_made"},
                     {"host", "%"},
                     {"database", grant_name(db.name())},
                     {"privileges", Json::array()},
                     {"grant_option", false}}}},
                  as_admin),
              denied);
    // The old password still logs in and the SELECT row is still there, so neither refused command
    // sent a statement that took effect.
    EXPECT_TRUE(logs_in("tsqu_adm3_made", "old-pw"));
    EXPECT_THAT(database_rows("tsqu_adm3_made", "%"), ElementsAre("tsqu\\_adm3\\_db YNNN"));
}

TEST_F(Accounts, ALimitTheServerCannotKeepIsRefusedBeforeAnythingIsSent) {
    ScratchAccount account("tsqu_limits");
    ok("create_mysql_user",
       {{"params", {{"user", "tsqu_limits"}, {"host", "%"}, {"password", "pw"}}}});
    const std::string refused =
        "El límite «Conexiones simultáneas» no puede ser mayor que 2147483647";
    const std::vector<std::string> before = show_grants("tsqu_limits", "%");
    // The first value is one above the highest accepted, 2147483647. The second is the largest an
    // unsigned 32-bit field can hold, so both are read as valid numbers and refused by the range
    // check.
    for (const std::uint32_t limit : {2147483648u, 4294967295u}) {
        SCOPED_TRACE(limit);
        // With a password, rights and another limit that would all have fit.
        EXPECT_EQ(err("save_mysql_user",
                      {{"params",
                        {{"user", "tsqu_limits"},
                         {"host", "%"},
                         {"password", "pw2"},
                         {"global_privileges", {"PROCESS"}},
                         {"resource_limits",
                          {{"max_updates_per_hour", 5}, {"max_user_connections", limit}}}}}}),
                  refused);
        EXPECT_EQ(show_grants("tsqu_limits", "%"), before);
        EXPECT_TRUE(logs_in("tsqu_limits", "pw"));

        // Its constructor clears the name before the create is tried, so a count of "0" afterwards
        // means that the refused command made no account.
        ScratchAccount made("tsqu_limits_new");
        EXPECT_EQ(
            err("create_mysql_user", {{"params",
                                       {{"user", "tsqu_limits_new"},
                                        {"host", "%"},
                                        {"password", "pw"},
                                        {"resource_limits", {{"max_user_connections", limit}}}}}}),
            refused);
        EXPECT_EQ(account_count("tsqu_limits_new", "%"), "0");
    }
    ok("save_mysql_user",
       {{"params",
         {{"user", "tsqu_limits"},
          {"host", "%"},
          {"resource_limits",
           {{"max_user_connections", 2147483647}, {"max_updates_per_hour", 0}}}}}});
    // The highest accepted value is stored exactly. The other three are 0, which is no limit to
    // the server; the zero sent for updates is accepted like a limit that was not given.
    EXPECT_EQ(profile("tsqu_limits", "%")["resource_limits"],
              Json({{"max_questions_per_hour", 0},
                    {"max_updates_per_hour", 0},
                    {"max_connections_per_hour", 0},
                    {"max_user_connections", 2147483647}}));
}

TEST_F(Accounts, InputChecksComeBeforeTheConnectionIsLookedUp) {
    // Several cases break two rules at once to fix the order of the checks: a blank user with an
    // empty password complains about the user, and an empty host with an empty database complains
    // about user and host. Cases that reach the connection look-up show what passes: a password of
    // one space, a null confirmation, and a save whose empty password makes the confirmation
    // irrelevant.
    const struct {
        const char* command;
        Json args;
        const char* expected;
    } cases[] = {
        {"create_mysql_user",
         {{"params", {{"user", "u"}, {"host", "%"}, {"password", ""}}}},
         "La contraseña no puede estar vacía"},
        {"create_mysql_user",
         {{"params", {{"user", " "}, {"host", "%"}, {"password", ""}}}},
         "Usuario y host son obligatorios"},
        {"create_mysql_user",
         {{"params", {{"user", "u"}, {"host", "%"}, {"password", "a"}, {"password_confirm", "b"}}}},
         "Las contraseñas no coinciden"},
        {"create_mysql_user",
         {{"params",
           {{"user", "u"}, {"host", "%"}, {"password", " "}, {"password_confirm", nullptr}}}},
         "Conexión no encontrada o no activa"},
        {"save_mysql_user",
         {{"params", {{"user", "u"}, {"host", "%"}, {"password", "a"}, {"password_confirm", "b"}}}},
         "Las contraseñas no coinciden"},
        {"save_mysql_user",
         {{"params", {{"user", "u"}, {"host", "%"}, {"password", ""}, {"password_confirm", "b"}}}},
         "Conexión no encontrada o no activa"},
        {"set_database_privileges",
         {{"params",
           {{"user", "u"},
            {"host", "%"},
            {"database", ""},
            {"privileges", Json::array()},
            {"grant_option", false}}}},
         "Base de datos requerida"},
        {"set_database_privileges",
         {{"params",
           {{"user", "u"},
            {"host", ""},
            {"database", ""},
            {"privileges", Json::array()},
            {"grant_option", false}}}},
         "Usuario y host son obligatorios"},
        {"drop_mysql_user",
         {{"user", "u"}, {"host", "h'"}},
         "Caracteres no permitidos en usuario u host"},
        {"drop_mysql_user", {{"user", "u"}, {"host", "%"}}, "Conexión no encontrada o no activa"},
        {"list_mysql_users", Json::object(), "Conexión no encontrada o no activa"},
        {"get_mysql_user_profile",
         {{"user", "u"}, {"host", "%"}},
         "Conexión no encontrada o no activa"},
        {"get_mysql_user_grants",
         {{"user", "u"}, {"host", "%"}},
         "Conexión no encontrada o no activa"},
        {"list_database_user_privileges",
         {{"database", "d"}},
         "Conexión no encontrada o no activa"},
    };

    // An id that is not open, and one that is open on another engine.
    const std::string sqlite_file = home_ / "other.db";
    // Creates the file and leaves it empty, which SQLite opens as a new database.
    std::ofstream(sqlite_file).close();
    const std::string sqlite_id = test_support::save_connection(app_, Json{{"name", "SQLite"},
                                                                           {"host", sqlite_file},
                                                                           {"port", 0},
                                                                           {"user", ""},
                                                                           {"password", ""},
                                                                           {"db_type", "sqlite"}});
    // The connection must really be open; otherwise the second id would repeat the case of an
    // unknown one and say nothing about another engine.
    ASSERT_EQ(app_.call("connect_db", {{"connectionId", sqlite_id}}), Json({{"ok", nullptr}}));
    for (const std::string& id : {std::string("tsqu-not-open"), sqlite_id}) {
        for (const auto& c : cases) {
            Json args = c.args;
            // Set here so that err() finds it and does not fill in the administrator's connection,
            // on which several of these requests would go through.
            args["connectionId"] = id;
            EXPECT_EQ(err(c.command, args), c.expected) << c.command << " " << args.dump();
        }
    }
}

TEST_F(Accounts, RecordsAreReadStrictly) {
    // A record may come as an object or as an array of its fields in order, and both are checked
    // for length and type. Arrays that are too short name the struct and its size, while 13 values
    // for 12 fields have a message of their own. 4294967296 is one more than a u32 holds.
    const struct {
        const char* command;
        const char* params;
        const char* expected;
    } cases[] = {
        {"create_mysql_user", "[]",
         "invalid length 0, expected struct CreateMysqlUserParams with 12 elements"},
        {"create_mysql_user", R"(["u", "%"])",
         "invalid length 2, expected struct CreateMysqlUserParams with 12 elements"},
        {"create_mysql_user",
         R"(["u", "%", "p", null, null, [], false, [], false, [], null, null, 1])",
         "invalid length 13, expected fewer elements in array"},
        {"create_mysql_user", R"({"user": "u", "host": "%"})", "missing field `password`"},
        {"create_mysql_user", R"({"user": "u", "host": "%", "password": "p", "privileges": null})",
         "invalid type: null, expected a sequence"},
        {"save_mysql_user", "[]",
         "invalid length 0, expected struct SaveMysqlUserParams with 9 elements"},
        {"save_mysql_user", R"("u")",
         "invalid type: string \"u\", expected struct SaveMysqlUserParams"},
        {"set_database_privileges", R"(["u", "%", "d", []])",
         "invalid length 4, expected struct SetDatabasePrivilegesParams with 5 elements"},
        {"set_database_privileges",
         R"({"user": "u", "host": "%", "database": "d", "privileges": []})",
         "missing field `grant_option`"},
        {"save_mysql_user", R"({"user": "u", "host": "%", "database_grants": [["d"]]})",
         "invalid length 1, expected struct DatabaseGrantInput with 3 elements"},
        {"save_mysql_user",
         R"({"user": "u", "host": "%", "database_grants": [{"privileges": []}]})",
         "missing field `database`"},
        {"save_mysql_user",
         R"({"user": "u", "host": "%", "resource_limits": {"max_user_connections": -1}})",
         "invalid value: integer `-1`, expected u32"},
        {"save_mysql_user", R"({"user": "u", "host": "%", "resource_limits": [4294967296]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"save_mysql_user", R"({"user": "u", "host": "%", "resource_limits": "x"})",
         "invalid type: string \"x\", expected struct ResourceLimitsInput"},
        {"save_mysql_user", R"({"user": "u", "host": "%", "ssl_options": {"require_type": null}})",
         "invalid type: null, expected a string"},
        {"save_mysql_user", R"({"user": "u", "host": "%", "ssl_options": 1})",
         "invalid type: integer `1`, expected struct SslOptionsInput"},
    };
    for (const auto& c : cases) {
        // The expected text starts with the same words for each command, so the table keeps just
        // the part after them.
        const std::string expected =
            std::string("invalid args `params` for command `") + c.command + "`: " + c.expected;
        // The connection id is not an open one. Getting the record's error and not the
        // connection's shows that the arguments are read before the look-up.
        EXPECT_EQ(
            err(c.command, {{"connectionId", "tsqu-not-open"}, {"params", Json::parse(c.params)}}),
            expected)
            << c.params;
    }

    // What the reader accepts reaches the connection look-up.
    const char* accepted[] = {
        R"(["u", "%", "p"])",
        R"(["u", "%", "p", null, null, [], false, [], false, [["d", []]], [0, null, 4294967295], ["x509"]])",
        R"({"user": "u", "host": "%", "password": "p", "extra": 1, "resource_limits": {}, "ssl_options": {}})",
    };
    // These cover what the reader lets through: an array that stops after the password, a full one
    // with nested records as arrays and the largest u32, and an object with an unknown key and
    // empty sub-records. The look-up's error is the sign that reading succeeded.
    for (const char* params : accepted) {
        EXPECT_EQ(err("create_mysql_user",
                      {{"connectionId", "tsqu-not-open"}, {"params", Json::parse(params)}}),
                  "Conexión no encontrada o no activa")
            << params;
    }
}

}  // namespace
