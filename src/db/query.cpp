// The engine-independent road of a script, a database list and a ping: look
// the id up in the registry and hand the copy of its entry to its engine's
// table. Opening and testing a connection choose the table by the engine
// the settings name.
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "db/db.h"
#include "db/query_engine.h"
#include "db/registry.h"
#include "platform/file.h"

namespace db {
namespace {

const QueryEngine& queries_of(Engine engine) {
    switch (engine) {
        case Engine::Postgres:
            return kPostgresQueries;
        case Engine::Sqlite:
            return kSqliteQueries;
        case Engine::MySql:
            break;
    }
    return kMysqlQueries;
}

// A script's answer: its result, or its error in the user's words of the
// engine, said of the statement that failed when the script held more than
// one, and of the open transaction the run rolled back; the rollback is
// kept as the error's flag too, for callers that must not read it off the
// text (a server's own message could end in the same words). A run that was
// stopped stopped no statement of its own.
sql::ScriptResult<sql::QueryResult> answer(const QueryEngine& engine, const QueryRequest& request,
                                           sql::ScriptResult<sql::QueryResult> ran) {
    if (ran) return std::move(*ran);
    std::string text = engine.user_message(ran.error().message());
    const bool stopped = request.stop && request.stop->stopped();
    const bool rolled_back = ran.error().transaction_rolled_back();
    if (const auto& failed = ran.error().failed(); failed && !stopped) {
        text = sql::statement_failure_text(*failed, text, rolled_back);
    } else if (rolled_back) {
        text = sql::with_transaction_undone(text);
    }
    sql::ScriptError error(util::Error(std::move(text)));
    if (rolled_back) error.set_transaction_rolled_back();
    return std::unexpected(std::move(error));
}

}  // namespace

sql::ScriptResult<sql::QueryResult> run_query(const QueryRequest& request) {
    TRY_ASSIGN(RegistryEntry entry, get_connection(request.connection_id));
    // Every engine's interface stops reading at a NUL byte (SQLite would run
    // the text before it, the servers would have run the statements before
    // the one holding it): such a script runs not at all.
    if (request.sql.find('\0') != std::string::npos) return util::fail(std::string(kNulInScript));
    const QueryEngine& engine = queries_of(entry.engine);
    return answer(engine, request, engine.run_query(entry, request));
}

sql::ScriptResult<ImportCount> import_script(const ImportRequest& request) {
    TRY_ASSIGN(RegistryEntry entry, get_connection(request.connection_id));
    const QueryEngine& engine = queries_of(entry.engine);
    auto ran = engine.import_script(entry, request);
    if (ran) return ran;
    sql::ScriptError error(util::Error(engine.user_message(ran.error().message())));
    if (const auto& failed = ran.error().failed())
        error = sql::ScriptError(util::Error(engine.user_message(ran.error().message())), *failed);
    if (ran.error().transaction_rolled_back()) error.set_transaction_rolled_back();
    return std::unexpected(std::move(error));
}

std::unique_ptr<sql::StatementStream> file_statements(const std::filesystem::path& path,
                                                      Engine engine) {
    const sql::Dialect dialect = engine == Engine::Postgres ? sql::Dialect::postgres
                                 : engine == Engine::Sqlite ? sql::Dialect::sqlite
                                                            : sql::Dialect::mysql;
    auto open = [path]() -> util::Result<sql::ReadBlock> {
        auto opened = platform::open_regular_file(path);
        if (!opened) {
            if (const auto* os = std::get_if<platform::OsError>(&opened.error()))
                return util::fail(os->text());
            return util::fail("No es un archivo normal: " + path.string());
        }
        auto file = std::make_shared<platform::File>(std::move(*opened));
        return sql::ReadBlock([file](std::span<char> buffer) -> util::Result<std::size_t> {
            auto got = file->read_into(std::span<std::uint8_t>(
                reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
            if (!got) return util::fail(got.error().text());
            return *got;
        });
    };
    return std::make_unique<sql::BlockStatements>(std::move(open), dialect);
}

util::Result<std::vector<std::string>> list_database_names(std::string_view id) {
    TRY_ASSIGN(RegistryEntry entry, get_connection(id));
    return queries_of(entry.engine).list_databases(entry);
}

util::Status ping_connection(std::string_view id) {
    TRY_ASSIGN(RegistryEntry entry, get_connection(id));
    return queries_of(entry.engine).ping(entry);
}

util::Status open_connection(std::string_view id, const ConnectionSettings& settings) {
    const QueryEngine& engine = queries_of(settings.engine);
    auto opened = engine.open(settings);
    if (!opened) return util::fail(engine.user_message(opened.error().message()));
    register_connection(id, RegistryEntry{settings.engine, settings, std::move(*opened)});
    return {};
}

util::Status test_connection(const ConnectionSettings& settings) {
    // Every test uses the one temporary registry id: two tests at once would
    // replace and remove each other's entry, so they take turns.
    static std::mutex one_test_at_a_time;
    std::lock_guard turn(one_test_at_a_time);
    return queries_of(settings.engine).test(settings);
}

}  // namespace db
