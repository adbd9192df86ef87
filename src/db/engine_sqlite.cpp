// SQLite's answers to the engine-independent code.
#include "db/engine.h"
#include "db/query.h"
#include "sqlite/sqlite.h"

namespace db {

util::Result<sql::QueryResult> run_query_on(const sqlite::SqliteHandle& handle,
                                            const QueryRequest& request) {
    // The database and the time-out play no part here; a time-out stops the
    // run through the stop signal.
    return sqlite::sqlite_run_query(handle, request.sql, request.stop);
}

util::Result<std::vector<std::string>> list_databases_on(const sqlite::SqliteHandle&,
                                                         std::string_view) {
    // The one database of a handle, also after ATTACH.
    return std::vector<std::string>{"main"};
}

util::Status ping_on(const sqlite::SqliteHandle& handle, std::string_view) {
    return sqlite::sqlite_ping(handle);
}

util::Result<ActiveConnection> open_sqlite(const ConnectionSettings& settings) {
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    return ActiveConnection(std::in_place_index<2>, std::move(handle));
}

util::Status test_sqlite(const ConnectionSettings& settings) {
    // An open failure is answered as it is; the ping's through the user text.
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    register_sqlite_connection(kTestConnectionId, std::move(handle));
    util::Status pinged = ping_connection(kTestConnectionId);
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(sqlite::sqlite_error_message(pinged.error().message()));
    return {};
}

std::string user_message_sqlite(const std::string& raw) {
    return sqlite::sqlite_error_message(raw);
}

}  // namespace db
