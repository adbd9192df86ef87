// The PostgreSQL branch of the query core: a script, statement by statement,
// on one pooled connection.
#include <fmt/format.h>

#include <array>
#include <limits>

#include "postgres/internal.h"
#include "sql/split.h"
#include "sql/statement_reader.h"

namespace postgres {
namespace {

constexpr const char* kStopped = "canceling statement due to user request";

std::uint64_t timeout_millis(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

bool stopped(const std::shared_ptr<sql::StopSignal>& stop) { return stop && stop->stopped(); }

bool is_copy_state(const PGresult* result) {
    if (!result) return false;
    const auto status = PQresultStatus(result);
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

struct FetchedRows {
    sql::QueryResult result;
    std::uint64_t fetch_ns = 0;  // round trips and fetching, without the conversion
};

// Runs a row statement (extended protocol, text results) and converts its
// rows as they arrive, one at a time, straight into the answer, so a large
// result is never held twice.
util::Result<FetchedRows> fetch_rows(PGconn* conn, const std::string& statement) {
    const std::uint64_t start = sql::steady_now_ns();
    if (PQsendQueryParams(conn, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
        return util::fail(pg_db_error_text(conn, nullptr));
    }
    PQsetSingleRowMode(conn);
    FetchedRows fetched;
    fetched.result.is_select = true;
    sql::RowsJson& rows = fetched.result.rows_json;
    std::optional<CellWriter> cells;
    ResultPtr failure;
    std::uint64_t converting_ns = 0;
    for (;;) {
        ResultPtr result(PQgetResult(conn));
        if (!result) break;
        switch (PQresultStatus(result.get())) {
            case PGRES_SINGLE_TUPLE:
            case PGRES_TUPLES_OK: {
                if (failure || PQntuples(result.get()) == 0) break;
                const std::uint64_t converting = sql::steady_now_ns();
                if (!cells) {
                    // Column names come with the first row: a statement
                    // that returns none has no columns.
                    cells.emplace(result.get());
                    const int fields = PQnfields(result.get());
                    for (int c = 0; c < fields; ++c)
                        fetched.result.columns.emplace_back(PQfname(result.get(), c));
                }
                cells->write(result.get(), rows);
                converting_ns += sql::steady_now_ns() - converting;
                break;
            }
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH: {
                CopyEnd end = complete_copy(conn, std::move(result));
                if (failure) break;
                if (!end.result) return util::fail(pg_db_error_text(conn, nullptr));
                if (end.refusal != CopyRefusal::none)
                    return util::fail(copy_refusal_text(end.refusal));
                if (PQresultStatus(end.result.get()) == PGRES_FATAL_ERROR)
                    failure = std::move(end.result);
                break;
            }
            default:
                // Read on to the end, so the connection can take the next
                // command; the first failure is the statement's.
                if (!failure) failure = std::move(result);
                break;
        }
    }
    if (failure) return util::fail(pg_db_error_text(conn, failure.get()));
    if (PQstatus(conn) != CONNECTION_OK) return util::fail(pg_db_error_text(conn, nullptr));
    const std::uint64_t elapsed = sql::steady_now_ns() - start;
    fetched.fetch_ns = elapsed > converting_ns ? elapsed - converting_ns : 0;
    return fetched;
}

// Runs one statement that returns no rows and answers its affected rows.
util::Result<std::uint64_t> run_command(PGconn* conn, const std::string& statement) {
    ResultPtr result = exec_extended(conn, statement, {});
    if (is_copy_state(result.get())) {
        // No data goes to or comes from the editor: the copy is ended and
        // its own final result tells how it went.
        CopyEnd end = complete_copy(conn, std::move(result));
        if (end.refusal != CopyRefusal::none) return util::fail(copy_refusal_text(end.refusal));
        result = std::move(end.result);
    }
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        return util::fail(pg_db_error_text(conn, result.get()));
    }
    return affected_rows(result.get());
}

}  // namespace

sql::ScriptResult<sql::QueryResult> pg_run_script(const PgConfig& config,
                                                  const PgScriptRequest& request) {
    const std::string database = request.database && !request.database->empty()
                                     ? *request.database
                                     : std::string("postgres");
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
        const std::string set =
            fmt::format("SET statement_timeout = {}", timeout_millis(*request.timeout_sec));
        ResultPtr ignored(PQexec(conn, set.c_str()));
        slot.timeout_set = true;
    }

    sql::TextStatements text_statements(request.sql, sql::Dialect::postgres, request.first_line);
    sql::StatementStream& statements = request.statements ? *request.statements : text_statements;
    // A first pass counts the statements before any of them runs.
    TRY_ASSIGN(const std::size_t count, statements.count());
    if (count == 0) return util::fail("Consulta vacía");

    sql::Millis total_ms = 0;
    std::uint64_t affected = 0;
    std::optional<sql::QueryResult> last_rows;
    for (std::size_t index = 0; index < count; ++index) {
        TRY_ASSIGN(const std::optional<sql::ScriptStatement> read, statements.next());
        if (!read) break;
        const std::string& statement = read->text;
        if (statement.empty()) continue;
        if (stopped(request.stop)) return util::fail(kStopped);
        const sql::FailedStatement here{index + 1, count, read->line};
        const auto failed = [&](std::string text) {
            return sql::statement_failed(util::Error(std::move(text)), here);
        };
        if (PQstatus(conn) != CONNECTION_OK) return failed("connection closed");
        // libpq stops at a NUL byte: the server would run only part of the text.
        if (statement.find('\0') != std::string::npos)
            return failed("error encoding message to server");
        const std::uint64_t start = sql::steady_now_ns();
        if (!sql::returns_rows(statement, sql::Dialect::postgres)) {
            auto count = run_command(conn, statement);
            if (!count) return sql::statement_failed(std::move(count).error(), here);
            total_ms += sql::elapsed_ms(start, sql::steady_now_ns());
            affected += *count;
            continue;
        }
        // Only the last row statement's rows are answered, and a failure
        // fails the whole script: an earlier statement's rows are let go
        // before these are read.
        last_rows.reset();
        auto fetched = fetch_rows(conn, statement);
        if (!fetched) return sql::statement_failed(std::move(fetched).error(), here);
        total_ms += sql::elapsed_ms(start, start + fetched->fetch_ns);
        fetched->result.execution_ms = total_ms;
        last_rows = std::move(fetched->result);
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
