#pragma once
// The registry of open connections, as the subsystems that work on a
// driver's handle see it (query core, schema, monitor, export, users).
// Commands and start-up use db/db.h instead.
//
// Every operation takes the registry's lock for one map operation only;
// callers work on the copies they are given.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db.h"
#include "mysql_driver/mysql.h"
#include "postgres/postgres.h"
#include "sqlite/sqlite.h"
#include "util/result.h"

namespace db {

using MysqlRef = std::shared_ptr<const mysql_driver::MysqlTarget>;

// An open connection's handle: MySQL, PostgreSQL, SQLite, in this order.
using ActiveConnection = std::variant<MysqlRef, postgres::PgConfig, sqlite::SqliteHandle>;

// One entry: its engine, the settings it was opened with (no password) and
// its handle, which always matches the engine.
struct RegistryEntry {
    Engine engine = Engine::MySql;
    ConnectionSettings settings;
    ActiveConnection handle;

    // The handle of the entry's engine; asking for another engine's is a
    // programming error.
    const MysqlRef& mysql() const;
    const postgres::PgConfig& postgres() const;
    const sqlite::SqliteHandle& sqlite() const;
};

// Fails with "Conexión no encontrada".
util::Result<RegistryEntry> get_connection(std::string_view id);
bool is_postgres_connection(std::string_view id);
bool is_sqlite_connection(std::string_view id);
std::optional<MysqlRef> get_mysql_handle(std::string_view id);

// Registers an entry under `id`, replacing an earlier one. The entry's
// settings lose their password here.
void register_connection(std::string_view id, RegistryEntry entry);
// Entries without saved settings (tests, temporary connections).
void register_sqlite_connection(std::string_view id, sqlite::SqliteHandle handle);
void register_postgres_connection(std::string_view id, postgres::PgConfig config);
void register_mysql_connection(std::string_view id, MysqlRef target);

// The PostgreSQL settings of a saved connection (password decrypted), read
// from the saved record whatever its type. "Conexión no encontrada" when no
// record has the id; a decryption failure in its own words.
util::Result<postgres::PgConfig> stored_pg_config(std::string_view id);

// PostgreSQL work that needs no particular database goes through the
// maintenance database "postgres"; true when a connection failed because the
// server refuses it to this role (it does not exist, or no CONNECT right), so
// that the caller may try the connection's own database instead.
inline constexpr std::string_view kPgMaintenanceDatabase = "postgres";
bool refuses_maintenance_database(std::string_view error);

}  // namespace db
