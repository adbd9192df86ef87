// Reading accounts from the grant tables and SHOW GRANTS.
#include <fmt/format.h>

#include <set>
#include <utility>

#include "users/jobs.h"
#include "users/login.h"
#include "util/text.h"

namespace users {
namespace {

using mysql_driver::mysql_query_rows;
using mysql_driver::mysql_row_opt_string;
using mysql_driver::MysqlRow;

// A column past the end of the row and a NULL cell both read as no.
bool cell_is_yes(const MysqlRow& row, std::size_t index) {
    if (index >= row.cells.size() || !row.cells[index]) return false;
    return *row.cells[index] == "Y" || *row.cells[index] == "y";
}

// Keeps "the server did not tell" apart from "no": a missing column gives nullopt, while a column
// that is present but not Y gives false.
std::optional<bool> flag_column(const MysqlRow& row, std::size_t index) {
    if (index >= row.cells.size()) return std::nullopt;
    return cell_is_yes(row, index);
}

// Compares with =, so a host of '%' finds the account stored with that very text and does not act
// as a pattern. The same condition serves mysql.user, mysql.db and mysql.global_priv.
std::string account_condition(std::string_view user, std::string_view host) {
    return fmt::format("user = '{}' AND host = '{}'", escape_single_quotes(user),
                       escape_single_quotes(host));
}

}  // namespace

util::Result<std::vector<MysqlUserRow>> read_user_list(MysqlConnection& connection,
                                                       std::optional<std::string_view> database) {
    // MariaDB's account list has no locked column; the short list is the
    // answer there.
    auto rows =
        mysql_query_rows(connection,
                         "SELECT user, host, IFNULL(account_locked,'N'), "
                         "IFNULL(password_expired,'N') FROM mysql.user ORDER BY user, host");
    // Any failure of the longer query leads to the short one, not just a missing column. If both
    // fail, the error returned is the second one's.
    if (!rows) {
        rows =
            mysql_query_rows(connection, "SELECT user, host FROM mysql.user ORDER BY user, host");
        if (!rows) return std::unexpected(std::move(rows).error());
    }

    // No database and an empty name mean the same: mysql.db is not asked and no account is marked.
    const bool named = database && !database->empty();
    // Keyed by user and host together, since 'app'@'%' and 'app'@'localhost' are separate accounts
    // with separate grants.
    std::set<std::pair<std::string, std::string>> with_access;
    if (named) {
        // Without the right to read mysql.db nobody is marked.
        auto access =
            mysql_query_rows(connection, fmt::format("SELECT user, host FROM mysql.db WHERE {}",
                                                     database_name_condition(*database)));
        if (access) {
            for (const MysqlRow& row : *access) {
                with_access.emplace(mysql_row_opt_string(row, 0).value_or(""),
                                    mysql_row_opt_string(row, 1).value_or(""));
            }
        }
    }

    std::vector<MysqlUserRow> users;
    users.reserve(rows->size());
    for (const MysqlRow& row : *rows) {
        MysqlUserRow out;
        out.user = mysql_row_opt_string(row, 0).value_or("");
        out.host = mysql_row_opt_string(row, 1).value_or("");
        // After the short query the row has two cells, so both flags stay unset rather than false.
        out.account_locked = flag_column(row, 2);
        out.password_expired = flag_column(row, 3);
        out.has_access_to_database = named && with_access.contains({out.user, out.host});
        users.push_back(std::move(out));
    }
    return users;
}

// The account goes into the statement as it stands, so callers must pass a quoted literal such as
// the one mysql_account_literal builds.
util::Result<std::vector<std::string>> read_grant_lines(MysqlConnection& connection,
                                                        std::string_view account) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_query_rows(connection, fmt::format("SHOW GRANTS FOR {}", account)));
    std::vector<std::string> lines;
    for (const MysqlRow& row : rows) {
        // Read by position because the server puts the account's name into the column's title.
        // NULL and empty lines are dropped.
        std::optional<std::string> line = mysql_row_opt_string(row, 0);
        if (line && !line->empty()) lines.push_back(std::move(*line));
    }
    return lines;
}

// Selecting every column lets one query suit servers whose mysql.user tables differ. The row then
// serves several readers: privileges, limits, SSL options and, where it applies, the login.
util::Result<MysqlRow> read_account_row(MysqlConnection& connection, std::string_view user,
                                        std::string_view host) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_query_rows(connection, fmt::format("SELECT * FROM mysql.user WHERE {} LIMIT 1",
                                                        account_condition(user, host))));
    if (rows.empty()) return util::fail("Usuario no encontrado");
    return std::move(rows.front());
}

util::Result<bool> server_is_mariadb(MysqlConnection& connection) {
    TRY_ASSIGN(std::vector<MysqlRow> rows, mysql_query_rows(connection, "SELECT VERSION()"));
    const std::string version =
        rows.empty() ? "" : mysql_row_opt_string(rows.front(), 0).value_or("");
    // A version such as "10.11.6-MariaDB" matches in any letter case. An empty result does not,
    // and so counts as MySQL.
    return util::to_lower_ascii(version).find("mariadb") != std::string::npos;
}

util::Result<AccountLogin> read_login(MysqlConnection& connection, std::string_view user,
                                      std::string_view host, const MysqlRow& account_row,
                                      bool strict) {
    TRY_ASSIGN(const bool mariadb, server_is_mariadb(connection));
    if (!mariadb) return login_from_user_row(account_row, false);
    // MariaDB keeps every login method, the lock and the password's
    // lifetime only in mysql.global_priv; its mysql.user shows the first
    // method alone.
    auto rows = mysql_query_rows(connection,
                                 fmt::format("SELECT Priv FROM mysql.global_priv WHERE {} LIMIT 1",
                                             account_condition(user, host)));
    // A refused query, no row, a NULL Priv and text that is not a JSON object all fall through to
    // the choice below.
    if (rows && !rows->empty()) {
        const std::optional<std::string> priv = mysql_row_opt_string(rows->front(), 0);
        if (priv) {
            if (std::optional<AccountLogin> login = login_from_global_priv(*priv)) return *login;
        }
    }
    // The fallback row yields one method at most, and password_statement writes back just the
    // methods it is given, so a change based on it could drop the others. Strict reading fails
    // instead: with the server's error if the query was refused, with a text of our own if it ran
    // but gave nothing usable.
    if (strict) {
        if (!rows) return std::unexpected(std::move(rows).error());
        return util::fail("No se pudo leer cómo entra la cuenta (mysql.global_priv)");
    }
    return login_from_user_row(account_row, true);
}

// Puts the profile together from several reads on one connection. The account row, SHOW GRANTS and
// the server's version must succeed or the whole profile fails; mysql.db and mysql.global_priv may
// be refused, and the profile then shows less.
util::Result<MysqlUserProfile> read_profile(MysqlConnection& connection, std::string_view user,
                                            std::string_view host) {
    const std::string condition = account_condition(user, host);
    TRY_ASSIGN(const MysqlRow account_row, read_account_row(connection, user, host));

    MysqlUserProfile profile;
    profile.user = std::string(user);
    profile.host = std::string(host);
    // Global privileges are columns of the mysql.user row already read, so they need no further
    // query.
    RowPrivileges global = mysql_row_privileges(account_row, Level::Global);
    profile.global_privileges = std::move(global.privileges);
    profile.global_grant_option = global.grant_option;

    // Without the right to read mysql.db the profile shows no database.
    auto databases =
        mysql_query_rows(connection, fmt::format("SELECT * FROM mysql.db WHERE {}", condition));
    if (databases) {
        for (const MysqlRow& row : *databases) {
            // Rows that yield no grant are left out of the profile.
            if (auto grant = mysql_row_to_database_grant(row, "")) {
                profile.database_grants.push_back(std::move(*grant));
            }
        }
    }

    // Has to run before not_carried, which works from these same lines.
    TRY_ASSIGN(profile.grants_display,
               read_grant_lines(connection, mysql_account_literal(user, host)));
    profile.resource_limits = mysql_row_resource_limits(account_row);
    profile.ssl_options = mysql_row_ssl_options(account_row);
    // Not strict, so an administrator who may not read mysql.global_priv still gets a profile,
    // with the login taken from the row.
    TRY_ASSIGN(const AccountLogin login, read_login(connection, user, host, account_row, false));
    profile.not_carried = not_carried(profile.grants_display, login);
    return profile;
}

// Here mysql.db is the whole answer, so a refused read is an error, unlike in read_profile; no
// matching rows give an empty list.
util::Result<std::vector<DatabaseGrant>> read_database_grants(MysqlConnection& connection,
                                                              std::string_view database) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_query_rows(connection, fmt::format("SELECT * FROM mysql.db WHERE {}",
                                                        database_name_condition(database))));
    std::vector<DatabaseGrant> grants;
    for (const MysqlRow& row : rows) {
        if (auto grant = mysql_row_to_database_grant(row, database)) {
            grants.push_back(std::move(*grant));
        }
    }
    return grants;
}

util::Result<HeldRights> read_held_rights(MysqlConnection& connection, const MysqlRow& account_row,
                                          std::string_view user, std::string_view host,
                                          bool databases) {
    HeldRights held;
    const std::string condition = account_condition(user, host);
    held.global = rights_of_row(account_row, Level::Global);
    // When databases are not wanted, mysql.db is not queried and the list stays empty, which does
    // not mean that the account has no database grants. When they are wanted, a refused read fails
    // the call, so a partial answer cannot pass for a complete one.
    if (databases) {
        TRY_ASSIGN(std::vector<MysqlRow> grants,
                   mysql_query_rows(connection,
                                    fmt::format("SELECT * FROM mysql.db WHERE {}", condition)));
        for (const MysqlRow& row : grants) {
            // One entry per row, under the name in its Db column; nothing here merges or unescapes
            // those names, so one that holds wildcards remains a pattern.
            held.databases.emplace_back(mysql_row_named_text(row, "Db"),
                                        rights_of_row(row, Level::Database));
        }
    }
    return held;
}

}  // namespace users
