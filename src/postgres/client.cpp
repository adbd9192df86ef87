// Statements on a pooled connection, and the texts of their failures.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>

#include "postgres/internal.h"

namespace postgres {
namespace {

// Runs SQL statements on a pooled libpq connection and turns each outcome into rows, an
// affected-row count or an error text. Parameterised statements pass through run_extended and
// plain text goes to PQexec, but both refuse a dead connection or a NUL byte before sending. Both
// then hand the result to finished, which ends any copy before it judges success. Results are held
// in ResultPtr, and a copy must be read until PQgetResult gives null, or the connection could not
// take its next command.
constexpr const char* kConnectionClosed = "connection closed";
constexpr const char* kEncodingError = "error encoding message to server";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool params_have_nul(const std::vector<std::string>& params) {
    for (const auto& p : params) {
        if (has_nul(p)) return true;
    }
    return false;
}

// A null result counts as a failure, while an empty statement counts as a success.
bool succeeded(const PGresult* result) {
    if (!result) return false;
    const auto status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

bool is_copy(const PGresult* result) {
    if (!result) return false;
    const auto status = PQresultStatus(result);
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

}  // namespace

std::string client_error_text(PGconn* conn, const PGresult* result) {
    if (result && PQresultErrorField(result, PG_DIAG_SEVERITY) != nullptr) {
        return fmt::format("db error: {}", trimmed_message(PQresultErrorMessage(result)));
    }
    std::string message = trimmed_message(PQerrorMessage(conn));
    // The connection's own message comes first; the result's text fills in only when that one is
    // empty.
    if (message.empty() && result) message = trimmed_message(PQresultErrorMessage(result));
    return fmt::format("error communicating with the server: {}", message);
}

std::string pg_db_error_text(PGconn* conn, const PGresult* result) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (!primary) return client_error_text(conn, result);
    std::string text = fmt::format("ERROR: {}", primary);
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
        text += '\n';
        text += detail;
    }
    if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
        text += "\nSugerencia: ";
        text += hint;
    }
    return text;
}

namespace {

constexpr const char* kCopyInRefused = "COPY FROM STDIN no está disponible aquí";

// Handles one copy state; false when the connection broke.
bool end_copy(PGconn* conn, const PGresult* result) {
    switch (PQresultStatus(result)) {
        case PGRES_COPY_IN:
            // There is no data to send: end the copy with an error, so the
            // server undoes it and reports the failure.
            return PQputCopyEnd(conn, kCopyInRefused) == 1;
        case PGRES_COPY_OUT: {
            char* buffer = nullptr;
            // PQgetCopyData allocates a buffer for each row, which must be freed with PQfreemem.
            // In blocking mode it returns a positive length per row, then -1 at the end of the
            // data or -2 on an error, so only -2 counts as a broken copy.
            int got;
            while ((got = PQgetCopyData(conn, &buffer, 0)) > 0) PQfreemem(buffer);
            return got != -2;
        }
        case PGRES_COPY_BOTH:
            return false;
        default:
            return true;
    }
}

}  // namespace

// PQgetResult gives null once the command is over. A copy has to be ended before the next call,
// because libpq would otherwise keep returning the same copy state and the loop would not end.
bool finish_pending_results(PGconn* conn) {
    for (;;) {
        ResultPtr result(PQgetResult(conn));
        if (!result) return PQstatus(conn) == CONNECTION_OK;
        if (!end_copy(conn, result.get())) return false;
    }
}

const char* copy_refusal_text(CopyRefusal refusal) {
    switch (refusal) {
        case CopyRefusal::cancelled:
            return "COPY TO STDOUT no está disponible aquí; no se aplicó ningún cambio";
        case CopyRefusal::completed:
            return "COPY TO STDOUT se ejecutó en el servidor, pero su salida no se muestra aquí";
        case CopyRefusal::none:
            break;
    }
    return "";
}

namespace {

// Asks the server to stop the connection's statement; it answers once the
// server has passed the request on.
void cancel_statement(PGconn* conn) {
    // Without a cancel handle no request goes out, and the caller simply reads the copy to its
    // end.
    CancelPtr cancel(PQgetCancel(conn));
    if (!cancel) return;
    std::array<char, 256> error{};
    PQcancel(cancel.get(), error.data(), static_cast<int>(error.size()));
}

bool was_cancelled(const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // SQLSTATE 57014 is PostgreSQL's query_canceled; unlike the message text, the code does not
    // change with the server's language.
    return state != nullptr && std::strcmp(state, "57014") == 0;
}

}  // namespace

// Takes over the result and loops until PQgetResult gives null, ending each copy state and keeping
// the last result that is not one. An empty CopyEnd, with a null result, tells the caller that a
// copy could not be ended.
CopyEnd complete_copy(PGconn* conn, ResultPtr result) {
    CopyEnd end;
    bool copied_out = false;
    bool finished = false;
    while (result) {
        if (is_copy(result.get())) {
            // A copy to the client is not wanted here: a statement that
            // changes data inside it (DELETE ... RETURNING) is stopped
            // before it can commit, if it is still running.
            if (PQresultStatus(result.get()) == PGRES_COPY_OUT && !copied_out) {
                // The flag makes the request go out once, even when one text starts several
                // copies.
                copied_out = true;
                cancel_statement(conn);
            }
            if (!end_copy(conn, result.get())) return {};
        } else {
            finished = finished || PQresultStatus(result.get()) == PGRES_COMMAND_OK;
            end.result = std::move(result);
        }
        result.reset(PQgetResult(conn));
    }
    // COPY t TO STDOUT first yields PGRES_COPY_OUT. If the server then reports 57014 the refusal
    // is cancelled; if it reports PGRES_COMMAND_OK, the request came too late and the refusal is
    // completed. With another error the refusal stays none, so the caller words that error from
    // end.result.
    if (copied_out) {
        if (finished) {
            end.refusal = CopyRefusal::completed;
        } else if (was_cancelled(end.result.get())) {
            end.refusal = CopyRefusal::cancelled;
        }
    }
    return end;
}

ResultPtr exec_extended(PGconn* conn, std::string_view sql,
                        const std::vector<std::string>& params) {
    // A string_view need not end in NUL, which libpq's C interface requires.
    const std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    // These pointers borrow from params, which must stay unchanged until PQexecParams returns.
    // Every parameter goes as text, so an empty string is sent as an empty string and not as NULL.
    for (const auto& p : params) values.push_back(p.c_str());
    return ResultPtr(PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
}

std::uint64_t affected_rows(const PGresult* result) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(result));
    std::uint64_t count = 0;
    // PQcmdTuples gives the count as digits: after "DELETE 3" it is "3", parsed to 3. An empty
    // text leaves the count at 0.
    if (text && *text) std::from_chars(text, text + std::strlen(text), count);
    return count;
}

namespace {

// A statement's result once any copy it started has ended, or the client's
// failure text.
util::Result<ResultPtr> finished(PGconn* conn, ResultPtr result) {
    if (is_copy(result.get())) {
        CopyEnd end = complete_copy(conn, std::move(result));
        // As the client words the server's refusal of a copy from it.
        if (end.refusal != CopyRefusal::none)
            return util::fail(fmt::format("db error: ERROR:  {}", copy_refusal_text(end.refusal)));
        result = std::move(end.result);
    }
    // This also catches the null result of a copy that broke, and the server's error after a
    // refused COPY FROM STDIN, for which refusal stays none.
    if (!succeeded(result.get())) return util::fail(client_error_text(conn, result.get()));
    return result;
}

// Runs one statement through the extended protocol and returns its result,
// or the client's failure text.
util::Result<ResultPtr> run_extended(PGconn* conn, std::string_view sql,
                                     const std::vector<std::string>& params) {
    if (PQstatus(conn) != CONNECTION_OK) return util::fail(kConnectionClosed);
    // libpq stops at a NUL byte: the server would run only part of the text.
    if (has_nul(sql) || params_have_nul(params)) return util::fail(kEncodingError);
    // Lives until the return value is built, so both libpq's call and the error text made in
    // finished fall under the C locale.
    ScopedCLocale english;
    return finished(conn, exec_extended(conn, sql, params));
}

}  // namespace

util::Result<PgRows> PgClient::query(std::string_view sql, const std::vector<std::string>& params) {
    TRY_ASSIGN(ResultPtr result, run_extended(slot_->conn.get(), sql, params));
    PgRows rows;
    // A command that returns no rows has zero fields and tuples, so it gives an empty PgRows
    // rather than a failure.
    const int fields = PQnfields(result.get());
    const int tuples = PQntuples(result.get());
    rows.columns.reserve(static_cast<std::size_t>(fields));
    for (int c = 0; c < fields; ++c) {
        rows.columns.emplace_back(PQfname(result.get(), c));
        rows.types.push_back(PQftype(result.get(), c));
    }
    rows.rows.reserve(static_cast<std::size_t>(tuples));
    for (int r = 0; r < tuples; ++r) {
        auto& row = rows.rows.emplace_back();
        row.reserve(static_cast<std::size_t>(fields));
        for (int c = 0; c < fields; ++c) {
            // PQgetvalue returns an empty string for NULL too, so only this test keeps NULL apart
            // from ''.
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(
                    std::string(PQgetvalue(result.get(), r, c),
                                static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
            }
        }
    }
    return rows;
}

util::Result<std::uint64_t> PgClient::execute(std::string_view sql,
                                              const std::vector<std::string>& params) {
    TRY_ASSIGN(ResultPtr result, run_extended(slot_->conn.get(), sql, params));
    return affected_rows(result.get());
}

util::Status PgClient::simple_query(std::string_view sql) {
    PGconn* conn = slot_->conn.get();
    if (PQstatus(conn) != CONNECTION_OK) return util::fail(kConnectionClosed);
    if (has_nul(sql)) return util::fail(kEncodingError);
    ScopedCLocale english;
    // PQexec accepts several statements in one text but returns only the last result, or stops at
    // a copy, which finished then ends. The temporary string lives until the whole expression is
    // done.
    TRY_STATUS(finished(conn, ResultPtr(PQexec(conn, std::string(sql).c_str()))));
    return {};
}

}  // namespace postgres
