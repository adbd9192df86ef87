#pragma once
// The account jobs on one open client connection: what the public
// operations run once their checks have passed and the connection is open.
// Private to src/users.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql_driver/mysql.h"
#include "users/login.h"
#include "users/statements.h"
#include "users/users.h"
#include "util/result.h"

namespace users {

using mysql_driver::MysqlConnection;

// Reading (reading.cpp).
util::Result<std::vector<MysqlUserRow>> read_user_list(MysqlConnection& connection,
                                                       std::optional<std::string_view> database);
util::Result<MysqlUserProfile> read_profile(MysqlConnection& connection, std::string_view user,
                                            std::string_view host);
util::Result<std::vector<std::string>> read_grant_lines(MysqlConnection& connection,
                                                        std::string_view account);
util::Result<std::vector<DatabaseGrant>> read_database_grants(MysqlConnection& connection,
                                                              std::string_view database);

// The account's row of mysql.user; "Usuario no encontrado" without one.
util::Result<mysql_driver::MysqlRow> read_account_row(MysqlConnection& connection,
                                                      std::string_view user, std::string_view host);

// Whether the server is MariaDB, as its VERSION() says.
util::Result<bool> server_is_mariadb(MysqlConnection& connection);

// How the account logs in. On MariaDB from mysql.global_priv; when that
// cannot be read, `strict` fails with the server's text, otherwise the
// mysql.user row answers what it shows.
util::Result<AccountLogin> read_login(MysqlConnection& connection, std::string_view user,
                                      std::string_view host,
                                      const mysql_driver::MysqlRow& account_row, bool strict);

// What the account of `account_row` (read_account_row) holds: its global
// rights and, when `databases`, its rights under every database-level grant.
// A refused read is the server's text.
util::Result<HeldRights> read_held_rights(MysqlConnection& connection,
                                          const mysql_driver::MysqlRow& account_row,
                                          std::string_view user, std::string_view host,
                                          bool databases);

// Changing (changing.cpp).

// One statement with its results read away; the server's text on failure.
util::Status run_statement(MysqlConnection& connection, std::string_view sql);
// Each in turn, up to the first failure.
util::Status run_statements(MysqlConnection& connection, const std::vector<std::string>& sql);

// FLUSH PRIVILEGES. Account statements are in force without it, so an
// administrator who lacks RELOAD is not refused for it.
util::Status flush_privileges(MysqlConnection& connection);

// Adds NO_AUTO_CREATE_USER to the session's sql_mode, so that a GRANT to an
// account dropped meanwhile fails instead of creating it without a password.
// A server that no longer knows the mode (MySQL 8) never creates accounts
// by GRANT.
util::Status forbid_account_creation(MysqlConnection& connection);

// Whether a plain database name must be escaped to name one database in a
// grant: false only where the server reads grant names literally (MySQL
// with partial revokes on). Asked of the server only when the name holds a
// character that escaping changes.
bool grants_need_wildcard_escapes(MysqlConnection& connection, std::string_view name);

}  // namespace users
