#pragma once
// The connection forms of the test servers and of a SQLite file as the
// command tests save them through tessarond-invoke, and their opening.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace commands_test {

using test_support::Json;

// The MariaDB test server's form, as its administrator; a null `database`
// names none.
inline Json mysql_form(const mysql_test::ServerSettings& server, const std::string& name,
                       const Json& database = nullptr) {
    return Json{{"name", name},        {"host", server.host},         {"port", server.port},
                {"user", server.user}, {"password", server.password}, {"database", database},
                {"db_type", "mysql"}};
}

// A PostgreSQL test cluster's form (`port` names which one), as its
// administrator and without TLS.
inline Json postgres_form(const pg_test::Server& server, const std::string& name,
                          std::uint16_t port, const std::string& database) {
    return Json{{"name", name},
                {"host", server.host},
                {"port", port},
                {"user", server.user},
                {"password", server.password},
                {"database", database},
                {"db_type", "postgresql"},
                {"pg_ssl_mode", "disable"}};
}

// A SQLite file's form.
inline Json sqlite_form(const std::string& path) {
    return Json{{"name", "SQLite"}, {"host", path},        {"port", 0},          {"user", ""},
                {"password", ""},   {"database", nullptr}, {"db_type", "sqlite"}};
}

// Saves `form` and connects it, into `id` the id it was saved under; a
// refused form or connection fails the test.
inline void open_connection(test_support::InvokeProcess& app, const Json& form, std::string& id) {
    id = test_support::save_connection(app, form);
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
}

}  // namespace commands_test
