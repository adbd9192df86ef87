#pragma once
// Open connections and the query core, as the commands and start-up see
// them: engines by name, settings, scripts, database lists and the engines'
// own set-up. Nothing here shows a driver; the subsystems that work on a
// driver's handle look entries up through db/registry.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/query_result.h"
#include "sql/script_error.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "sql/stop_signal.h"
#include "util/result.h"

namespace db {

enum class Engine { MySql, Postgres, Sqlite };

// The engine of a saved `db_type`, compared exactly: "postgresql",
// "sqlite", anything else MySQL/MariaDB. The one place that reads an engine
// from its text.
Engine engine_of(std::string_view saved_db_type);

// "mysql", "postgresql" or "sqlite" for any database type text the user
// gives (full lower-casing, no trimming: " pg" is MySQL).
std::string normalize_db_type(std::string_view db_type);

// The saved forms of the engine settings a form may leave out or misspell.
std::string normalize_pg_ssl_mode(std::optional<std::string_view> mode);
std::string normalize_mysql_client_lib(std::optional<std::string_view> id);

inline constexpr std::string_view kTestConnectionId = "__test__";
inline constexpr std::string_view kSetupConnectionId = "__tessarond_db_setup__";

// A connection's settings as the user saved or typed them. An open entry
// keeps them without the password.
struct ConnectionSettings {
    Engine engine = Engine::MySql;
    std::string host;  // for SQLite the database file's path
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;          // empty: none
    std::string mysql_client_lib;  // client library id
    std::string pg_ssl_mode;       // normalised
};

// Opens a connection with `settings` and registers it under `id`, replacing
// an earlier entry of the id. Errors in the user's words of the engine;
// nothing is registered then.
util::Status open_connection(std::string_view id, const ConnectionSettings& settings);

// test_connection: opens and proves a connection without keeping it. Errors
// are the user's final text. Tests take turns: they share one temporary id.
util::Status test_connection(const ConnectionSettings& settings);

void remove_connection(std::string_view id);
bool has_connection(std::string_view id);
// The engine of an open connection; "Conexión no encontrada" for an id that
// is not open.
util::Result<Engine> connection_engine(std::string_view id);
std::vector<std::string> list_connection_ids();

struct QueryRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::string sql;
    std::optional<std::uint64_t> timeout_sec;  // a limit only when above zero
    std::shared_ptr<sql::StopSignal> stop;     // may be null
    // The line of the editor where `sql` begins: a failing statement's line
    // counts from it.
    std::size_t first_line = 1;
    // MySQL/MariaDB: leave out the statements that switch to, create or drop
    // a database other than this one (the other engines run the script as
    // written). A script left with nothing to run changes nothing.
    std::optional<std::string> kept_in;
    // Statements read in the engine's dialect (a file read in blocks), run
    // one by one in place of those of `sql`; `sql` is still checked for a
    // NUL byte. May be null.
    std::shared_ptr<sql::StatementStream> statements;
};

// The statements of a script file in the engine's dialect, read in blocks
// each time the stream is read: what is held is the statement being read
// and a block. The file is opened when the first statement or the count is
// asked for; one that cannot be read fails there, in the system's words.
std::unique_ptr<sql::StatementStream> file_statements(const std::filesystem::path& path,
                                                      Engine engine);

// Runs a script on an open connection. Errors are the user's final text in
// the words of the entry's engine ("Conexión no encontrada" for an id that
// is not open), with transaction_rolled_back() set when the run rolled back
// the transaction it left open (the text says so too); the failed statement
// is told by the text only. A script holding a NUL byte is refused before
// any statement runs.
inline constexpr std::string_view kNulInScript =
    "La consulta contiene un carácter nulo (U+0000) y no se ha ejecutado.";
sql::ScriptResult<sql::QueryResult> run_query(const QueryRequest& request);

// An import of a script read piece by piece: statements are taken from
// `next` one at a time and each runs as soon as it is taken, on one
// connection of its own, without a time limit; `stop` ends it at the
// statement running. On PostgreSQL a statement that takes its data from the
// script (COPY ... FROM stdin) takes it from `next_data` as it comes (an
// empty view ends the data); the other engines refuse such a statement as
// the server does.
struct ImportRequest {
    std::string connection_id;
    std::string database;
    std::function<util::Result<std::optional<sql::ScriptStatement>>()> next;
    std::function<util::Result<std::string_view>()> next_data;
    std::shared_ptr<sql::StopSignal> stop;  // may be null
    // After each statement, with the rows it affected.
    std::function<void(std::uint64_t affected)> ran;
};

struct ImportCount {
    std::uint64_t statements = 0;
    std::uint64_t affected = 0;
    // The script ended with a transaction open, and it was rolled back
    // (kOpenTransactionNotice); a failure says so through its error.
    std::optional<std::string> notice;
    // What the server warned of while the script's statements ran: MySQL's
    // warning count of each statement, PostgreSQL's messages (SQLite has
    // none). The program's own statements never count.
    std::uint64_t warnings = 0;
};

// The count of what ran, or the failure in the user's words of the engine
// with the place and line of the statement that failed (its count of
// statements is 0: the script's end was not read).
sql::ScriptResult<ImportCount> import_script(const ImportRequest& request);

// The databases an open connection can browse (SQLite: "main"); the engine's
// own texts on failure.
util::Result<std::vector<std::string>> list_database_names(std::string_view id);

// Proves that an open connection answers; the engine's own texts on failure.
util::Status ping_connection(std::string_view id);

// The client libraries the connection dialog can offer.
struct ClientLibraryInfo {
    std::string id;
    std::string label;
    bool available = false;
};
std::vector<ClientLibraryInfo> list_mysql_client_libraries();

// Process-wide switches of the engines that must be set before any thread
// starts (SQLite's URI file names off).
void init_process();

// Registers the folders where the MySQL/MariaDB client library may lie and
// says so on standard error.
void init_runtime_paths();

}  // namespace db
