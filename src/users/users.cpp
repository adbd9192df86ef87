// The account operations: their input checks, the look-up of the open
// connection, and one client connection per call for the jobs.
#include "users/users.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "db/registry.h"
#include "users/jobs.h"

namespace users {
namespace {

// "Operation CREATE USER failed for ...": the account exists already.
constexpr unsigned kCannotCreateUser = 1396;

// A client connection of the id's open MySQL/MariaDB connection.
util::Result<MysqlConnection> open(std::string_view connection_id, std::string_view missing) {
    std::optional<db::MysqlRef> target = db::get_mysql_handle(connection_id);
    // The look-up can come back empty or hold a null handle; both answer with the caller's text,
    // and the double dereference below is reached only when neither is the case.
    if (!target || !*target) return util::fail(std::string(missing));
    return mysql_driver::mysql_connect(**target);
}

util::Result<MysqlConnection> open(std::string_view connection_id) {
    return open(connection_id, "Conexión no encontrada o no activa");
}

// An absent confirmation passes without a comparison, while an empty one counts as a value:
// password "abc" with an empty confirmation is refused.
util::Status check_confirmation(std::string_view password,
                                const std::optional<std::string>& confirmation) {
    if (confirmation && *confirmation != password) {
        return util::fail("Las contraseñas no coinciden");
    }
    return {};
}

// A limit the server cannot hold is refused before anything is sent; the
// server is asked what it is only for a limit that not every one holds.
util::Status check_limits(MysqlConnection& connection,
                          const std::optional<ResourceLimitsInput>& limits) {
    // limit_refusal is first asked as if the server were MariaDB, which stands for the stricter
    // case: no refusal there ends the check without a query. This holds only while limit_refusal
    // accepts for other servers whatever it accepts for MariaDB.
    if (!limits || !limit_refusal(*limits, true)) return {};
    TRY_ASSIGN(const bool mariadb, server_is_mariadb(connection));
    // A limit refused in the first pass can still be accepted here when the server turns out not
    // to be MariaDB, so only this second answer is reported.
    if (std::optional<std::string> refusal = limit_refusal(*limits, mariadb)) {
        return util::fail(std::move(*refusal));
    }
    return {};
}

}  // namespace

util::Result<std::vector<MysqlUserRow>> list_mysql_users(std::string_view connection_id,
                                                         std::optional<std::string_view> database) {
    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    return read_user_list(connection, database);
}

util::Result<MysqlUserProfile> get_mysql_user_profile(std::string_view connection_id,
                                                      std::string_view user,
                                                      std::string_view host) {
    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    return read_profile(connection, user, host);
}

util::Result<std::vector<std::string>> get_mysql_user_grants(std::string_view connection_id,
                                                             std::string_view user,
                                                             std::string_view host) {
    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    // read_grant_lines takes the account as SQL text, so the two parts are quoted here;
    // read_profile above takes them bare.
    return read_grant_lines(connection, mysql_account_literal(user, host));
}

util::Result<std::vector<DatabaseGrant>> list_database_user_privileges(
    std::string_view connection_id, std::string_view database) {
    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    // The name goes on as it came, already in the grant tables' spelling: `shop\_db`, not
    // `shop_db`, names that one database.
    return read_database_grants(connection, database);
}

util::Status create_mysql_user(std::string_view connection_id,
                               const CreateMysqlUserParams& params) {
    TRY_STATUS(validate_user_host(params.user, params.host));
    // An empty password is a fault here, whereas save_mysql_user takes it to mean that the
    // password stays.
    if (params.password.empty()) return util::fail("La contraseña no puede estar vacía");
    TRY_STATUS(check_confirmation(params.password, params.password_confirm));
    const std::vector<DatabaseGrantInput> grants = collect_create_user_grants(params);

    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    // This check may have to ask the server, so it follows the connection, but it must precede
    // CREATE USER: a refusal after that would leave a half-configured account behind.
    TRY_STATUS(check_limits(connection, params.resource_limits));
    const std::string account = mysql_account_literal(params.user, params.host);
    // Plain CREATE USER: an account that exists already is refused by the
    // server instead of having this request laid over its rights.
    TRY_STATUS(run_statement(connection, fmt::format("CREATE USER {} IDENTIFIED BY {}", account,
                                                     quoted_password(params.password))));
    HeldRights held;  // a new account holds nothing
    const AccountSettings settings{params.global_privileges, params.global_grant_option, grants,
                                   params.resource_limits, params.ssl_options};
    // A failure here leaves the account in place with its password and whatever statements ran;
    // another create would then be refused by the server, while save_mysql_user can complete it.
    TRY_STATUS(run_statements(connection, account_settings_statements(account, settings, held)));
    return flush_privileges(connection);
}

util::Status save_mysql_user(std::string_view connection_id, const SaveMysqlUserParams& params) {
    TRY_STATUS(validate_user_host(params.user, params.host));
    const bool new_password = params.password && !params.password->empty();
    if (new_password) TRY_STATUS(check_confirmation(*params.password, params.password_confirm));

    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    const std::string account = mysql_account_literal(params.user, params.host);
    // Tells read_held_rights whether database rights matter to this save; an entry with an empty
    // name does not count, so a list holding only such entries gives false.
    const bool databases =
        std::any_of(params.database_grants.begin(), params.database_grants.end(),
                    [](const DatabaseGrantInput& grant) { return !grant.database.empty(); });
    // What the account holds is read before anything changes, so a refused
    // read, or an account that is gone, changes nothing.
    TRY_ASSIGN(const mysql_driver::MysqlRow account_row,
               read_account_row(connection, params.user, params.host));
    TRY_ASSIGN(HeldRights held,
               read_held_rights(connection, account_row, params.user, params.host, databases));
    TRY_STATUS(check_limits(connection, params.resource_limits));
    // IDENTIFIED BY alone would replace the account's login methods (an
    // ed25519 hash, a socket login) by one mysql_native_password hash: the
    // new password is set for the methods it has.
    std::optional<std::string> password_change;
    // The statement is only built here, before the first change, so a login that cannot be read,
    // or a password statement that cannot be made for it, fails with the account untouched.
    if (new_password) {
        TRY_ASSIGN(const AccountLogin login,
                   read_login(connection, params.user, params.host, account_row, true));
        TRY_ASSIGN(password_change, password_statement(account, login, *params.password));
    }
    // The account was there when its row was read, but another session can drop it before the
    // statements below run; this keeps a GRANT from creating it anew.
    TRY_STATUS(forbid_account_creation(connection));
    if (password_change) TRY_STATUS(run_statement(connection, *password_change));
    const AccountSettings settings{params.global_privileges, params.global_grant_option,
                                   params.database_grants, params.resource_limits,
                                   params.ssl_options};
    TRY_STATUS(run_statements(connection, account_settings_statements(account, settings, held)));
    return flush_privileges(connection);
}

util::Status drop_mysql_user(std::string_view connection_id, std::string_view user,
                             std::string_view host) {
    TRY_STATUS(validate_user_host(user, host));
    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    TRY_STATUS(run_statement(
        connection, fmt::format("DROP USER IF EXISTS {}", mysql_account_literal(user, host))));
    return flush_privileges(connection);
}

util::Status set_database_privileges(std::string_view connection_id,
                                     const SetDatabasePrivilegesParams& params) {
    TRY_STATUS(validate_user_host(params.user, params.host));
    if (params.database.empty()) return util::fail("Base de datos requerida");

    TRY_ASSIGN(MysqlConnection connection, open(connection_id));
    TRY_ASSIGN(const mysql_driver::MysqlRow account_row,
               read_account_row(connection, params.user, params.host));
    TRY_ASSIGN(HeldRights held,
               read_held_rights(connection, account_row, params.user, params.host, true));
    TRY_STATUS(forbid_account_creation(connection));
    // No privileges and no grant option give an empty set, which with the held rights lets
    // database_statements take away everything the account has there.
    const Rights wanted = wanted_rights(params.privileges, params.grant_option, Level::Database);
    TRY_STATUS(run_statements(connection,
                              database_statements(mysql_account_literal(params.user, params.host),
                                                  params.database, wanted, held)));
    return flush_privileges(connection);
}

util::Result<bool> mysql_create_backup_user(std::string_view connection_id,
                                            std::string_view account, std::string_view password,
                                            std::string_view privileges,
                                            std::string_view database) {
    TRY_ASSIGN(MysqlConnection connection,
               open(connection_id, "Conexión al servidor no disponible"));
    // Both texts go into the statement as they are, so they must arrive quoted and escaped: the
    // password a'b comes in as a\'b. Escaping again here would double the backslash and set
    // another password.
    const std::string identified = fmt::format("{} IDENTIFIED BY '{}'", account, password);
    // The result is kept instead of returned at once because a failure may only mean that the
    // account exists; error_number has to be read before another statement runs on the connection.
    auto created = run_statement(connection, "CREATE USER " + identified);
    // An account kept from an earlier run takes the new password, which is
    // the one the backup service will use.
    const bool existed = !created && connection.error_number() == kCannotCreateUser;
    // created now holds the outcome of whichever statement ran last, so the test below covers
    // both.
    if (existed) created = run_statement(connection, "ALTER USER " + identified);
    if (!created) {
        return util::fail(
            fmt::format("No se pudo crear el usuario: {}", created.error().message()));
    }

    const bool escape = grants_need_wildcard_escapes(connection, database);
    // For shop_db the escaped form is shop\_db; where the server reads wildcards, a bare
    // underscore matches any one character and the grant would also cover a name such as shopXdb.
    const std::string spelling =
        escape ? escape_database_wildcards(database) : std::string(database);
    auto granted = run_statement(connection, fmt::format("GRANT {} ON `{}`.* TO {}", privileges,
                                                         quote_database_name(spelling), account));
    if (!granted) {
        return util::fail(
            fmt::format("No se pudieron asignar permisos: {}", granted.error().message()));
    }
    TRY_STATUS(flush_privileges(connection));
    return !existed;
}

}  // namespace users
