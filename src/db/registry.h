#pragma once
// The registry of open connections: connection id -> ActiveConnection. Every
// operation takes the registry's lock for one map operation only; callers
// work on the copies they are given.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mysql_driver/mysql.h"
#include "postgres/postgres.h"
#include "sqlite/sqlite.h"
#include "util/result.h"

namespace db {

using MysqlRef = std::shared_ptr<const mysql_driver::MysqlTarget>;

// MySql, Postgres, Sqlite, in this order.
using ActiveConnection = std::variant<MysqlRef, postgres::PgConfig, sqlite::SqliteHandle>;

inline constexpr std::string_view kTestConnectionId = "__test__";
inline constexpr std::string_view kSetupConnectionId = "__tessarond_db_setup__";

// Fails with "Conexión no encontrada".
util::Result<ActiveConnection> get_connection(std::string_view id);
void remove_connection(std::string_view id);
void register_sqlite_connection(std::string_view id, sqlite::SqliteHandle handle);
void register_postgres_connection(std::string_view id, postgres::PgConfig config);
void register_mysql_connection(std::string_view id, MysqlRef target);
bool is_postgres_connection(std::string_view id);
bool is_sqlite_connection(std::string_view id);
bool has_connection(std::string_view id);
std::optional<MysqlRef> get_mysql_handle(std::string_view id);
std::vector<std::string> list_connection_ids();

// "mysql", "postgresql" or "sqlite" for any database type text.
std::string normalize_db_type(std::string_view db_type);

}  // namespace db
