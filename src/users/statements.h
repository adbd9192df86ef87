#pragma once
// The pieces every account operation shares, none of which talks to a
// server: the check of a user and host, how values are written into SQL
// text, the privilege catalogue and its filter, the SSL and limit clauses,
// the readers of grant-table rows, and the statements that bring one level
// of rights (all databases, or one database) from what an account holds to
// what is asked for. Private to src/users.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mysql_driver/mysql.h"
#include "users/users.h"
#include "util/result.h"

namespace users {

// ---------------------------------------------------------------------------
// Checks and SQL text

// "Usuario y host son obligatorios" when either is blank; "Caracteres no
// permitidos en usuario u host" when either holds a single quote or a
// character outside the Basic Multilingual Plane (the grant tables keep
// those as '?', so the account named would not be the one changed).
util::Status validate_user_host(std::string_view user, std::string_view host);

// `name` with every backtick doubled.
std::string quote_database_name(std::string_view name);
// A plain database name in the spelling of the grant tables, where '_' and
// '%' are wildcards and '\' escapes: every backslash doubled first, then
// '_' and '%' written as "\_" and "\%", so that a grant on it covers that
// one database.
std::string escape_database_wildcards(std::string_view name);
// The password between single quotes, escaped like one part of the account.
std::string quoted_password(std::string_view password);

// "Db = 'name'": the rows of exactly that grant-table spelling.
std::string database_name_condition(std::string_view name);

// ---------------------------------------------------------------------------
// Privilege catalogue

enum class Level { Global, Database };

struct CataloguePrivilege {
    std::string_view name;    // as written in GRANT
    std::string_view column;  // the grant tables' column
    bool database_level;
};

// The 28 privileges of the global level in the grant tables' order; the 18
// marked database_level are those of a database.
std::span<const CataloguePrivilege> privilege_catalogue();

// The upper case of a text when it is pure ASCII once upper-cased, which a
// catalogue word must be: ASCII letters, and the few other characters whose
// full upper case is ASCII (ß SS, ı I, ſ S and the Latin ligatures ﬀ..ﬆ).
// Nothing for any other text.
std::optional<std::string> ascii_upper_case(std::string_view text);

// The requested texts that name a privilege of the level's catalogue (any
// letter case, "GRANT OPTION" never), upper case, in byte order, each once.
std::vector<std::string> filter_privileges(const std::vector<std::string>& requested, Level level);

// Texts joined by ", ".
std::string join_privileges(const std::vector<std::string>& privileges);

// ---------------------------------------------------------------------------
// SSL and limits

// "REQUIRE NONE", "REQUIRE SSL", "REQUIRE X509", or for ISSUER, SUBJECT and
// CIPHER the part named (an absent value as '') joined by AND with each of
// the other two that holds a value, in the order ISSUER, SUBJECT, CIPHER.
std::string ssl_clause(const SslOptionsInput& ssl);
// The text that refuses a limit the server cannot hold, before anything is
// sent: nothing when every limit given fits.
std::optional<std::string> limit_refusal(const ResourceLimitsInput& limits, bool mariadb);
// The clauses of the limits given, joined by a blank; "" when none is given.
std::string limit_clauses(const ResourceLimitsInput& limits);

// ---------------------------------------------------------------------------
// Rows of mysql.user and mysql.db (columns found by name, ASCII case
// ignored; the first column of a name counts)

std::string mysql_row_named_text(const mysql_driver::MysqlRow& row, std::string_view column);
// Decimal digits with one optional leading '+', fitting 64 bits; nothing
// for anything else, NULL or a missing column.
std::optional<std::uint64_t> mysql_row_named_u64(const mysql_driver::MysqlRow& row,
                                                 std::string_view column);

struct RowPrivileges {
    std::vector<std::string> privileges;  // in the row's column order
    bool grant_option = false;
};
// A privilege counts when its column holds exactly "Y" or "y".
RowPrivileges mysql_row_privileges(const mysql_driver::MysqlRow& row, Level level);

// Nothing for a row with an empty User. The database is Db as the grant
// table spells it, or `database` when Db is empty.
std::optional<DatabaseGrant> mysql_row_to_database_grant(const mysql_driver::MysqlRow& row,
                                                         std::string_view database);
SslOptions mysql_row_ssl_options(const mysql_driver::MysqlRow& row);
// A stored value above the 32-bit range reads as null.
ResourceLimits mysql_row_resource_limits(const mysql_driver::MysqlRow& row);

// ---------------------------------------------------------------------------
// Rights at one level and the statements that change them

struct Rights {
    std::vector<std::string> privileges;  // catalogue names, byte order, each once
    bool grant_option = false;

    friend bool operator==(const Rights&, const Rights&) = default;
};

// What a row holds at its level.
Rights rights_of_row(const mysql_driver::MysqlRow& row, Level level);
// What a request asks for: the filtered list, and the grant option as asked,
// with or without privileges (a level may hold the option alone).
Rights wanted_rights(const std::vector<std::string>& requested, bool grant_option, Level level);

// The statements that take `account` from `held` to `wanted` on `on` ("*.*"
// or "`db`.*"): a GRANT of what is missing (" WITH GRANT OPTION" when the
// option is wanted and not held; USAGE when only the option is missing),
// then a REVOKE of what is held and no longer wanted (GRANT OPTION
// included). Nothing when they are equal. Rights that are not in the
// catalogue are never named, so they stay.
std::vector<std::string> level_statements(std::string_view on, std::string_view account,
                                          const Rights& held, const Rights& wanted);

// What an account holds, as far as the statements below need to know.
struct HeldRights {
    Rights global;
    // Per database, under the name as mysql.db spells it.
    std::vector<std::pair<std::string, Rights>> databases;
};

struct AccountSettings {
    const std::vector<std::string>& global_privileges;
    bool global_grant_option;
    const std::vector<DatabaseGrantInput>& database_grants;
    const std::optional<ResourceLimitsInput>& resource_limits;
    const std::optional<SslOptionsInput>& ssl_options;
};

// The statements of an account's settings, in order: the SSL requirement
// (when given), the limits (when any is given), the global rights (only when
// the list holds a text or the flag is set), then each database grant with a
// name, in list order. `held` is what the account holds; it is updated as
// the statements would change it, so a database listed twice ends as its
// last entry says.
std::vector<std::string> account_settings_statements(std::string_view account,
                                                     const AccountSettings& settings,
                                                     HeldRights& held);

// The statements that bring the rights of one database-level grant to
// `wanted`. `database` is the grant's name as the grant tables spell it (a
// pattern or an escaped plain name) and is written exactly so, so that a
// grant read from the server and sent back is the very same grant.
std::vector<std::string> database_statements(std::string_view account, std::string_view database,
                                             const Rights& wanted, HeldRights& held);

// The database grants of a create request: its list when not empty, else
// the short form (database and privileges) when both are given.
std::vector<DatabaseGrantInput> collect_create_user_grants(const CreateMysqlUserParams& params);

// True when a name holds '_', '%' or '\', which escape_database_wildcards
// changes.
bool has_database_wildcards(std::string_view name);

}  // namespace users
