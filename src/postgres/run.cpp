// The PostgreSQL branch of the query core: a script, statement by statement,
// on one pooled connection.
#include <fmt/format.h>

#include <array>
#include <limits>

#include "postgres/internal.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "util/text.h"

namespace postgres {
namespace {

constexpr const char* kStopped = "canceling statement due to user request";

std::uint64_t timeout_millis(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

bool stopped(const std::shared_ptr<sql::StopSignal>& stop) { return stop && stop->stopped(); }

// The refusal of a copy to the client, as the user must read it: one that
// ran inside the script's transaction ran for nothing, since the run's end
// rolls that transaction back.
std::string copy_refusal_in(PGconn* conn, CopyRefusal refusal) {
    if (refusal == CopyRefusal::completed && PQtransactionStatus(conn) == PQTRANS_INTRANS)
        return "COPY TO STDOUT se ejecutó en el servidor, pero la transacción abierta se deshizo";
    return copy_refusal_text(refusal);
}

// What one statement gave.
struct StatementRun {
    bool returned_rows = false;  // its rows replaced the held ones
    std::uint64_t affected = 0;  // of a statement that returned none
    std::uint64_t fetch_ns = 0;  // round trips and fetching, without the conversion
};

// Runs one statement (extended protocol, text results). It returned rows
// when the server answered it with a row description (PGRES_TUPLES_OK),
// whatever its first word: RETURNING clauses, CALL with output parameters
// and parenthesised queries too. Its columns come from that description, so
// a query without rows still names them; its rows are converted as they
// arrive, one at a time, straight into `held`, so a large result is never
// held twice. Only the last row statement's rows are answered, and a failure
// fails the whole script: an earlier statement's rows are let go as soon as
// this one's description arrives.
util::Result<StatementRun> run_statement(PGconn* conn, const std::string& statement,
                                         std::optional<sql::QueryResult>& held) {
    const std::uint64_t start = sql::steady_now_ns();
    if (PQsendQueryParams(conn, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
        return util::fail(pg_db_error_text(conn, nullptr));
    }
    PQsetSingleRowMode(conn);
    StatementRun run;
    std::optional<CellWriter> cells;
    ResultPtr failure;
    std::uint64_t converting_ns = 0;
    for (;;) {
        ResultPtr result(PQgetResult(conn));
        if (!result) break;
        switch (PQresultStatus(result.get())) {
            case PGRES_SINGLE_TUPLE:
            case PGRES_TUPLES_OK: {
                if (failure) break;
                const std::uint64_t converting = sql::steady_now_ns();
                if (!cells) {
                    cells.emplace(result.get());
                    held.reset();
                    held.emplace();
                    held->is_select = true;
                    run.returned_rows = true;
                    const int fields = PQnfields(result.get());
                    for (int c = 0; c < fields; ++c)
                        held->columns.push_back(util::utf8_lossy(PQfname(result.get(), c)));
                }
                if (PQntuples(result.get()) > 0) cells->write(result.get(), held->rows_json);
                converting_ns += sql::steady_now_ns() - converting;
                break;
            }
            case PGRES_COMMAND_OK:
                if (!failure) run.affected = affected_rows(result.get());
                break;
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH: {
                // No data goes to or comes from the editor: the copy is
                // ended and its own final result tells how it went.
                CopyEnd end = complete_copy(conn, std::move(result));
                if (failure) break;
                if (!end.result) return util::fail(pg_db_error_text(conn, nullptr));
                if (end.refusal != CopyRefusal::none)
                    return util::fail(copy_refusal_in(conn, end.refusal));
                if (PQresultStatus(end.result.get()) == PGRES_FATAL_ERROR) {
                    failure = std::move(end.result);
                } else {
                    run.affected = affected_rows(end.result.get());
                }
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
    if (run.returned_rows) run.affected = 0;
    const std::uint64_t elapsed = sql::steady_now_ns() - start;
    run.fetch_ns = elapsed > converting_ns ? elapsed - converting_ns : 0;
    return run;
}

// Keeps the messages (NOTICE, WARNING, INFO…) the server sends while the
// script's own statements run, each under the statement that drew it. The
// receiver is set for those statements only: the one the connection had is
// put back when this ends, before the program's own statements and before
// the connection goes back to its pool. The pool sets no receiver of its
// own (only a processor, which libpq's own receiver calls, and which takes
// no argument from it).
class NoticeCollector {
public:
    explicit NoticeCollector(PGconn* conn) : receiver_(conn, receive, this) {}

    void set_statement(std::size_t statement) { statement_ = statement; }
    sql::WarningLog take() { return std::move(log_); }

private:
    static void receive(void* arg, const PGresult* result) {
        auto* self = static_cast<NoticeCollector*>(arg);
        if (self->log_.full()) {
            ++self->log_.total;
            return;
        }
        const auto field = [result](int code) {
            const char* text = PQresultErrorField(result, code);
            return util::utf8_lossy(text != nullptr ? text : "");
        };
        self->log_.add(sql::ServerWarning{self->statement_, field(PG_DIAG_SEVERITY),
                                          field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY)});
    }

    std::size_t statement_ = 0;
    sql::WarningLog log_;
    ScopedNoticeReceiver receiver_;
};

// The statements of the script in turn on `conn`. While they run, a stop
// cancels the statement that runs on the server; the guard ends when this
// returns, before the run's end speaks to the session again.
sql::ScriptResult<sql::QueryResult> run_statements(PGconn* conn, const PgScriptRequest& request) {
    CancelPtr cancel(request.stop ? PQgetCancel(conn) : nullptr);
    PGcancel* cancel_handle = cancel.get();
    auto guard = sql::StopSignal::install(request.stop, [cancel_handle] {
        if (!cancel_handle) return;
        std::array<char, 256> error{};
        PQcancel(cancel_handle, error.data(), static_cast<int>(error.size()));
    });

    sql::TextStatements text_statements(request.sql, sql::Dialect::postgres, request.first_line);
    sql::StatementStream& statements = request.statements ? *request.statements : text_statements;
    // A first pass counts the statements before any of them runs.
    TRY_ASSIGN(const std::size_t count, statements.count());
    if (count == 0) return util::fail("Consulta vacía");

    sql::Millis total_ms = 0;
    std::uint64_t affected = 0;
    std::optional<sql::QueryResult> last_rows;
    NoticeCollector notices(conn);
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
        notices.set_statement(index + 1);
        auto ran = run_statement(conn, statement, last_rows);
        if (!ran) return sql::statement_failed(std::move(ran).error(), here);
        total_ms += sql::elapsed_ms(start, start + ran->fetch_ns);
        if (ran->returned_rows) {
            last_rows->execution_ms = total_ms;
        } else {
            affected += ran->affected;
        }
    }

    if (last_rows) {
        last_rows->take_warnings(notices.take());
        return *std::move(last_rows);
    }
    sql::QueryResult summary;
    summary.rows_affected = affected;
    summary.execution_ms = total_ms;
    summary.take_warnings(notices.take());
    return summary;
}

// Whether the open transaction of `conn` has written: the server gives it a
// transaction id only then.
bool transaction_wrote(PGconn* conn) {
    const char* probe = PQserverVersion(conn) >= 130000
                            ? "SELECT pg_current_xact_id_if_assigned() IS NOT NULL"
                            : "SELECT txid_current_if_assigned() IS NOT NULL";
    ResultPtr result(PQexec(conn, probe));
    // A server that cannot tell is taken to have written: the user rather
    // hears once too often that work was undone than never.
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
        return true;
    return std::string_view(PQgetvalue(result.get(), 0, 0)) != "f";
}

// Rolls back the transaction the script left open on `conn` (the pool hands
// out only sessions without one), before anything else speaks to the
// session, and says so in the run's answer: on success only when the
// transaction wrote something.
void end_open_transaction(PGconn* conn, sql::ScriptResult<sql::QueryResult>& ran) {
    if (PQstatus(conn) != CONNECTION_OK) return;
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE && !finish_pending_results(conn)) return;
    const auto status = PQtransactionStatus(conn);
    if (status != PQTRANS_INTRANS && status != PQTRANS_INERROR) return;
    const bool wrote = !ran || status == PQTRANS_INERROR || transaction_wrote(conn);
    ResultPtr rolled(PQexec(conn, "ROLLBACK"));
    if (!rolled || PQresultStatus(rolled.get()) != PGRES_COMMAND_OK) return;
    if (!ran) {
        ran.error().set_transaction_rolled_back();
    } else if (wrote) {
        ran->notice = std::string(sql::kOpenTransactionNotice);
    }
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

    ScopedCLocale english;
    // Setting statements never fail the run.
    { ResultPtr ignored = exec_extended(conn, "SET search_path TO public", {}); }
    if (request.timeout_sec && *request.timeout_sec > 0) {
        const std::string set =
            fmt::format("SET statement_timeout = {}", timeout_millis(*request.timeout_sec));
        ResultPtr ignored(PQexec(conn, set.c_str()));
        slot.timeout_set = true;
    }

    auto ran = run_statements(conn, request);
    end_open_transaction(conn, ran);

    if (request.timeout_sec && PQstatus(conn) == CONNECTION_OK) {
        ResultPtr reset(PQexec(conn, "SET statement_timeout = 0"));
        if (reset && PQresultStatus(reset.get()) == PGRES_COMMAND_OK) slot.timeout_set = false;
    }
    return ran;
}

util::Status pg_ping(const PgConfig& config, std::string_view database) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    return client.simple_query("SELECT 1");
}

}  // namespace postgres
