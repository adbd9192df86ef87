// SQLite's answers of the query core.
#include "db/query_engine.h"
#include "sqlite/sqlite.h"

namespace db {
namespace {

sql::ScriptResult<sql::QueryResult> run_query(const RegistryEntry& entry,
                                              const QueryRequest& request) {
    // The database and the time-out play no part here; a time-out stops the
    // run through the stop signal.
    sql::TextStatements text(request.sql, sql::Dialect::sqlite, request.first_line);
    sql::StatementStream& statements = request.statements ? *request.statements : text;
    return sqlite::sqlite_run_statements(entry.sqlite(), statements, request.stop);
}

util::Result<std::vector<std::string>> list_databases(const RegistryEntry&) {
    // The one database of a handle, also after ATTACH.
    return std::vector<std::string>{"main"};
}

util::Status ping(const RegistryEntry& entry) { return sqlite::sqlite_ping(entry.sqlite()); }

util::Result<ActiveConnection> open(const ConnectionSettings& settings) {
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    return ActiveConnection(std::move(handle));
}

util::Status test(const ConnectionSettings& settings) {
    // An open failure is answered as it is; the ping's through the user text.
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    register_sqlite_connection(kTestConnectionId, std::move(handle));
    util::Status pinged = ping_connection(kTestConnectionId);
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(sqlite::sqlite_error_message(pinged.error().message()));
    return {};
}

std::string user_message(const std::string& raw) { return sqlite::sqlite_error_message(raw); }

}  // namespace

const QueryEngine kSqliteQueries{run_query, list_databases, ping, open, test, user_message};

}  // namespace db
