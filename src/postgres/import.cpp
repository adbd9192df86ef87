// The PostgreSQL import of a script read piece by piece, with the data of
// COPY ... FROM stdin sent from the script as psql sends it.
#include <algorithm>
#include <array>
#include <climits>

#include "postgres/internal.h"

namespace postgres {
namespace {

bool ran_well(const PGresult* result) {
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

// Sends the data that follows a COPY ... FROM stdin in the script, piece by
// piece as it is read (never held whole), and ends the copy: the
// statement's final result. A failed read or a stop ends the copy with an
// error, so the server undoes it; the read's failure is the statement's.
util::Result<ResultPtr> put_copy_data(PGconn* conn, const PgImportRequest& request) {
    constexpr std::size_t kLargestPut = INT_MAX / 2;
    std::optional<util::Error> read_failure;
    bool sent_all = true;
    for (;;) {
        if (request.stop && request.stop->stopped()) {
            PQputCopyEnd(conn, "canceling statement due to user request");
            break;
        }
        auto data = request.next_data ? request.next_data() : util::Result<std::string_view>();
        if (!data) {
            read_failure = std::move(data).error();
            PQputCopyEnd(conn, "the script could not be read");
            break;
        }
        if (data->empty()) {
            sent_all = PQputCopyEnd(conn, nullptr) == 1;
            break;
        }
        std::string_view rest = *data;
        while (!rest.empty() && sent_all) {
            const std::size_t part = std::min(rest.size(), kLargestPut);
            sent_all = PQputCopyData(conn, rest.data(), static_cast<int>(part)) == 1;
            rest.remove_prefix(part);
        }
        if (!sent_all) break;
    }
    ResultPtr last;
    ResultPtr failure;
    while (ResultPtr result{PQgetResult(conn)}) {
        if (!ran_well(result.get()) && !failure) {
            failure = std::move(result);
        } else {
            last = std::move(result);
        }
    }
    if (read_failure) return std::unexpected(std::move(*read_failure));
    if (failure) return failure;
    if (!sent_all || !last) return util::fail(pg_db_error_text(conn, nullptr));
    return last;
}

// Runs one statement of the script through the simple protocol, as psql
// does, and answers its final result.
util::Result<ResultPtr> run_statement(PGconn* conn, const std::string& statement,
                                      const PgImportRequest& request) {
    ResultPtr result(PQexec(conn, statement.c_str()));
    if (!result) return util::fail(pg_db_error_text(conn, nullptr));
    switch (PQresultStatus(result.get())) {
        case PGRES_COPY_IN:
            return put_copy_data(conn, request);
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH: {
            CopyEnd end = complete_copy(conn, std::move(result));
            if (end.refusal != CopyRefusal::none) return util::fail(copy_refusal_text(end.refusal));
            if (!end.result) return util::fail(pg_db_error_text(conn, nullptr));
            return std::move(end.result);
        }
        default:
            return result;
    }
}

// Counts the messages (NOTICE, WARNING, INFO...) the server sends while the
// script's own statements run. The receiver is set for those statements
// only: the one the connection had is put back when this ends, before the
// program's own ROLLBACK.
class NoticeCount {
public:
    explicit NoticeCount(PGconn* conn) : receiver_(conn, receive, this) {}

    std::uint64_t count() const { return count_; }

private:
    static void receive(void* arg, const PGresult*) { ++static_cast<NoticeCount*>(arg)->count_; }

    std::uint64_t count_ = 0;
    ScopedNoticeReceiver receiver_;
};

// Each statement of the import in turn, counted in `index`.
sql::ScriptResult<PgImportRun> run_all(PGconn* conn, const PgImportRequest& request,
                                       std::uint64_t& index) {
    for (;;) {
        TRY_ASSIGN(std::optional<sql::ScriptStatement> statement, request.next());
        if (!statement) return PgImportRun{index, std::nullopt};
        const sql::FailedStatement here{index + 1, 0, statement->line};
        const auto failed = [&](std::string text) {
            return sql::statement_failed(util::Error(std::move(text)), here);
        };
        if (request.stop && request.stop->stopped())
            return failed("canceling statement due to user request");
        if (PQstatus(conn) != CONNECTION_OK) return failed("connection closed");
        // libpq stops at a NUL byte: the server would run only part of the text.
        if (statement->text.find('\0') != std::string::npos)
            return failed("error encoding message to server");
        auto result = run_statement(conn, statement->text, request);
        if (!result) return sql::statement_failed(std::move(result).error(), here);
        if (!ran_well(result->get())) return failed(pg_db_error_text(conn, result->get()));
        const std::uint64_t affected =
            PQresultStatus(result->get()) == PGRES_TUPLES_OK ? 0 : affected_rows(result->get());
        ++index;
        if (request.ran) request.ran(affected);
    }
}

}  // namespace

sql::ScriptResult<PgImportRun> pg_import_script(const PgConfig& config,
                                                const PgImportRequest& request) {
    const std::string database = request.database.empty() ? "postgres" : request.database;
    TRY_ASSIGN(PgPoolRef pool, pg_pool_get_or_create(config, database));
    TRY_ASSIGN(PgClient client, pg_pool_take(pool));
    PgConnectionSlot& slot = client.slot();
    PGconn* conn = slot.conn.get();
    // A dump sets the session as it needs it (search_path '', its own
    // encoding, role): the connection is closed after the import rather than
    // handed to the next user.
    struct CloseAfter {
        PgConnectionSlot& slot;
        ~CloseAfter() { slot.conn.reset(); }
    } close_after{slot};

    CancelPtr cancel(request.stop ? PQgetCancel(conn) : nullptr);
    PGcancel* cancel_handle = cancel.get();
    auto guard = sql::StopSignal::install(request.stop, [cancel_handle] {
        if (!cancel_handle) return;
        std::array<char, 256> error{};
        PQcancel(cancel_handle, error.data(), static_cast<int>(error.size()));
    });

    ScopedCLocale english;
    // A dump of minutes is no slow query.
    { ResultPtr ignored(PQexec(conn, "SET statement_timeout = 0")); }

    std::uint64_t index = 0;
    sql::ScriptResult<PgImportRun> done = [&] {
        NoticeCount notices(conn);
        auto ran = run_all(conn, request, index);
        if (ran) ran->warnings = notices.count();
        return ran;
    }();
    // A transaction the script left open would end in silence with the
    // connection: it is rolled back and said so, as at the end of any script.
    const auto status = PQtransactionStatus(conn);
    if (PQstatus(conn) == CONNECTION_OK &&
        (status == PQTRANS_INTRANS || status == PQTRANS_INERROR)) {
        ResultPtr rolled(PQexec(conn, "ROLLBACK"));
        if (rolled && PQresultStatus(rolled.get()) == PGRES_COMMAND_OK) {
            if (done) {
                done->notice = std::string(sql::kOpenTransactionNotice);
            } else {
                done.error().set_transaction_rolled_back();
            }
        }
    }
    return done;
}

}  // namespace postgres
