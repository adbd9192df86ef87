// Opening files, running scripts, ping and the user's error texts.
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "platform/file.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "sqlite/connection.h"
#include "util/text.h"

namespace sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// How many virtual-machine steps pass between two looks at the stop flag.
constexpr int kProgressSteps = 1000;

int progress_callback(void* context) {
    const auto* conn = static_cast<const SqliteConnection*>(context);
    return conn->stop_requested.load(std::memory_order_relaxed) ? 1 : 0;
}

std::string parameters_message(int needed) {
    return fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", needed);
}

// While a script holds the connection, a time-out may stop it: the action
// interrupts the running statement, and the flag stops one that was just
// about to start (sqlite3_interrupt alone is forgotten when no statement is
// running).
class StopScope {
public:
    StopScope(SqliteConnection& conn, const std::shared_ptr<sql::StopSignal>& signal)
        : conn_(conn) {
        conn_.stop_requested.store(false);
        guard_.emplace(signal, [&conn] {
            conn.stop_requested.store(true);
            sqlite3_interrupt(conn.db);
        });
    }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;
    ~StopScope() {
        // Once the guard is gone no stop action can run any more; only then
        // is the flag cleared for the next user of the connection.
        guard_.reset();
        conn_.stop_requested.store(false);
    }

    bool stopped() const { return conn_.stop_requested.load(); }

private:
    // The guard can be neither copied nor moved: build it in place.
    struct Installed {
        Installed(const std::shared_ptr<sql::StopSignal>& signal, std::function<void()> action)
            : guard(sql::StopSignal::install(signal, std::move(action))) {}
        sql::StopSignal::Guard guard;
    };

    SqliteConnection& conn_;
    std::optional<Installed> guard_;
};

void append_cell(sql::RowsJson& rows, sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_NULL:
            rows.null_cell();
            return;
        case SQLITE_INTEGER: {
            char buf[24];
            const auto [end, ec] =
                std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, index));
            rows.cell(std::string_view(buf, static_cast<std::size_t>(end - buf)));
            return;
        }
        case SQLITE_FLOAT:
            rows.cell(util::format_double(sqlite3_column_double(stmt, index)));
            return;
        case SQLITE_BLOB:
            rows.cell(fmt::format("<blob {} bytes>", sqlite3_column_bytes(stmt, index)));
            return;
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            const int size = sqlite3_column_bytes(stmt, index);
            rows.cell(text ? std::string_view(text, static_cast<std::size_t>(size))
                           : std::string_view());
            return;
        }
    }
}

}  // namespace

std::string last_error(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message ? message : "unknown error";
}

util::Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return util::fail(last_error(db));
    return stmt;
}

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void disable_uri_file_names() { sqlite3_config(SQLITE_CONFIG_URI, 0); }

util::Result<SqliteHandle> sqlite_open(const std::string& path) {
    // A path with a NUL in it names nothing that the system could open.
    if (path.find('\0') != std::string::npos || !platform::entry_exists(path)) {
        return util::fail("Archivo no encontrado: " + path);
    }
    sqlite3* raw = nullptr;
    // Every use of the connection holds its own mutex (SqliteConnection), so
    // SQLite's lock around each call would only be taken again: without it a
    // large result reads its cells faster. sqlite3_interrupt, the one call
    // made from another thread, needs no lock.
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        std::string message = raw ? last_error(raw) : sqlite3_errstr(rc);
        sqlite3_close(raw);
        if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + path;
        return util::fail(std::move(message));
    }
    auto conn = std::make_shared<SqliteConnection>(raw);
    if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return util::fail(last_error(raw));
    if (sqlite3_exec(raw, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return util::fail(last_error(raw));
    }
    sqlite3_progress_handler(raw, kProgressSteps, progress_callback, conn.get());
    return SqliteHandle{path, std::move(conn)};
}

namespace {

constexpr std::string_view kMoreThanOneStatement =
    "El texto contiene más de una sentencia SQL; no se ejecutó ninguna parte.";

// Whether `rest` holds nothing SQLite would run: blanks, comments and empty
// statements. An unclosed block comment runs to the end, as SQLite reads it.
bool holds_nothing_to_run(std::string_view rest) {
    std::size_t at = 0;
    while (at < rest.size()) {
        const char c = rest[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
            ++at;
        } else if (rest.substr(at, 2) == "--") {
            const std::size_t end = rest.find('\n', at);
            if (end == std::string_view::npos) return true;
            at = end + 1;
        } else if (rest.substr(at, 2) == "/*") {
            const std::size_t end = rest.find("*/", at + 2);
            if (end == std::string_view::npos) return true;
            at = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Prepares one statement of a script. SQLite compiles only the first
// statement of a text: a text that holds another after it is refused
// before anything of it runs, rather than running its first part and
// dropping the rest.
util::Result<Statement> prepare_whole(sqlite3* db, std::string_view text) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), 0, &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return util::fail(last_error(db));
    const char* const end = text.data() + text.size();
    if (tail != nullptr && tail >= text.data() && tail < end &&
        !holds_nothing_to_run(std::string_view(tail, static_cast<std::size_t>(end - tail)))) {
        return util::fail(std::string(kMoreThanOneStatement));
    }
    return stmt;
}

// Runs one statement; its rows, when it returns rows, become the held
// result, and the rows any other statement changed are added to `affected`.
// A statement returns rows when its prepared form has columns: so do
// RETURNING clauses and row statements that begin with a comment, while
// PRAGMA settings, BEGIN and SAVEPOINT have none.
util::Status run_statement(sqlite3* db, std::string_view text, sql::Millis& running_ms,
                           std::uint64_t& affected, std::optional<sql::QueryResult>& row_result) {
    const std::uint64_t start = sql::steady_now_ns();
    TRY_ASSIGN(Statement prepared, prepare_whole(db, text));
    if (!prepared) return {};  // nothing but comments
    sqlite3_stmt* stmt = prepared.get();
    const int count = sqlite3_column_count(stmt);
    const int parameters = sqlite3_bind_parameter_count(stmt);

    if (count > 0) {
        std::vector<std::string> columns;
        columns.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            columns.push_back(util::utf8_lossy(name ? name : ""));
        }
        if (parameters != 0) return util::fail(parameters_message(parameters));
        // Only the last row statement's rows are answered, and a failure
        // fails the whole script: the earlier result goes before the new
        // one is read.
        row_result.reset();
        sql::QueryResult result;
        sql::RowsJson& rows = result.rows_json;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return util::fail(last_error(db));
            rows.begin_row();
            for (int i = 0; i < count; ++i) append_cell(rows, stmt, i);
            rows.end_row();
        }
        running_ms += sql::elapsed_ms(start, sql::steady_now_ns());
        result.columns = std::move(columns);
        result.rows_affected = 0;
        result.execution_ms = running_ms;
        result.is_select = true;
        row_result.emplace(std::move(result));
    } else {
        if (parameters != 0) return util::fail(parameters_message(parameters));
        const sqlite3_int64 total_before = sqlite3_total_changes64(db);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            if (sqlite3_reset(stmt) != SQLITE_OK) return util::fail(last_error(db));
            // sqlite3_changes64 keeps the count of the last INSERT, UPDATE
            // or DELETE through statements of other kinds; only a
            // statement that changed rows itself reports its own count
            // (rows changed by triggers are not the statement's).
            if (sqlite3_total_changes64(db) != total_before) {
                affected += static_cast<std::uint64_t>(sqlite3_changes64(db));
            }
        } else if (rc == SQLITE_ROW) {
            return util::fail("Execute returned results - did you mean to call query?");
        } else {
            return util::fail(last_error(db));
        }
        running_ms += sql::elapsed_ms(start, sql::steady_now_ns());
    }
    return {};
}

// Rolls back the transaction a run left open, so that it neither holds the
// file's lock for every later command nor vanishes unsaid when the
// connection closes, and says so in the run's answer: on success only when
// the transaction wrote something.
void end_open_transaction(sqlite3* db, sql::ScriptResult<sql::QueryResult>& ran) {
    if (sqlite3_get_autocommit(db) != 0) return;
    const bool wrote = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE;
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (!ran) {
        ran.error().set_transaction_rolled_back();
    } else if (wrote) {
        ran->notice = std::string(sql::kOpenTransactionNotice);
    }
}

// The statements of a script in turn, while `stop` may interrupt them.
sql::ScriptResult<sql::QueryResult> run_statements(SqliteConnection& conn,
                                                   sql::StatementStream& statements,
                                                   std::size_t count,
                                                   const std::shared_ptr<sql::StopSignal>& stop) {
    StopScope stop_scope(conn, stop);
    sqlite3* db = conn.db;
    sql::Millis running_ms = 0;
    std::uint64_t affected = 0;
    std::optional<sql::QueryResult> row_result;

    for (std::size_t index = 0; index < count; ++index) {
        TRY_ASSIGN(const std::optional<sql::ScriptStatement> read, statements.next());
        if (!read) break;
        const std::string_view text = util::trim_unicode(read->text);
        if (text.empty()) continue;
        if (stop_scope.stopped()) return util::fail(sqlite3_errstr(SQLITE_INTERRUPT));
        if (auto ran = run_statement(db, text, running_ms, affected, row_result); !ran) {
            return sql::statement_failed(std::move(ran).error(),
                                         sql::FailedStatement{index + 1, count, read->line});
        }
    }

    if (row_result) return std::move(*row_result);
    sql::QueryResult result;
    result.rows_affected = affected;
    result.execution_ms = running_ms;
    result.is_select = false;
    return result;
}

}  // namespace

sql::ScriptResult<sql::QueryResult> sqlite_run_query(const SqliteHandle& handle,
                                                     std::string_view script,
                                                     const std::shared_ptr<sql::StopSignal>& stop) {
    sql::TextStatements statements(script, sql::Dialect::sqlite);
    return sqlite_run_statements(handle, statements, stop);
}

sql::ScriptResult<sql::QueryResult> sqlite_run_statements(
    const SqliteHandle& handle, sql::StatementStream& statements,
    const std::shared_ptr<sql::StopSignal>& stop) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    // A first pass counts the statements before any of them runs.
    TRY_ASSIGN(const std::size_t count, statements.count());
    if (count == 0) return util::fail("Consulta vacía");

    // A transaction already open is not the script's to end.
    const bool open_before = sqlite3_get_autocommit(conn.db) == 0;
    auto ran = run_statements(conn, statements, count, stop);
    // The stop can no longer interrupt anything here: the rollback below
    // runs to its end.
    if (!open_before) end_open_transaction(conn.db, ran);
    return ran;
}

util::Status sqlite_ping(const SqliteHandle& handle) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    TRY_ASSIGN(Statement stmt, prepare(conn.db, "SELECT 1"));
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return util::fail(last_error(conn.db));
    return {};
}

std::string sqlite_error_message(std::string_view text) {
    const std::string lower = util::to_lower_unicode(text);
    if (lower.find("database is locked") != std::string::npos) {
        return "Base de datos bloqueada. Cierra otras apps que usen este archivo .db o espera unos "
               "segundos.";
    }
    if (lower.find("unable to open database") != std::string::npos ||
        lower.find("no such file") != std::string::npos) {
        return fmt::format("No se puede abrir el archivo SQLite.\nDetalle: {}", text);
    }
    if (lower.find("readonly") != std::string::npos)
        return "La base de datos está en solo lectura.";
    return std::string(text);
}

}  // namespace sqlite
