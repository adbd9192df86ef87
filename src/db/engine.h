#pragma once
// What the engine-independent code (query core, database list, ping,
// connect_db, test_connection) asks of each engine. Each engine answers in a
// file of its own: engine_mysql.cpp, engine_postgres.cpp, engine_sqlite.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/registry.h"
#include "sql/query_result.h"
#include "sql/stop_signal.h"
#include "util/result.h"

namespace db {

// A connection's settings as the user saved or typed them (password in clear).
struct ConnectionSettings {
    std::string id;  // empty for a connection under test
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
    std::string db_type;           // normalised: "mysql", "postgresql", "sqlite"
    std::string mysql_client_lib;  // client library id
    std::string pg_ssl_mode;
};

struct QueryRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::string sql;
    std::optional<std::uint64_t> timeout_sec;  // given only when above zero
    std::shared_ptr<sql::StopSignal> stop;      // may be null
};

// Runs a script on an open connection; errors carry the engine's raw text.
util::Result<sql::QueryResult> run_query_on(const MysqlRef& target, const QueryRequest& request);
util::Result<sql::QueryResult> run_query_on(const postgres::PgConfig& config, const QueryRequest& request);
util::Result<sql::QueryResult> run_query_on(const sqlite::SqliteHandle& handle, const QueryRequest& request);

util::Result<std::vector<std::string>> list_databases_on(const MysqlRef& target, std::string_view id);
util::Result<std::vector<std::string>> list_databases_on(const postgres::PgConfig& config, std::string_view id);
util::Result<std::vector<std::string>> list_databases_on(const sqlite::SqliteHandle& handle, std::string_view id);

util::Status ping_on(const MysqlRef& target, std::string_view id);
util::Status ping_on(const postgres::PgConfig& config, std::string_view id);
util::Status ping_on(const sqlite::SqliteHandle& handle, std::string_view id);

// Opens a connection for connect_db; errors carry the engine's raw text.
util::Result<ActiveConnection> open_mysql(const ConnectionSettings& settings);
util::Result<ActiveConnection> open_postgres(const ConnectionSettings& settings);
util::Result<ActiveConnection> open_sqlite(const ConnectionSettings& settings);

// test_connection of one engine; errors are the user's final text.
util::Status test_mysql(const ConnectionSettings& settings);
util::Status test_postgres(const ConnectionSettings& settings);
util::Status test_sqlite(const ConnectionSettings& settings);

// The user's text for an engine's raw error (PostgreSQL and SQLite reword,
// MySQL passes the client library's text unchanged).
std::string user_message_mysql(const std::string& raw);
std::string user_message_postgres(const std::string& raw);
std::string user_message_sqlite(const std::string& raw);

}  // namespace db
