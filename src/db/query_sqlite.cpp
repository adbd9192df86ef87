// SQLite's answers of the query core.
#include <limits>

#include "db/query_engine.h"
#include "sqlite/sqlite.h"

namespace db {
namespace {

sql::ScriptResult<sql::QueryResult> run_query(const RegistryEntry& entry,
                                              const QueryRequest& request) {
    // The database and the time-out play no part here; a time-out stops the
    // run through the stop signal.
    sql::TextStatements text(request.sql, sql::Dialect::sqlite, request.first_line);
    sql::StatementStream& statements = request.statements ? *request.statements : text;
    return sqlite::sqlite_run_statements(entry.sqlite(), statements, request.stop);
}

// The import's statements as the runner reads a script: one at a time, so
// that a transaction of the script (BEGIN ... COMMIT of a .dump) spans its
// statements as it does in a script. Their number is not known before the
// file is read, and only bounds the runner's loop.
class ImportStatements final : public sql::StatementStream {
public:
    explicit ImportStatements(const ImportRequest& request) : request_(request) {}
    util::Result<std::optional<sql::ScriptStatement>> next() override {
        // Asked for the next one, the runner has run the one before.
        if (taken_ > 0 && request_.ran) request_.ran(0);
        TRY_ASSIGN(std::optional<sql::ScriptStatement> statement, request_.next());
        if (!statement) return std::nullopt;
        if (statement->text.find('\0') != std::string::npos)
            return util::fail(std::string(kNulInScript));
        ++taken_;
        return statement;
    }
    util::Result<std::size_t> count() override { return std::numeric_limits<std::size_t>::max(); }
    std::unique_ptr<sql::StatementStream> again() const override { return nullptr; }
    std::uint64_t taken() const { return taken_; }

private:
    const ImportRequest& request_;
    std::uint64_t taken_ = 0;
};

sql::ScriptResult<ImportCount> import_script(const RegistryEntry& entry,
                                             const ImportRequest& request) {
    ImportStatements statements(request);
    auto ran = sqlite::sqlite_run_statements(entry.sqlite(), statements, request.stop);
    if (!ran) {
        if (ran.error().message() == "Consulta vacía") return ImportCount{};
        return std::unexpected(std::move(ran).error());
    }
    ImportCount count;
    count.statements = statements.taken();
    count.affected = ran->is_select ? 0 : ran->rows_affected;
    count.notice = std::move(ran->notice);
    return count;
}

util::Result<std::vector<std::string>> list_databases(const RegistryEntry&) {
    // The one database of a handle, also after ATTACH.
    return std::vector<std::string>{"main"};
}

util::Status ping(const RegistryEntry& entry) { return sqlite::sqlite_ping(entry.sqlite()); }

util::Result<ActiveConnection> open(const ConnectionSettings& settings) {
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    return ActiveConnection(std::move(handle));
}

util::Status test(const ConnectionSettings& settings) {
    // An open failure is answered as it is; the ping's through the user text.
    TRY_ASSIGN(sqlite::SqliteHandle handle, sqlite::sqlite_open(settings.host));
    register_sqlite_connection(kTestConnectionId, std::move(handle));
    util::Status pinged = ping_connection(kTestConnectionId);
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(sqlite::sqlite_error_message(pinged.error().message()));
    return {};
}

std::string user_message(const std::string& raw) { return sqlite::sqlite_error_message(raw); }

}  // namespace

const QueryEngine kSqliteQueries{run_query, list_databases, import_script, ping,
                                 open,      test,           user_message};

}  // namespace db
