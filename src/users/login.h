#pragma once
// How an account logs in, and what of it the account screens' form cannot
// carry: the pieces a password change and a clone need, none of which talks
// to a server. Private to src/users.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql_driver/mysql.h"
#include "util/result.h"

namespace users {

struct LoginMethod {
    std::string plugin;          // as the server names it: ed25519, unix_socket…
    std::string authentication;  // its stored text (a hash, a principal), "" for none

    friend bool operator==(const LoginMethod&, const LoginMethod&) = default;
};

// What the server keeps about an account's login, besides its rights.
struct AccountLogin {
    bool mariadb = true;
    // In the order the server tries them (MariaDB's OR); one on MySQL.
    std::vector<LoginMethod> methods;
    bool locked = false;
    // Expired now, or with a password lifetime of its own.
    bool password_expire = false;
    bool statement_time = false;  // MAX_STATEMENT_TIME other than 0
};

// MariaDB's mysql.global_priv Priv text; nothing when it is no JSON object.
std::optional<AccountLogin> login_from_global_priv(std::string_view priv);

// The account's row of mysql.user: MySQL keeps all of it there; MariaDB's
// view shows only the first method and no lock.
AccountLogin login_from_user_row(const mysql_driver::MysqlRow& row, bool mariadb);

// True for the methods that take a password the server checks itself.
bool is_password_method(std::string_view plugin);

// The statement that gives `account` a new password by the methods it logs
// in with, keeping the others: on MariaDB every password method gets the
// new password and a method without one keeps its text; an account without
// a password method gets mysql_native_password beside what it has. On MySQL
// the account's one method when it takes a password; a failure, with
// nothing sent, when it does not (MySQL holds one method per account).
util::Result<std::string> password_statement(std::string_view account, const AccountLogin& login,
                                             std::string_view password);

// What a copy made through the form (CREATE USER … IDENTIFIED BY, the
// catalogue's privileges at the global and database levels, limits, SSL)
// would not hold of this account, each named once in the user's words:
// from its SHOW GRANTS lines and its login.
std::vector<std::string> not_carried(const std::vector<std::string>& grant_lines,
                                     const AccountLogin& login);

}  // namespace users
