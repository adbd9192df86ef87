#pragma once
// MySQL/MariaDB accounts: listing them, reading an account's rights, limits
// and SSL requirement, creating, changing and dropping accounts, setting one
// account's rights on one database, and the backup service's read-only
// account.
//
// Every operation takes the id of an open connection; an id that is not an
// open MySQL/MariaDB connection answers "Conexión no encontrada o no activa"
// (the backup account: "Conexión al servidor no disponible"). The checks of
// the input run before that look-up. Each call then opens one client
// connection of its own, blocks while it works and closes it at the end; the
// commands call these from the blocking pool. Statements run one at a time:
// the first failure ends the call with the server's or the client library's
// own text, and what already ran stays applied.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace users {

// ---------------------------------------------------------------------------
// What the readers answer

struct MysqlUserRow {
    std::string user;
    std::string host;
    // Null when the server's account list has no such column (MariaDB).
    std::optional<bool> account_locked;
    std::optional<bool> password_expired;
    // A database was named and the account holds rights on it.
    bool has_access_to_database = false;
};

// Database names of the account operations are in the spelling of the grant
// tables (mysql.db's Db): '_' and '%' are wildcards and '\' escapes the
// next character, so `app_%` is a pattern and `shop\_db` the one database
// shop_db. A name read from the server and sent back names the same grant;
// a plain database name is turned into this spelling by whoever takes it in
// (the account screens, the backup account below).

// One account's rights on one database-level grant.
struct DatabaseGrant {
    std::string user;
    std::string host;
    std::string database;                 // as mysql.db spells it
    std::vector<std::string> privileges;  // database-level privileges held
    bool grant_option = false;
};

// Null: the server keeps no readable value that fits.
struct ResourceLimits {
    std::optional<std::uint32_t> max_questions_per_hour;
    std::optional<std::uint32_t> max_updates_per_hour;
    std::optional<std::uint32_t> max_connections_per_hour;
    std::optional<std::uint32_t> max_user_connections;
};

struct SslOptions {
    std::string require_type;  // NONE, SSL, X509, ISSUER, SUBJECT or CIPHER
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<std::string> cipher;
};

struct MysqlUserProfile {
    std::string user;  // as asked for, not as the server spells it
    std::string host;
    std::vector<std::string> global_privileges;
    bool global_grant_option = false;
    std::vector<DatabaseGrant> database_grants;
    ResourceLimits resource_limits;
    SslOptions ssl_options;
    std::vector<std::string> grants_display;  // the SHOW GRANTS lines
    // What the account holds that the account screens' form cannot carry
    // (table rights, roles, another login method, a lock…), each named once
    // in the user's words: what a copy made from this profile leaves out.
    std::vector<std::string> not_carried;
};

// ---------------------------------------------------------------------------
// What the changing operations take. Privileges are free texts: only the
// words of the privilege catalogue, in any letter case, are granted.

struct DatabaseGrantInput {
    std::string database;
    std::vector<std::string> privileges;
    bool grant_option = false;
};

// An absent limit is left as it is on the server; 0 means no limit.
struct ResourceLimitsInput {
    std::optional<std::uint32_t> max_questions_per_hour;
    std::optional<std::uint32_t> max_updates_per_hour;
    std::optional<std::uint32_t> max_connections_per_hour;
    std::optional<std::uint32_t> max_user_connections;
};

struct SslOptionsInput {
    std::string require_type = "NONE";
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<std::string> cipher;
};

struct CreateMysqlUserParams {
    std::string user;
    std::string host;
    std::string password;
    std::optional<std::string> password_confirm;  // null: not compared
    // The short form of one database's rights, used when database_grants is
    // empty.
    std::optional<std::string> database;
    std::vector<std::string> privileges;
    bool grant_option = false;
    std::vector<std::string> global_privileges;
    bool global_grant_option = false;
    std::vector<DatabaseGrantInput> database_grants;
    std::optional<ResourceLimitsInput> resource_limits;
    std::optional<SslOptionsInput> ssl_options;
};

struct SaveMysqlUserParams {
    std::string user;
    std::string host;
    std::optional<std::string> password;  // null or empty: unchanged
    std::optional<std::string> password_confirm;
    // Global rights are rewritten only when this list holds a text or the
    // flag is set; the flag with an empty list keeps (or gives) the grant
    // option alone. A list of texts outside the catalogue (["USAGE"]) with
    // the flag false takes every global right away.
    std::vector<std::string> global_privileges;
    bool global_grant_option = false;
    // Databases not listed keep their rights.
    std::vector<DatabaseGrantInput> database_grants;
    std::optional<ResourceLimitsInput> resource_limits;
    std::optional<SslOptionsInput> ssl_options;
};

struct SetDatabasePrivilegesParams {
    std::string user;
    std::string host;
    std::string database;
    std::vector<std::string> privileges;
    bool grant_option = false;
};

// ---------------------------------------------------------------------------
// Operations

// Every account, in the server's order of user and host. `database`, when
// given and not empty, marks the accounts that hold a grant of exactly that
// spelling.
util::Result<std::vector<MysqlUserRow>> list_mysql_users(std::string_view connection_id,
                                                         std::optional<std::string_view> database);

// "Usuario no encontrado" when the account does not exist.
util::Result<MysqlUserProfile> get_mysql_user_profile(std::string_view connection_id,
                                                      std::string_view user, std::string_view host);

// The SHOW GRANTS lines of the account, unchanged, empty ones left out.
util::Result<std::vector<std::string>> get_mysql_user_grants(std::string_view connection_id,
                                                             std::string_view user,
                                                             std::string_view host);

// Every account's rights under one grant-table spelling.
util::Result<std::vector<DatabaseGrant>> list_database_user_privileges(
    std::string_view connection_id, std::string_view database);

// Creates the account with its password, then its SSL requirement, limits,
// global and per-database rights. An existing account answers the server's
// refusal and is left alone.
util::Status create_mysql_user(std::string_view connection_id, const CreateMysqlUserParams& params);

// Changes an existing account: optionally its password (set for the login
// methods the account already has, which it keeps), then SSL
// requirement, limits, global rights (see SaveMysqlUserParams) and the rights
// on each listed database, each level brought to exactly what is asked.
// "Usuario no encontrado", with nothing sent, when the account does not
// exist: a GRANT would create it, without a password, on a server whose
// sql_mode allows that.
util::Status save_mysql_user(std::string_view connection_id, const SaveMysqlUserParams& params);

// Drops the account; one that does not exist is no failure.
util::Status drop_mysql_user(std::string_view connection_id, std::string_view user,
                             std::string_view host);

// Brings the account's rights on one database to exactly those asked for
// (none: the account keeps nothing there). "Usuario no encontrado" as for a
// save.
util::Status set_database_privileges(std::string_view connection_id,
                                     const SetDatabasePrivilegesParams& params);

// The account as SQL text: 'user'@'host', each part with every backslash
// doubled and then every single quote written as \'.
std::string mysql_account_literal(std::string_view user, std::string_view host);

// A text for use between single quotes in a statement: backslashes doubled,
// then single quotes written as \'.
std::string escape_single_quotes(std::string_view text);

// The backup service's account on a server: it may read one database and
// nothing else. Creates the account, or gives an existing one the new
// password, then grants `privileges` on `database` (the plain name, which is
// written here in the grant tables' spelling so that the grant covers that
// database alone). `account` is mysql_account_literal's text, `password` is
// escape_single_quotes of the password. Failures: "No se pudo crear el
// usuario: {}" and "No se pudieron asignar permisos: {}" with the server's
// text; the connection's and FLUSH's own texts unwrapped. An account created
// here stays when the grant fails. True when the account was made here,
// false when it was there already and took the new password.
util::Result<bool> mysql_create_backup_user(std::string_view connection_id,
                                            std::string_view account, std::string_view password,
                                            std::string_view privileges, std::string_view database);

// ---------------------------------------------------------------------------
// The backup-account wizard, on its own setup connection

// The server as the wizard's administrator reaches it.
struct ServerAdminInput {
    std::string host;
    std::uint16_t port = 0;
    std::string admin_user;
    std::string admin_password;
};

struct CreateBackupUserInput {
    std::string host;
    std::uint16_t port = 0;
    std::string admin_user;
    std::string admin_password;
    std::string database;
    std::string backup_user;
    std::string backup_password;
    std::optional<std::string> backup_host;
};

struct BackupCredentials {
    std::string backup_user;
    std::string backup_password;
    std::string backup_host;
    friend bool operator==(const BackupCredentials&, const BackupCredentials&) = default;
};

// The names without the server's own schemas (exact names, case included).
std::vector<std::string> hide_system_schemas(std::vector<std::string> names);

// Opens the setup connection (an earlier one goes first), lists the
// databases that are not system schemas and closes it again; the listing's
// failure leaves it open.
util::Result<std::vector<std::string>> connect_setup_server(const ServerAdminInput& input);

// The backup account the wizard asked for, and whether the server had it
// already: its password, and with it whatever used the account, changed.
struct CreatedBackupAccount {
    BackupCredentials credentials;
    bool created = true;  // false: an account that existed took the new password
};

// Checks the input, opens the setup connection and creates the backup
// account with the backup privileges on the database.
util::Result<CreatedBackupAccount> create_backup_account(const CreateBackupUserInput& input);

// The suggestion built from the bytes of four version-4 UUIDs.
BackupCredentials suggest_backup_credentials_from(
    const std::array<std::array<std::uint8_t, 16>, 4>& uuids);
// The same from the system's random source; fails only when it does.
util::Result<BackupCredentials> suggest_backup_credentials();

}  // namespace users
