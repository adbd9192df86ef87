#pragma once
// PostgreSQL: pools of connections per server, user, password, database and
// SSL mode, with verified TLS; values as text cells and user messages.
//
// Every function here that talks to a server blocks: call it on the blocking
// pool (platform::spawn_blocking, or the blocking thread of a command).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/catalogue_records.h"
#include "sql/query_result.h"
#include "sql/script_error.h"
#include "sql/statement_reader.h"
#include "sql/stop_signal.h"
#include "util/result.h"

namespace postgres {

// The settings of an open PostgreSQL connection; the database is named per call.
struct PgConfig {
    std::string host;
    std::string user;
    std::string password;
    std::string ssl_mode;  // "disable", "prefer" or "require"
    std::uint16_t port = 5432;
};

// ------------------------------------------------------------------ pools

// "require" and "disable" (trimmed, ASCII case ignored) give themselves;
// anything else, absent and empty included, gives "prefer".
std::string pg_normalize_ssl_mode(std::optional<std::string_view> mode);

// SipHash-1-3 with the zero key over the password's bytes and one 0xFF byte.
// It only tells pools of different passwords apart.
std::uint64_t pg_password_hash(std::string_view password);

// "host:port:user:hash:database:mode", the hash in lower-case hexadecimal.
std::string pg_pool_key(const PgConfig& config, std::string_view database);

class PgPool;
using PgPoolRef = std::shared_ptr<PgPool>;

// The cached pool of the key, or a new one (cached). Opens no connection.
// Faults: "TLS PostgreSQL: {}" (the trusted certificates cannot be read),
// "Pool PostgreSQL: {}" (an empty database name); nothing is cached then.
util::Result<PgPoolRef> pg_pool_get_or_create(const PgConfig& config, std::string_view database);

// Forgets every pool whose key begins with "host:port:user:", whatever its
// password, database and SSL mode. Pools still in use stay usable until
// their last user lets go. Never waits for the network.
void pg_pool_evict(const PgConfig& config);

// Connections per pool at most: twice the processor count.
std::size_t pg_pool_max_connections();

// One result of a query, as the server sent it: text values, NULL absent.
struct PgRows {
    std::vector<std::string> columns;
    std::vector<std::uint32_t> types;  // type OIDs, one per column
    std::vector<std::vector<std::optional<std::string>>> rows;
};

struct PgConnectionSlot;

// A connection taken from a pool, held for one operation. When it is
// destroyed the connection goes back to its pool clean: an open transaction
// is rolled back and a statement time-out set through it is reset; a
// connection that cannot be cleaned is closed instead.
//
// Failure texts: "db error: {server report}" when the server rejects a
// statement, "error communicating with the server: {}" when the connection
// breaks, "connection closed" when it was already closed.
class PgClient {
public:
    explicit PgClient(std::unique_ptr<PgConnectionSlot> slot);
    PgClient(PgClient&&) noexcept;
    PgClient& operator=(PgClient&&) noexcept;
    ~PgClient();

    // Extended protocol, parameters bound as text to $1, $2, ...
    util::Result<PgRows> query(std::string_view sql, const std::vector<std::string>& params = {});
    // Extended protocol; the number of rows the statement affected.
    util::Result<std::uint64_t> execute(std::string_view sql,
                                        const std::vector<std::string>& params = {});
    // Simple protocol; one or more statements, results discarded.
    util::Status simple_query(std::string_view sql);

    PgConnectionSlot& slot() { return *slot_; }

private:
    std::unique_ptr<PgConnectionSlot> slot_;
};

// Takes a connection from the pool, waiting without limit while all are in
// use, opening one when none is idle. A connection that cannot be opened
// fails with "Error occurred while creating a new object: {kind}: {libpq's
// text}", kind "db error" (the server refused: wrong password, unknown
// database), "error performing TLS handshake" (also when require meets a
// server without TLS), "authentication error" (a login method the client
// cannot do) or "error connecting to server".
util::Result<PgClient> pg_pool_take(const PgPoolRef& pool);
// pg_pool_get_or_create and pg_pool_take in one.
util::Result<PgClient> pg_connect(const PgConfig& config, std::string_view database);

// ----------------------------------------------------------------- values

// "<bytea {n} bytes>".
std::string format_bytea_placeholder(std::size_t bytes);
std::string bool_to_text(bool value);

// The cell text of a non-null value in the server's text form: booleans
// "true"/"false", bytea as its placeholder, float4/float8 in the shortest
// positional form ("inf", "-inf", "NaN"), json/jsonb compact with sorted
// keys; every other type as the server wrote it.
std::string pg_cell_text(std::uint32_t type_oid, std::string_view value);

// Readers of one cell of a result by its column's type, for catalogue
// counters that must never fail. A missing row or column reads as NULL.
//
// The cell as a signed 64-bit integer: int8, int4 and int2 as written;
// float8 rounded to the nearest integer (halves away from zero), NaN as 0,
// beyond the range clamped to its ends; a text column holding a decimal
// integer. NULL, text that is no such integer and every other type give 0.
std::int64_t pg_read_i64(const PgRows& rows, std::size_t row, std::size_t column);
// The text of a text column (text, varchar, bpchar or name); NULL and every
// other type give the empty text.
std::string pg_read_text(const PgRows& rows, std::size_t row, std::size_t column);
// The same, with NULL, the empty text and every other type as nothing.
std::optional<std::string> pg_read_opt_text(const PgRows& rows, std::size_t row,
                                            std::size_t column);

// Strict readers of a catalogue cell, which is never null on a PostgreSQL
// server: a NULL (or a missing column) fails "unexpected null in column {c}
// of row {r}"; an integer that is not one fails "invalid integer \"{text}\"
// in column {c} of row {r}".
util::Result<std::string> pg_catalogue_text(const PgRows& rows, std::size_t row,
                                            std::size_t column);
util::Result<std::int64_t> pg_catalogue_int(const PgRows& rows, std::size_t row,
                                            std::size_t column);

// The user's message for a PostgreSQL failure text.
std::string pg_error_message(std::string text);

// -------------------------------------------------------------- query core

struct PgScriptRequest {
    std::optional<std::string> database = {};  // "postgres" when absent or empty
    std::string_view sql = {};                 // held by the caller for the run
    std::optional<std::uint64_t> timeout_sec = {};
    std::shared_ptr<sql::StopSignal> stop = {};  // may be null
    // The line of the editor where `sql` begins.
    std::size_t first_line = 1;
    // Statements run in place of those of `sql` (may be null).
    std::shared_ptr<sql::StatementStream> statements = {};
};

// Runs a script statement by statement on a pooled connection of the
// database. A failing statement ends the run with "ERROR: {message}" (and
// "\n{detail}", "\nSugerencia: {hint}" when the server sent them). While the
// run holds its connection a stop request cancels the running statement on
// the server. Rows are converted as they arrive, so a large result is held
// once, as its JSON text.
sql::ScriptResult<sql::QueryResult> pg_run_script(const PgConfig& config,
                                                  const PgScriptRequest& request);

// "SELECT 1" through the simple protocol on a pooled connection.
util::Status pg_ping(const PgConfig& config, std::string_view database);

// ------------------------------------------------------------- catalogue

// Databases that are no templates and accept connections, by name.
util::Result<std::vector<std::string>> pg_list_database_names(const PgConfig& config,
                                                              std::string_view database);
// Base tables of "public", by name.
util::Result<std::vector<std::string>> pg_list_tables(const PgConfig& config,
                                                      std::string_view database);
// Columns of a table of "public" in column order; an unknown table gives none.
util::Result<std::vector<sql::ColumnInfo>> pg_list_columns(const PgConfig& config,
                                                           std::string_view database,
                                                           std::string_view table);
// The same columns with the name of each column's type in the catalogue
// ("_text" for an array of text, where the column's type says "ARRAY").
struct PgTableColumn {
    sql::ColumnInfo info;
    std::string udt_name;
};
util::Result<std::vector<PgTableColumn>> pg_list_table_columns(const PgConfig& config,
                                                               std::string_view database,
                                                               std::string_view table);
// Fails with "Tabla no encontrada" unless the table is an ordinary table of "public".
util::Result<sql::TableSizeStats> pg_table_stats(const PgConfig& config, std::string_view database,
                                                 std::string_view table);

// Rows (column_name, data_type, udt_name, is_nullable, column_default).
util::Result<std::vector<sql::ColumnInfo>> pg_rows_to_columns(
    const PgRows& rows, const std::vector<std::string>& key_columns);
// Rows (index name, index definition, pg_index.indisunique).
util::Result<std::vector<sql::IndexInfo>> pg_rows_to_indexes(const PgRows& rows);
// The texts of column 0.
util::Result<std::vector<std::string>> pg_rows_to_strings(const PgRows& rows);

#ifdef TESSAROND_TEST_BUILD
namespace testing {
// Trust this certificate file instead of the system's bundle for pools
// built from now on (empty: back to the TESSAROND_TEST_PG_CA_FILE variable,
// then the system's bundle).
void set_ca_file(std::string path);
}  // namespace testing
#endif

}  // namespace postgres
