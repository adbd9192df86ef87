#pragma once
// The engine-independent road of a script, a database list and a ping: look
// the id up in the registry and hand the copy of its entry to its engine.
// Opening and testing a connection choose the engine by the saved type.

#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "db/registry.h"
#include "sql/query_result.h"
#include "util/result.h"

namespace db {

// Runs a script on an open connection; errors carry the engine's raw text
// ("Conexión no encontrada" for an id that is not open).
util::Result<sql::QueryResult> run_query(const QueryRequest& request);

// The databases an open connection can browse (SQLite: "main").
util::Result<std::vector<std::string>> list_database_names(std::string_view id);

// Proves that an open connection answers.
util::Status ping_connection(std::string_view id);

// Opens a connection by `settings.db_type`, compared exactly: "postgresql",
// "sqlite", anything else MySQL. Errors carry the engine's raw text.
util::Result<ActiveConnection> open_connection(const ConnectionSettings& settings);

// test_connection of any engine, by `settings.db_type` as above; errors are
// the user's final text.
util::Status test_connection_settings(const ConnectionSettings& settings);

// Registers an opened connection under `id`, whatever its engine.
void register_connection(std::string_view id, ActiveConnection connection);

// The PostgreSQL settings of a saved connection (password decrypted), read
// from the saved record whatever its type. "Conexión no encontrada" when no
// record has the id; a decryption failure in its own words.
util::Result<postgres::PgConfig> stored_pg_config(std::string_view id);

// The user's text for an engine's raw error by a saved `db_type`, compared
// exactly: "postgresql" and "sqlite" reword, anything else passes unchanged.
std::string user_message(std::string_view db_type, const std::string& raw);

}  // namespace db
