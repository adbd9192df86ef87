// The pieces of the account statements that need no server: checks, SQL
// text, the privilege filter, the SSL and limit clauses, the readers of
// grant-table rows (as MariaDB and MySQL 8 give them) and the statements
// that take one level of rights from what is held to what is asked for.
#include "users/statements.h"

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
using users::Level;
using users::Rights;
using Statements = std::vector<std::string>;

// Flattens a Status into one string, "ok" on success or the fault message otherwise, so that a
// table row can state either result in a single column and the exact wording is checked as well.
std::string outcome(const util::Status& status) {
    return status ? std::string("ok") : status.error().message();
}

// Two refusals with different texts are told apart here: a blank user or host, and a character
// that is not allowed. The characters refused in these rows are the single quote and those beyond
// U+FFFF, in either name. A backslash passes, because mysql_account_literal escapes it later, and
// so do the pattern signs % and _.
TEST(ValidateUserHost, RefusesBlanksQuotesAndNamesTheGrantTablesCannotKeep) {
    const struct {
        const char* user;
        const char* host;
        const char* expected;
    } cases[] = {
        {"  ", "%", "Usuario y host son obligatorios"},
        {"u", "", "Usuario y host son obligatorios"},
        {"\u3000\t", "%", "Usuario y host son obligatorios"},  // Unicode white space
        {"o'neil", "%", "Caracteres no permitidos en usuario u host"},
        {"u", "10.0.0.'", "Caracteres no permitidos en usuario u host"},
        {"\U0001F600x", "%", "Caracteres no permitidos en usuario u host"},
        {"u", "h\U0001F642", "Caracteres no permitidos en usuario u host"},
        {"a\\b", "%", "ok"},
        {"p%_", "10.%", "ok"},
        {"sp ace", "%", "ok"},
        {" lead", "%", "ok"},  // used as given, never trimmed
        {"ñandú", "127.0.0.1", "ok"},
        {"\uFFFF", "%", "ok"},  // the last character of the plane
    };
    for (const auto& c : cases) {
        // The failing pair is printed as user@host, since the message alone is shared by several
        // rows and would not tell which one broke.
        EXPECT_EQ(outcome(users::validate_user_host(c.user, c.host)), c.expected)
            << c.user << "@" << c.host;
    }
}

// Each helper serves one place in the SQL text, and they are not interchangeable: string literals
// escape quotes and backslashes, backtick names double the backtick, and grant patterns escape the
// wildcards. The C++ literals double each backslash once more, so "a\\\\b" stands for two
// backslashes in the statement.
TEST(SqlText, EscapesEachKindOfValueItsOwnWay) {
    EXPECT_EQ(users::mysql_account_literal("a\\b", "%"), "'a\\\\b'@'%'");
    // In the host, the backslash and the quote are each escaped: h\' turns into h\\\' between the
    // quotes. Escaping the quote alone would give h\\', where the literal ends too early.
    EXPECT_EQ(users::mysql_account_literal("o'n", "h\\'"), "'o\\'n'@'h\\\\\\''");
    EXPECT_EQ(users::escape_single_quotes("'\\"), "\\'\\\\");
    EXPECT_EQ(users::quoted_password("p'\\w"), "'p\\'\\\\w'");
    // Only the inside of the quoted name is returned; the surrounding backticks are not added
    // here.
    EXPECT_EQ(users::quote_database_name("a`b"), "a``b");
    EXPECT_EQ(users::escape_database_wildcards("shop_db%"), "shop\\_db\\%");
    EXPECT_EQ(users::escape_database_wildcards("plain"), "plain");
    // The backslash first, so that its own escape is not taken for another.
    EXPECT_EQ(users::escape_database_wildcards("a\\b"), "a\\\\b");
    // The input a\_ has a backslash and a wildcard side by side. Doubling the backslash gives
    // a\\_, then escaping the underscore gives a\\\_, which still reads back as the same two
    // characters.
    EXPECT_EQ(users::escape_database_wildcards("a\\_"), "a\\\\\\_");
    // Look-ups match the spelling given, and only that one.
    EXPECT_EQ(users::database_name_condition("shop"), "Db = 'shop'");
    // The underscore stays bare because the comparison is = and not LIKE. Only the escapes of a
    // string literal are applied, which is why the quote gains a backslash.
    EXPECT_EQ(users::database_name_condition("o'_x"), "Db = 'o\\'_x'");
    // Two backslashes go in and four come out, so the server, after undoing the literal's escapes,
    // compares against the two that were given.
    EXPECT_EQ(users::database_name_condition("a\\\\b"), "Db = 'a\\\\\\\\b'");
}

// A word is upper-cased and must then equal a catalogue name exactly, with no trimming. " select"
// and "select " are therefore dropped, as are ALL, USAGE and GRANT OPTION. The grant option
// travels as a separate flag in the other functions. The result is sorted and free of duplicates,
// which makes the SQL text the same for any order of the request.
TEST(PrivilegeFilter, KeepsCatalogueWordsOfTheLevelInByteOrderOnce) {
    const struct {
        std::vector<std::string> requested;
        Level level;
        const char* expected;
    } cases[] = {
        {{"select", "Insert", "SELECT", "Grant Option", "RELOAD"},
         Level::Database,
         "INSERT, SELECT"},
        {{"select", "Insert", "SELECT", "Grant Option", "RELOAD"},
         Level::Global,
         "INSERT, RELOAD, SELECT"},
        {{" select", "select ", "SELECTS", "ALL", "USAGE", "grant option"}, Level::Global, ""},
        {{"show databases", "create user", "Show View"}, Level::Database, "SHOW VIEW"},
        {{"show databases", "create user", "create temporary tables"},
         Level::Global,
         "CREATE TEMPORARY TABLES, CREATE USER, SHOW DATABASES"},
        // Characters whose full upper case is ASCII.
        {{"\uFB01le", "proce\u00DF", "\u017Felect", "\u0131ndex"},
         Level::Global,
         "FILE, INDEX, PROCESS, SELECT"},
        // Upper case outside ASCII never names a privilege.
        {{"\u0130NSERT", "S\u00C9LECT", "DROP\u00A0"}, Level::Global, ""},
        {{}, Level::Global, ""},
    };
    for (const auto& c : cases) {
        // The filter is checked through join_privileges, so an empty result shows as an empty
        // string and the ", " separator is covered by the same comparison.
        EXPECT_EQ(users::join_privileges(users::filter_privileges(c.requested, c.level)),
                  c.expected);
    }
    // These two totals pin the catalogue: 28 entries, of which 18 also apply to a single database.
    // Adding, removing or reclassifying a privilege has to be matched here, since the filter and
    // the row readers give different results per level.
    EXPECT_EQ(users::privilege_catalogue().size(), 28u);
    int database_level = 0;
    for (const auto& privilege : users::privilege_catalogue()) {
        database_level += privilege.database_level ? 1 : 0;
    }
    EXPECT_EQ(database_level, 18);
}

TEST(Clauses, SslRequirementsAndLimits) {
    // Wraps the aggregate so that each case lists only the parts it needs, in the order type,
    // issuer, subject, cipher. An absent part is nullopt, which is distinct from an empty string
    // given by the caller.
    auto ssl = [](std::string type, std::optional<std::string> issuer = std::nullopt,
                  std::optional<std::string> subject = std::nullopt,
                  std::optional<std::string> cipher = std::nullopt) {
        return users::ssl_clause(users::SslOptionsInput{type, issuer, subject, cipher});
    };
    EXPECT_EQ(ssl("x509"), "REQUIRE X509");
    EXPECT_EQ(ssl("Ssl"), "REQUIRE SSL");
    // The long s, U+017F, has S as its upper case, so the type is matched by the same kind of
    // folding as the privilege names.
    EXPECT_EQ(ssl("\u017Fsl"), "REQUIRE SSL");
    // A named part without a value is still written, as an empty literal; the type that was asked
    // for is not silently weakened to NONE.
    EXPECT_EQ(ssl("ISSUER"), "REQUIRE ISSUER ''");
    // The values go through string literal escaping: the quote becomes \' and the final backslash
    // becomes \\, so that it cannot swallow the closing quote.
    EXPECT_EQ(ssl("issuer", "/CN=o'k\\"), "REQUIRE ISSUER '/CN=o\\'k\\\\'");
    // The named part always, with every other part that holds a value, so
    // that a requirement of several parts is written back whole.
    EXPECT_EQ(ssl("subject", "i", "/CN=s"), "REQUIRE ISSUER 'i' AND SUBJECT '/CN=s'");
    EXPECT_EQ(ssl("CIPHER", "i", "s", "AES256-SHA"),
              "REQUIRE ISSUER 'i' AND SUBJECT 's' AND CIPHER 'AES256-SHA'");
    // Shows both rules at once. The issuer is the named part and appears although it is absent,
    // the empty subject is left out because it was not named, and the cipher is added because it
    // holds a value.
    EXPECT_EQ(ssl("ISSUER", std::nullopt, "", "C'"), "REQUIRE ISSUER '' AND CIPHER 'C\\''");
    EXPECT_EQ(ssl("SUBJECT", "", std::nullopt, std::nullopt), "REQUIRE SUBJECT ''");
    // Values typed for another choice do not count under NONE, SSL or X509.
    EXPECT_EQ(ssl("NONE", "i", "s", "c"), "REQUIRE NONE");
    EXPECT_EQ(ssl("x509", "i", "s", "c"), "REQUIRE X509");
    EXPECT_EQ(ssl(""), "REQUIRE NONE");
    // A type that is not recognised gives the same clause as an empty one, even when an issuer is
    // supplied.
    EXPECT_EQ(ssl("TLS", "i"), "REQUIRE NONE");

    using L = users::ResourceLimitsInput;
    // The four fields are, in order, queries, updates and connections per hour, then simultaneous
    // connections. An absent field writes nothing, so an input with no field set gives an empty
    // string, which callers can take as nothing to send.
    EXPECT_EQ(users::limit_clauses(L{}), "");
    EXPECT_EQ(users::limit_clauses(L{std::nullopt, std::nullopt, std::nullopt, 3}),
              "MAX_USER_CONNECTIONS 3");
    EXPECT_EQ(users::limit_clauses(L{100, std::nullopt, std::nullopt, 5}),
              "MAX_QUERIES_PER_HOUR 100 MAX_USER_CONNECTIONS 5");
    // Zero is a value and is written out, unlike an absent field. The third number is the largest
    // a 32-bit unsigned count can hold, and it must be printed without turning negative.
    EXPECT_EQ(users::limit_clauses(L{0, 0, 4294967295u, 0}),
              "MAX_QUERIES_PER_HOUR 0 MAX_UPDATES_PER_HOUR 0 MAX_CONNECTIONS_PER_HOUR 4294967295 "
              "MAX_USER_CONNECTIONS 0");
}

// The check is about one field on one server family: the simultaneous connections on MariaDB,
// whose bound is 2147483647, the largest signed 32-bit number. nullopt means there is no
// objection, and otherwise the text to show is returned.
TEST(Clauses, ALimitTheServerCannotHoldIsRefused) {
    using L = users::ResourceLimitsInput;
    const std::string refused =
        "El límite «Conexiones simultáneas» no puede ser mayor que 2147483647";
    // The first two rows sit on either side of the bound: 2147483647 is accepted and 2147483648 is
    // refused. The later rows show that the same large number passes on MySQL or in the per-hour
    // fields.
    const struct {
        L limits;
        bool mariadb;
        std::optional<std::string> expected;
    } cases[] = {
        {L{std::nullopt, std::nullopt, std::nullopt, 2147483647u}, true, std::nullopt},
        {L{std::nullopt, std::nullopt, std::nullopt, 2147483648u}, true, refused},
        {L{std::nullopt, std::nullopt, std::nullopt, 4294967295u}, true, refused},
        // MySQL keeps the count in an unsigned 32-bit column.
        {L{std::nullopt, std::nullopt, std::nullopt, 4294967295u}, false, std::nullopt},
        // The per-hour counts are unsigned on MariaDB too.
        {L{4294967295u, 4294967295u, 4294967295u, std::nullopt}, true, std::nullopt},
        {L{}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The limits are printed as their clause text together with the server, because the same
        // limits appear twice with opposite results.
        EXPECT_EQ(users::limit_refusal(c.limits, c.mariadb), c.expected)
            << users::limit_clauses(c.limits) << (c.mariadb ? " MariaDB" : " MySQL");
    }
}

// A number is either read whole or not at all: digits with at most one leading plus, within 64
// bits. Blanks, a minus sign, trailing letters and an empty text give nullopt, and so does a value
// one above 18446744073709551615, which would otherwise wrap to 0.
TEST(RowReaders, NamedNumbersAndTexts) {
    const struct {
        std::optional<std::string> value;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"0", 0},
        {"+5", 5},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"++5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5a", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The column is stored in upper case and asked for in lower case, so each row also checks
        // that column names are matched without regard to case.
        EXPECT_EQ(users::mysql_row_named_u64(row({{"MAX_QUESTIONS", c.value}}), "max_questions"),
                  c.expected)
            << c.value.value_or("NULL");
    }
    // A missing column gives the same nullopt as a NULL or unreadable cell, so callers cannot tell
    // these apart.
    EXPECT_EQ(users::mysql_row_named_u64(row({{"other", "5"}}), "max_questions"), std::nullopt);

    // Two columns differ only in case, which makes the look-up ambiguous; the first one in row
    // order wins.
    const MysqlRow texts = row({{"User", "first"}, {"user", "second"}, {"Host", std::nullopt}});
    EXPECT_EQ(users::mysql_row_named_text(texts, "USER"), "first");
    // For texts, NULL and a missing column both come back as an empty string. Code that must treat
    // them differently cannot rely on this reader.
    EXPECT_EQ(users::mysql_row_named_text(texts, "Host"), "");
    EXPECT_EQ(users::mysql_row_named_text(texts, "Db"), "");
}

// The columns of mysql.user as MySQL 8 lists them, with the roles'
// privileges the catalogue does not hold.
MysqlRow mysql8_user_row() {
    // The cells are chosen to differ in how they are read. Only Y or y counts as held, so "YES"
    // and "N" do not. The role columns are Y but lead to no privilege, and max_connections is
    // 4294967296, one more than 32 bits can hold.
    return row({{"Host", "%"},
                {"User", "app"},
                {"Select_priv", "Y"},
                {"Insert_priv", "N"},
                {"Update_priv", "y"},
                {"Reload_priv", "YES"},
                {"Grant_priv", "Y"},
                {"Show_db_priv", "Y"},
                {"Create_tablespace_priv", "Y"},
                {"Create_role_priv", "Y"},
                {"Drop_role_priv", "Y"},
                {"ssl_type", "X509"},
                {"ssl_cipher", ""},
                {"x509_issuer", ""},
                {"x509_subject", ""},
                {"max_questions", "10"},
                {"max_updates", "0"},
                {"max_connections", "4294967296"},
                {"max_user_connections", std::nullopt},
                {"account_locked", "N"}});
}

TEST(RowReaders, PrivilegesLimitsAndSslOfAnAccountRow) {
    const MysqlRow mysql8 = mysql8_user_row();
    const users::RowPrivileges global = users::mysql_row_privileges(mysql8, Level::Global);
    // RELOAD is absent because its cell is "YES". The names are not in alphabetical order here, so
    // a comparison with sorted lists has to go through rights_of_row.
    EXPECT_EQ(global.privileges, (std::vector<std::string>{"SELECT", "UPDATE", "SHOW DATABASES",
                                                           "CREATE TABLESPACE"}));
    EXPECT_TRUE(global.grant_option);
    // The same row read at database level loses SHOW DATABASES and CREATE TABLESPACE, since the
    // catalogue does not mark them as database privileges.
    EXPECT_EQ(users::mysql_row_privileges(mysql8, Level::Database).privileges,
              (std::vector<std::string>{"SELECT", "UPDATE"}));
    // Rights holds the same four privileges sorted, plus the grant option. This is the form that
    // level_statements takes as the held side.
    EXPECT_EQ(users::rights_of_row(mysql8, Level::Global),
              (Rights{{"CREATE TABLESPACE", "SELECT", "SHOW DATABASES", "UPDATE"}, true}));

    // The cell "0" is kept as 0 and not turned into an absent limit. A value out of range or NULL
    // becomes nullopt and is not cut down to fit.
    const users::ResourceLimits limits = users::mysql_row_resource_limits(mysql8);
    EXPECT_EQ(limits.max_questions_per_hour, 10u);
    EXPECT_EQ(limits.max_updates_per_hour, 0u);
    EXPECT_EQ(limits.max_connections_per_hour, std::nullopt);  // above the 32-bit range
    EXPECT_EQ(limits.max_user_connections, std::nullopt);
    EXPECT_EQ(users::mysql_row_ssl_options(mysql8).require_type, "X509");

    // No Grant_priv column: no grant option.
    EXPECT_FALSE(
        users::mysql_row_privileges(row({{"Select_priv", "Y"}}), Level::Global).grant_option);
}

// The stored type is mapped to the words that ssl_clause understands. SPECIFIED is not one of
// them, so it is replaced by the part that holds a value, with the issuer named ahead of the
// subject. The other part is reported as well, which lets ssl_clause write both back.
TEST(RowReaders, SslRequirementOfEachStoredForm) {
    using Cells = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Only an empty, NULL or exact "NONE" cell reads as no requirement; any other unlisted word,
    // lower-case "none" included, reads as SSL. An empty issuer is reported as nullopt, so
    // SPECIFIED with only a subject filled in becomes SUBJECT, and with no part filled in it
    // becomes SSL.
    const struct {
        Cells cells;
        const char* type;
        std::optional<std::string> issuer;
        std::optional<std::string> subject;
    } cases[] = {
        {{{"ssl_type", ""}}, "NONE", std::nullopt, std::nullopt},
        {{{"ssl_type", std::nullopt}}, "NONE", std::nullopt, std::nullopt},
        {{{"ssl_type", "NONE"}}, "NONE", std::nullopt, std::nullopt},
        {{{"ssl_type", "none"}}, "SSL", std::nullopt, std::nullopt},
        {{{"ssl_type", "ANY"}}, "SSL", std::nullopt, std::nullopt},
        {{{"ssl_type", "x509"}}, "X509", std::nullopt, std::nullopt},
        {{{"ssl_type", "SPECIFIED"}, {"x509_issuer", "/CN=i"}, {"x509_subject", "/CN=s"}},
         "ISSUER",
         "/CN=i",
         "/CN=s"},
        {{{"ssl_type", "SPECIFIED"}, {"x509_issuer", ""}, {"x509_subject", "/CN=s"}},
         "SUBJECT",
         std::nullopt,
         "/CN=s"},
        {{{"ssl_type", "SPECIFIED"}, {"ssl_cipher", "AES"}}, "CIPHER", std::nullopt, std::nullopt},
        {{{"ssl_type", "SPECIFIED"}}, "SSL", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const users::SslOptions ssl = users::mysql_row_ssl_options(row(c.cells));
        // The type cell comes first in each row, so its text can label the failure, with "NULL"
        // standing for an absent value.
        EXPECT_EQ(ssl.require_type, c.type) << c.cells.front().second.value_or("NULL");
        EXPECT_EQ(ssl.issuer, c.issuer);
        EXPECT_EQ(ssl.subject, c.subject);
    }
}

// The stored spelling is returned with its backslash, because database_statements matches and
// writes a grant by that exact spelling. Removing the escape here would point later changes at a
// different grant.
TEST(RowReaders, DatabaseRowsReportTheNameAsTheGrantTableSpellsIt) {
    // The second argument is only a fallback name. The row has its own Db value, so "asked" must
    // not show up in the result.
    auto grant = users::mysql_row_to_database_grant(row({{"Host", "%"},
                                                         {"Db", "shop\\_db"},
                                                         {"User", "u"},
                                                         {"Select_priv", "Y"},
                                                         {"Reload_priv", "Y"},
                                                         {"Insert_priv", "YES"},
                                                         {"Grant_priv", "y"}}),
                                                    "asked");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->database, "shop\\_db");
    // Insert_priv is "YES" and does not count, and RELOAD is no database privilege, which leaves
    // SELECT alone.
    EXPECT_EQ(grant->privileges, std::vector<std::string>{"SELECT"});
    EXPECT_TRUE(grant->grant_option);

    auto empty_db = users::mysql_row_to_database_grant(
        row({{"Host", "%"}, {"Db", ""}, {"User", "u"}}), "asked_db");
    ASSERT_TRUE(empty_db);
    // With an empty Db cell the name comes from the argument.
    EXPECT_EQ(empty_db->database, "asked_db");
    // A row with an empty user gives no grant at all, even though its database is filled in.
    EXPECT_EQ(
        users::mysql_row_to_database_grant(row({{"Host", "%"}, {"Db", "d"}, {"User", ""}}), "d"),
        std::nullopt);
}

// Only the difference between the two sides is sent, and GRANT precedes REVOKE, so the account is
// not left without both its old and new rights between the two statements. With DELETE, UPDATE
// held and INSERT, SELECT wanted, the first pair is added and then the second is taken away.
TEST(LevelStatements, FromWhatIsHeldToWhatIsAsked) {
    const std::string on = "`db`.*";
    const std::string acc = "'u'@'%'";
    // The grant option needs care in three places. It rides on a GRANT that adds privileges; when
    // there are none to add, USAGE carries it; and when it is withdrawn it joins the REVOKE list
    // as GRANT OPTION. A side where it is already held repeats nothing, as the fourth row shows.
    const struct {
        Rights held;
        Rights wanted;
        Statements expected;
    } cases[] = {
        {{}, {}, {}},
        {{{"SELECT"}, false}, {{"SELECT"}, false}, {}},
        {{},
         {{"INSERT", "SELECT"}, true},
         {"GRANT INSERT, SELECT ON `db`.* TO 'u'@'%' WITH GRANT OPTION"}},
        {{{"SELECT"}, true}, {{"INSERT", "SELECT"}, true}, {"GRANT INSERT ON `db`.* TO 'u'@'%'"}},
        {{{"SELECT"}, false},
         {{"SELECT"}, true},
         {"GRANT USAGE ON `db`.* TO 'u'@'%' WITH GRANT OPTION"}},
        {{{"DELETE", "SELECT"}, true},
         {{"SELECT"}, false},
         {"REVOKE DELETE, GRANT OPTION ON `db`.* FROM 'u'@'%'"}},
        {{{}, true}, {}, {"REVOKE GRANT OPTION ON `db`.* FROM 'u'@'%'"}},
        {{{"DELETE", "UPDATE"}, false},
         {{"INSERT", "SELECT"}, true},
         {"GRANT INSERT, SELECT ON `db`.* TO 'u'@'%' WITH GRANT OPTION",
          "REVOKE DELETE, UPDATE ON `db`.* FROM 'u'@'%'"}},
    };
    for (const auto& c : cases) {
        // The level and the account arrive as finished SQL text and are placed in the statement as
        // they are, so quoting them is the caller's duty.
        EXPECT_EQ(users::level_statements(on, acc, c.held, c.wanted), c.expected);
    }
}

TEST(LevelStatements, TheGrantOptionIsKeptWithOrWithoutPrivileges) {
    // The request is filtered before it is stored: duplicates merge, case is folded and the result
    // is sorted, so it can be compared directly with rights read from a row.
    EXPECT_EQ(users::wanted_rights({"select", "select", "Insert"}, true, Level::Database),
              (Rights{{"INSERT", "SELECT"}, true}));
    // Naming GRANT OPTION among the privileges does not switch it on; only the flag does.
    EXPECT_EQ(users::wanted_rights({"GRANT OPTION"}, false, Level::Database), Rights{});
    EXPECT_EQ(users::wanted_rights({}, true, Level::Global), (Rights{{}, true}));
    // RELOAD does not apply to a database and FOO is not in the catalogue, so both drop out, yet
    // the flag survives with an empty privilege set.
    EXPECT_EQ(users::wanted_rights({"RELOAD", "FOO"}, true, Level::Database), (Rights{{}, true}));
    EXPECT_EQ(users::wanted_rights({"USAGE"}, false, Level::Global), Rights{});

    // A level that holds the option alone, written back as read, is left
    // as it is; asked with privileges and without them, it changes only
    // what differs.
    const std::string acc = "'u'@'%'";
    // This state has no privilege but is not empty: comparing it with Rights{} must find a
    // difference, or the option could neither be granted nor withdrawn on its own.
    const Rights option_only{{}, true};
    EXPECT_EQ(users::level_statements("*.*", acc, option_only, option_only), Statements{});
    EXPECT_EQ(users::level_statements("`db`.*", acc, Rights{}, option_only),
              Statements{"GRANT USAGE ON `db`.* TO 'u'@'%' WITH GRANT OPTION"});
    // The option is held on both sides, so the GRANT leaves out WITH GRANT OPTION and names only
    // the new privilege.
    EXPECT_EQ(users::level_statements("*.*", acc, option_only, Rights{{"PROCESS"}, true}),
              Statements{"GRANT PROCESS ON *.* TO 'u'@'%'"});
    EXPECT_EQ(users::level_statements("*.*", acc, Rights{{"PROCESS"}, true}, option_only),
              Statements{"REVOKE PROCESS ON *.* FROM 'u'@'%'"});
}

TEST(DatabaseStatements, AGrantIsWrittenExactlyAsItIsSpelled) {
    const std::string acc = "'u'@'%'";
    // A pattern and the escaped name of one database are two grants: each is
    // changed under its own spelling and the other is left alone.
    users::HeldRights held;
    // The keys are the spellings in the grant table: shop_db, where the underscore is a wildcard,
    // and shop\_db, where it is a plain character.
    held.databases = {{"shop_db", Rights{{"SELECT"}, true}},
                      {"shop\\_db", Rights{{"UPDATE"}, false}}};
    // The held rights are looked up under the escaped spelling, so UPDATE is revoked there while
    // the SELECT of the other key is ignored. The call also stores the new rights in held, which
    // the repeated call below depends on.
    EXPECT_EQ(users::database_statements(acc, "shop\\_db", Rights{{"INSERT"}, false}, held),
              (Statements{"GRANT INSERT ON `shop\\_db`.* TO 'u'@'%'",
                          "REVOKE UPDATE ON `shop\\_db`.* FROM 'u'@'%'"}));
    EXPECT_EQ(users::database_statements(acc, "shop_db", Rights{{"SELECT"}, true}, held),
              Statements{});
    // The held state follows: asking again sends nothing.
    EXPECT_EQ(users::database_statements(acc, "shop\\_db", Rights{{"INSERT"}, false}, held),
              Statements{});
    // A database without an entry counts as holding nothing, so wanting nothing there needs no
    // REVOKE.
    EXPECT_EQ(users::database_statements(acc, "app_%", Rights{}, held), Statements{});

    users::HeldRights none;
    // Inside backticks only the backtick is doubled; the backslashes of the next case pass through
    // unchanged, since string literal escapes do not apply to a quoted name.
    EXPECT_EQ(users::database_statements(acc, "a`b", Rights{{"SELECT"}, false}, none),
              Statements{"GRANT SELECT ON `a``b`.* TO 'u'@'%'"});
    EXPECT_EQ(users::database_statements(acc, "a\\\\b", Rights{{"SELECT"}, false}, none),
              Statements{"GRANT SELECT ON `a\\\\b`.* TO 'u'@'%'"});
}

// Each call gets its own copy of the held rights, so that changes recorded by one case cannot
// reduce the statements expected from the next.
TEST(AccountSettingsStatements, OrderAndTheLevelsThatAreTouched) {
    const std::string acc = "'u'@'%'";
    const std::vector<std::string> no_privileges;
    const std::vector<users::DatabaseGrantInput> no_grants;
    const std::optional<users::ResourceLimitsInput> no_limits;
    const std::optional<users::SslOptionsInput> no_ssl;

    users::HeldRights held;
    held.global = Rights{{"RELOAD", "SELECT"}, true};
    // This database is never named in a request, and no expected list mentions it: databases that
    // are not asked about keep their rights.
    held.databases = {{"kept", Rights{{"SELECT"}, false}}};

    // Nothing asked of the global level: it is left alone.
    EXPECT_EQ(users::account_settings_statements(
                  acc, {no_privileges, false, no_grants, no_limits, no_ssl}, held),
              Statements{});
    // The flag alone: the grant option stays, every privilege goes.
    users::HeldRights flag_only = held;
    // The flag alone is enough for the global level to be touched. The wanted side is then the
    // option without privileges, so both held privileges are revoked and GRANT OPTION is not in
    // the list.
    EXPECT_EQ(users::account_settings_statements(
                  acc, {no_privileges, true, no_grants, no_limits, no_ssl}, flag_only),
              Statements{"REVOKE RELOAD, SELECT ON *.* FROM 'u'@'%'"});
    // USAGE alone without the flag: every global right goes.
    users::HeldRights cleared = held;
    // USAGE is filtered out, but it makes the list non-empty, and that is what marks the global
    // level as asked for. It is how a caller requests no global rights at all, as opposed to an
    // empty list, which leaves them alone.
    const std::vector<std::string> usage{"USAGE"};
    EXPECT_EQ(users::account_settings_statements(acc, {usage, false, no_grants, no_limits, no_ssl},
                                                 cleared),
              Statements{"REVOKE RELOAD, SELECT, GRANT OPTION ON *.* FROM 'u'@'%'"});

    const std::vector<std::string> global{"select", "process"};
    // Entries are worked through in order, and the second one for d_1 starts from what the first
    // has just granted. SELECT is therefore granted and then revoked once INSERT with the grant
    // option is in place.
    const std::vector<users::DatabaseGrantInput> grants{
        {"", {"SELECT"}, false},  // no name: skipped
        {"d_1", {"SELECT"}, false},
        {"d_1", {"insert"}, true},  // the last entry of a database wins
    };
    const std::optional<users::ResourceLimitsInput> limits =
        users::ResourceLimitsInput{std::nullopt, 7, std::nullopt, std::nullopt};
    const std::optional<users::SslOptionsInput> ssl = users::SslOptionsInput{"x509", {}, {}, {}};
    users::HeldRights all = held;
    // The order is the SSL requirement, the limits, the global level and then the databases. At
    // the global level SELECT is held and wanted, so it appears in neither statement; only PROCESS
    // is added, and RELOAD and the option go.
    EXPECT_EQ(
        users::account_settings_statements(acc, {global, false, grants, limits, ssl}, all),
        (Statements{
            "ALTER USER 'u'@'%' REQUIRE X509", "ALTER USER 'u'@'%' WITH MAX_UPDATES_PER_HOUR 7",
            "GRANT PROCESS ON *.* TO 'u'@'%'", "REVOKE RELOAD, GRANT OPTION ON *.* FROM 'u'@'%'",
            "GRANT SELECT ON `d_1`.* TO 'u'@'%'",
            "GRANT INSERT ON `d_1`.* TO 'u'@'%' WITH GRANT OPTION",
            "REVOKE SELECT ON `d_1`.* FROM 'u'@'%'"}));

    // Limits that are all absent send nothing.
    users::HeldRights untouched = held;
    // An input that is present but has no field set must not produce an ALTER USER with nothing
    // after WITH, which the server would reject.
    EXPECT_EQ(users::account_settings_statements(
                  acc, {no_privileges, false, no_grants, users::ResourceLimitsInput{}, no_ssl},
                  untouched),
              Statements{});
}

// The short form is a single database with its privileges and flag, turned into a list of one
// entry. It is used while database_grants is empty.
TEST(CreateUserGrants, TheListWinsOverTheShortForm) {
    users::CreateMysqlUserParams params;
    params.database = "shop";
    params.privileges = {"SELECT"};
    params.grant_option = true;
    auto grants = users::collect_create_user_grants(params);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].database, "shop");
    EXPECT_EQ(grants[0].privileges, std::vector<std::string>{"SELECT"});
    EXPECT_TRUE(grants[0].grant_option);

    // The short form is still filled in with shop at this point, so getting crm alone proves that
    // the list replaces it and the two are not merged.
    params.database_grants = {{"crm", {"INSERT"}, false}};
    grants = users::collect_create_user_grants(params);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].database, "crm");

    users::CreateMysqlUserParams no_privileges;
    no_privileges.database = "shop";
    // A database without privileges and an empty name with privileges both yield no grant, so
    // creating the user sends nothing for a half-filled short form.
    EXPECT_TRUE(users::collect_create_user_grants(no_privileges).empty());
    users::CreateMysqlUserParams empty_name;
    empty_name.database = "";
    empty_name.privileges = {"SELECT"};
    EXPECT_TRUE(users::collect_create_user_grants(empty_name).empty());
}

}  // namespace
