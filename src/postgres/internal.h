#pragma once
// What the files of the PostgreSQL module share: libpq handles owned by RAII
// types, the connection slot behind a PgClient, and the error texts.

#include <libpq-fe.h>
#include <locale.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/postgres.h"

namespace postgres {

struct ConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

struct CancelDeleter {
    void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
};
using CancelPtr = std::unique_ptr<PGcancel, CancelDeleter>;

// A connection on loan from a pool. The destructor hands it back (cleaned)
// or closes it.
struct PgConnectionSlot {
    PgPoolRef pool;
    ConnPtr conn;
    // Set while a statement time-out of ours is in force on the session.
    bool timeout_set = false;

    PgConnectionSlot(PgPoolRef owner, ConnPtr connection);
    PgConnectionSlot(const PgConnectionSlot&) = delete;
    PgConnectionSlot& operator=(const PgConnectionSlot&) = delete;
    ~PgConnectionSlot();
};

enum : Oid {
    kBoolOid = 16,
    kByteaOid = 17,
    kInt8Oid = 20,
    kInt2Oid = 21,
    kInt4Oid = 23,
    kJsonOid = 114,
    kFloat4Oid = 700,
    kFloat8Oid = 701,
    kJsonbOid = 3802,
};

// SipHash with c compression and d finalisation rounds and the key k0, k1.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view data);

// OpenSSL's reason why the certificate of the server at host and port does
// not verify against the roots in ca_file ("certificate has expired",
// "unable to get local issuer certificate"...), from a handshake of its own;
// nothing when it verifies or the server cannot be asked.
std::optional<std::string> pg_certificate_problem(const std::string& host, const std::string& port,
                                                  const std::string& ca_file);

// libpq's message without its final line feeds.
std::string trimmed_message(const char* message);

// The client's text of a failed statement outside the query core:
// "db error: {server report}", "error communicating with the server: {}" or
// "connection closed".
std::string client_error_text(PGconn* conn, const PGresult* result);

// The query core's form: "ERROR: {message}" + "\n{detail}" +
// "\nSugerencia: {hint}" when the server reported the failure; the client's
// text otherwise.
std::string pg_db_error_text(PGconn* conn, const PGresult* result);

// Reads away what a statement left behind (copy data, further results) so
// the connection can take the next command. False when the connection broke.
bool finish_pending_results(PGconn* conn);

// How a copy to the client, which nothing here takes, ended: it is stopped
// (PQcancel) as soon as the server starts it, and its data read away.
enum class CopyRefusal {
    none,       // no copy to the client, or the statement failed of itself
    cancelled,  // the stop won: the statement undid its work
    completed,  // the server had already finished the statement
};

// The refusal's text ("COPY TO STDOUT no está disponible aquí; no se aplicó
// ningún cambio" or "COPY TO STDOUT se ejecutó en el servidor, pero su
// salida no se muestra aquí"); worded as a failed statement, either way.
const char* copy_refusal_text(CopyRefusal refusal);

// How the copy that a statement started ended.
struct CopyEnd {
    ResultPtr result;  // the statement's final result; null when the connection broke
    CopyRefusal refusal = CopyRefusal::none;
};

// Ends the copy that a statement started and reads the statement's results
// to its last: a copy from the client is ended without data and with the
// refusal as its error (the server undoes it); a copy to the client is
// cancelled at once and read to its end.
CopyEnd complete_copy(PGconn* conn, ResultPtr result);

// Runs one statement through the extended protocol.
ResultPtr exec_extended(PGconn* conn, std::string_view sql, const std::vector<std::string>& params);

// The affected-row count of a command result (0 when the server gives none).
std::uint64_t affected_rows(const PGresult* result);

// Writes the rows of results that share one row description (the rows of a
// statement in single-row mode) as text cells.
class CellWriter {
public:
    explicit CellWriter(const PGresult* description);
    void write(const PGresult* result, sql::RowsJson& rows) const;

private:
    std::vector<Oid> types_;
    std::vector<bool> rewritten_;  // types whose server text is not the cell
};

// Makes the calling thread use the "C" locale while it lives, so libpq's
// texts are English whatever thread calls.
class ScopedCLocale {
public:
    ScopedCLocale();
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

// Hands the messages (NOTICE, WARNING, INFO...) the server sends on `conn`
// to `receiver` while it lives; the receiver the connection had is put back
// when it ends.
class ScopedNoticeReceiver {
public:
    ScopedNoticeReceiver(PGconn* conn, PQnoticeReceiver receiver, void* arg)
        : conn_(conn), previous_(PQsetNoticeReceiver(conn, receiver, arg)) {}
    ~ScopedNoticeReceiver() { PQsetNoticeReceiver(conn_, previous_, nullptr); }
    ScopedNoticeReceiver(const ScopedNoticeReceiver&) = delete;
    ScopedNoticeReceiver& operator=(const ScopedNoticeReceiver&) = delete;

private:
    PGconn* conn_;
    PQnoticeReceiver previous_;
};

}  // namespace postgres
