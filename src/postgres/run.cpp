// The PostgreSQL branch of the query core: a script, statement by statement,
// on one pooled connection.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "postgres/internal.h"
#include "sql/split.h"

namespace postgres {
namespace {

constexpr const char* kStopped = "canceling statement due to user request";

std::uint64_t timeout_millis(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

bool stopped(const std::shared_ptr<sql::StopSignal>& stop) { return stop && stop->stopped(); }

}  // namespace

util::Result<sql::QueryResult> pg_run_script(const PgConfig& config, const PgScriptRequest& request) {
    const std::string database =
        request.database && !request.database->empty() ? *request.database : std::string("postgres");
    TRY_ASSIGN(PgPoolRef pool, pg_pool_get_or_create(config, database));
    TRY_ASSIGN(PgClient client, pg_pool_take(pool));
    PgConnectionSlot& slot = client.slot();
    PGconn* conn = slot.conn.get();
    // The caller gave up while the run waited for a connection.
    if (stopped(request.stop)) return util::fail(kStopped);

    // A stop cancels the statement that runs on the server, but only while
    // this run holds the connection: the guard ends before the connection
    // goes back to the pool (it is declared after the client).
    CancelPtr cancel(request.stop ? PQgetCancel(conn) : nullptr);
    PGcancel* cancel_handle = cancel.get();
    auto guard = sql::StopSignal::install(request.stop, [cancel_handle] {
        if (!cancel_handle) return;
        std::array<char, 256> error{};
        PQcancel(cancel_handle, error.data(), static_cast<int>(error.size()));
    });

    ScopedCLocale english;
    // Setting statements never fail the run.
    { ResultPtr ignored = exec_extended(conn, "SET search_path TO public", {}); }
    if (request.timeout_sec && *request.timeout_sec > 0) {
        const std::string set = fmt::format("SET statement_timeout = {}", timeout_millis(*request.timeout_sec));
        ResultPtr ignored(PQexec(conn, set.c_str()));
        slot.timeout_set = true;
    }

    const std::vector<std::string> statements = sql::split_sql_statements(request.sql, sql::Dialect::postgres);
    if (statements.empty()) return util::fail("Consulta vacía");

    sql::Millis total_ms = 0;
    std::uint64_t affected = 0;
    std::optional<sql::QueryResult> last_rows;
    for (const std::string& statement : statements) {
        if (statement.empty()) continue;
        if (stopped(request.stop)) return util::fail(kStopped);
        if (PQstatus(conn) != CONNECTION_OK) return util::fail("connection closed");
        // libpq stops at a NUL byte: the server would run only part of the text.
        if (statement.find('\0') != std::string::npos) return util::fail("error encoding message to server");
        const bool returns_rows = sql::returns_rows(statement, sql::Dialect::postgres);
        const std::uint64_t start = sql::steady_now_ns();
        ResultPtr result = exec_extended(conn, statement, {});
        auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            // No data goes to or comes from the editor: the copy is ended
            // and its own final result tells how it went.
            result = complete_copy(conn, std::move(result));
            status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        }
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            return util::fail(pg_db_error_text(conn, result.get()));
        }
        total_ms += sql::elapsed_ms(start, sql::steady_now_ns());
        if (!returns_rows) {
            affected += affected_rows(result.get());
            continue;
        }
        sql::QueryResult rows;
        rows.is_select = true;
        rows.execution_ms = total_ms;
        // Column names come with the first row: a statement that returned
        // none has no columns.
        if (PQntuples(result.get()) > 0) {
            const int fields = PQnfields(result.get());
            for (int c = 0; c < fields; ++c) rows.columns.emplace_back(PQfname(result.get(), c));
            sql::RowsWriter writer;
            write_rows(result.get(), writer);
            rows.row_count = writer.row_count();
            rows.rows_json = writer.take_json();
        }
        result.reset();
        last_rows = std::move(rows);
    }

    if (request.timeout_sec) {
        ResultPtr reset(PQexec(conn, "SET statement_timeout = 0"));
        if (reset && PQresultStatus(reset.get()) == PGRES_COMMAND_OK) slot.timeout_set = false;
    }
    if (last_rows) return *std::move(last_rows);
    sql::QueryResult summary;
    summary.rows_affected = affected;
    summary.execution_ms = total_ms;
    return summary;
}

util::Status pg_ping(const PgConfig& config, std::string_view database) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    return client.simple_query("SELECT 1");
}

}  // namespace postgres
