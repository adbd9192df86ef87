#pragma once
// What the query core asks of each engine, answered in one file per engine:
// query_mysql.cpp, query_postgres.cpp, query_sqlite.cpp. Private to src/db.
//
// Every subsystem that works on open connections has this shape, so that a
// new operation touches its own folder and one command family file only:
//
//   src/<subsystem>/<subsystem>.h          the one public header: what the
//                                          commands call, engine-free
//   src/<subsystem>/engine.h               private: a struct of function
//                                          pointers, one per operation, each
//                                          taking the RegistryEntry
//   src/<subsystem>/<subsystem>_mysql.cpp  one table per engine (an engine
//   src/<subsystem>/..._postgres.cpp       without an operation answers its
//   src/<subsystem>/..._sqlite.cpp         own message there)
//   src/<subsystem>/<subsystem>.cpp        looks the id up (db/registry.h),
//                                          picks the table by entry.engine
//                                          with one switch, and calls it
//
// The entry's handle is read through entry.mysql(), entry.postgres() or
// entry.sqlite() in the engine's own file; nothing switches on the variant.

#include <string>
#include <vector>

#include "db/registry.h"
#include "sql/query_result.h"
#include "sql/script_error.h"
#include "util/result.h"

namespace db {

struct QueryEngine {
    // Runs a script; errors carry the engine's raw text and the statement
    // that failed.
    sql::ScriptResult<sql::QueryResult> (*run_query)(const RegistryEntry& entry,
                                                     const QueryRequest& request);
    util::Result<std::vector<std::string>> (*list_databases)(const RegistryEntry& entry);
    // Runs an import; errors as run_query's, the statements counted from 1.
    sql::ScriptResult<ImportCount> (*import_script)(const RegistryEntry& entry,
                                                    const ImportRequest& request);
    util::Status (*ping)(const RegistryEntry& entry);
    // Opens a connection for connect_db; errors carry the engine's raw text.
    util::Result<ActiveConnection> (*open)(const ConnectionSettings& settings);
    // test_connection of the engine; errors are the user's final text.
    util::Status (*test)(const ConnectionSettings& settings);
    // The user's text for the engine's raw error.
    std::string (*user_message)(const std::string& raw);
};

extern const QueryEngine kMysqlQueries;
extern const QueryEngine kPostgresQueries;
extern const QueryEngine kSqliteQueries;

}  // namespace db
