// The jobs of the query tools that run on one client connection of their
// own: a whole script (mysql_execute_script) and the database list.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "mysql_driver/client_api.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "util/text.h"

namespace mysql_driver {
namespace {

// How long the side connection that stops a statement may take: the user's
// answer waits for it.
constexpr unsigned kKillTimeLimitSec = 5;

std::string timeout_message(std::optional<std::uint64_t> timeout_sec) {
    return fmt::format(
        "La consulta superó el tiempo límite ({}s). Revisa el plan de ejecución o aumenta el "
        "timeout en Ajustes.",
        timeout_sec.value_or(0));
}

std::string use_statement(std::string_view database) {
    std::string out = "USE `";
    for (char c : database) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    out.push_back('`');
    return out;
}

std::uint64_t saturating_ms(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// What the script runner needs to know of its session for the time-out.
struct SessionFacts {
    std::string connection_id;  // digits only, or empty when unknown
    bool mariadb = false;       // MariaDB has max_statement_time, not MAX_EXECUTION_TIME
};

SessionFacts read_session_facts(MysqlConnection& connection) {
    SessionFacts facts;
    auto rows = mysql_query_rows(connection, "SELECT CONNECTION_ID(), VERSION()");
    if (!rows || rows->empty()) return facts;
    const MysqlRow& row = rows->front();
    if (auto id = mysql_row_opt_string(row, 0);
        id && !id->empty() && id->find_first_not_of("0123456789") == std::string::npos) {
        facts.connection_id = *id;
    }
    if (auto version = mysql_row_opt_string(row, 1))
        facts.mariadb = version->find("MariaDB") != std::string::npos;
    return facts;
}

// The stop of a job's statements: KILL QUERY from a second connection. A
// KILL QUERY that reaches the server before the statement it was meant for
// has started is lost, so the stop repeats it for as long as the job still
// waits on a statement (the job starts no new one once stopped). Nothing
// when the session's id is unknown.
std::function<void()> kill_action_for(const MysqlTarget& target, const SessionFacts& facts,
                                      const std::shared_ptr<std::atomic<bool>>& busy) {
    if (facts.connection_id.empty()) return {};
    MysqlTarget killer = target;
    killer.options.database.reset();  // the kill must not depend on the default database
    return [killer = std::move(killer), busy, statement = "KILL QUERY " + facts.connection_id] {
        auto second = mysql_connect_with_time_limit(killer, kKillTimeLimitSec);
        if (!second) return;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kKillTimeLimitSec);
        for (;;) {
            if (!mysql_exec(*second, statement)) return;  // the session is gone
            (void)mysql_drain_results(*second);
            if (!busy->load() || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!busy->load()) return;
        }
    };
}

// Marks the job as waiting on the server for the scope of one step.
struct Busy {
    explicit Busy(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    ~Busy() { flag_.store(false); }
    std::atomic<bool>& flag_;
};

// A setting statement whose failure changes nothing: the server simply runs
// without that setting.
void run_setting(MysqlConnection& connection, const std::string& statement) {
    if (mysql_exec(connection, statement)) (void)mysql_drain_results(connection);
}

// Discards the results of a plain statement and answers its affected-row
// count. The count is read before each mysql_next_result call, which resets
// it to ~0 in MariaDB Connector/C: read after the drain it would always be
// 2^64-1. For a CALL it is the count of the procedure's last statement.
util::Result<std::uint64_t> drain_counting(MysqlConnection& connection) {
    const MysqlClientApi& api = connection.api();
    constexpr std::uint64_t kNoCount = ~std::uint64_t{0};
    std::uint64_t count = 0;
    for (;;) {
        ResultSet result(api, api.store_result(connection.handle()));
        if (!result && connection.error_number() != 0)
            return util::fail(mysql_last_error(connection));
        if (const std::uint64_t reported = connection.affected_rows(); reported != kNoCount)
            count = reported;
        const int next = api.next_result(connection.handle());
        if (next == 0) continue;
        if (next > 0) return util::fail(mysql_last_error(connection));
        return count;
    }
}

// Reads the next result set of the statement as the server sends it and
// writes its rows straight into `rows`: no stored copy of the set is held
// beside the answer. The first set with a row gives the columns; each row
// gets exactly that many cells. False when there is no further set. The set
// is read to its end, or freed on failure (which reads the rest away), before
// this returns, so the connection can take its next call.
util::Result<bool> write_result_set(MysqlConnection& connection, sql::RowsJson& rows,
                                    std::vector<std::string>& columns) {
    const MysqlClientApi& api = connection.api();
    ResultSet arriving(api, api.use_result(connection.handle()));
    if (!arriving) {
        if (connection.error_number() != 0) return util::fail(mysql_last_error(connection));
        return false;
    }
    const unsigned count = api.num_fields(arriving.get());
    const MYSQL_FIELD* fields = api.fetch_fields(arriving.get());
    if (count == 0 || fields == nullptr) return true;
    while (MYSQL_ROW row = api.fetch_row(arriving.get())) {
        if (columns.empty()) {
            columns.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                columns.push_back(
                    util::utf8_lossy(fields[i].name != nullptr ? fields[i].name : ""));
            }
        }
        const unsigned long* lengths = api.fetch_lengths(arriving.get());
        rows.begin_row();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i >= count || row[i] == nullptr) {
                rows.null_cell();
            } else {
                rows.cell(std::string_view(row[i], lengths != nullptr ? lengths[i] : 0));
            }
        }
        rows.end_row();
    }
    // The rows also end where reading them failed: the server went away, the
    // statement was stopped or hit its time limit, or it failed after its
    // first rows.
    if (connection.error_number() != 0) return util::fail(mysql_last_error(connection));
    return true;
}

// Runs one row statement and writes the rows of every result set it gives
// into `result`.
util::Status run_row_statement(MysqlConnection& connection, std::string_view statement,
                               sql::QueryResult& result) {
    TRY_STATUS(mysql_exec(connection, statement));
    std::vector<std::string> columns;
    for (;;) {
        TRY_ASSIGN(const bool had_set, write_result_set(connection, result.rows_json, columns));
        if (!had_set) break;
        const int next = connection.api().next_result(connection.handle());
        if (next == 0) continue;
        if (next > 0) return util::fail(mysql_last_error(connection));
        break;
    }
    result.columns = std::move(columns);
    return {};
}

}  // namespace

sql::ScriptResult<sql::QueryResult> mysql_execute_statements(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec,
    sql::StatementStream& statements, std::optional<std::string_view> database,
    const std::shared_ptr<sql::StopSignal>& stop) {
    if (stop && stop->stopped()) return util::fail(timeout_message(timeout_sec));
    TRY_ASSIGN(MysqlConnection connection, mysql_connect(target));

    SessionFacts facts;
    if (stop || timeout_sec) facts = read_session_facts(connection);

    // While this job holds its connection, a time-out stops the statement
    // that runs on it from a second connection, so nothing the user was told
    // had timed out goes on to commit. The guard is destroyed before the
    // connection closes.
    auto busy = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> kill_action;
    if (stop) kill_action = kill_action_for(target, facts, busy);
    const std::shared_ptr<sql::StopSignal> stoppable = kill_action ? stop : nullptr;
    auto stop_guard = sql::StopSignal::install(stoppable, std::move(kill_action));

    if (database && !database->empty()) {
        if (stop && stop->stopped()) return util::fail(timeout_message(timeout_sec));
        Busy step(*busy);
        TRY_STATUS(mysql_exec(connection, use_statement(*database)));
        TRY_STATUS(mysql_drain_results(connection));
    }

    // A first pass counts the statements (and finds a script the client
    // would refuse) before any of them runs.
    TRY_ASSIGN(const std::size_t count, statements.count());
    if (count == 0) return util::fail("Consulta vacía");

    const bool limit_applies = timeout_sec && *timeout_sec > 0;
    std::string limit_statement;
    std::string reset_statement;
    if (facts.mariadb) {
        if (limit_applies)
            limit_statement = fmt::format("SET SESSION max_statement_time={}", *timeout_sec);
        reset_statement = "SET SESSION max_statement_time=0";
    } else {
        if (limit_applies)
            limit_statement =
                fmt::format("SET SESSION MAX_EXECUTION_TIME={}", saturating_ms(*timeout_sec));
        reset_statement = "SET SESSION MAX_EXECUTION_TIME=0";
    }

    sql::Millis total_ms = 0;
    std::uint64_t affected = 0;
    std::optional<sql::QueryResult> held;
    for (std::size_t index = 0; index < count; ++index) {
        TRY_ASSIGN(const std::optional<sql::ScriptStatement> read, statements.next());
        if (!read) break;
        const std::string& statement = read->text;
        if (statement.empty()) continue;
        if (stop && stop->stopped()) return util::fail(timeout_message(timeout_sec));
        const sql::FailedStatement here{index + 1, count, read->line};
        const bool returns_rows = sql::mysql_statement_returns_rows(statement);
        Busy step(*busy);
        const std::uint64_t start = sql::steady_now_ns();
        if (returns_rows) {
            if (limit_applies) run_setting(connection, limit_statement);
            // Only the last row statement's rows are answered, and a failure
            // fails the whole script: an earlier statement's rows are let go
            // before these are read.
            held.reset();
            sql::QueryResult result;
            if (auto ran = run_row_statement(connection, statement, result); !ran)
                return sql::statement_failed(std::move(ran).error(), here);
            total_ms += sql::elapsed_ms(start, sql::steady_now_ns());
            result.rows_affected = 0;
            result.execution_ms = total_ms;
            result.is_select = true;
            held = std::move(result);
            if (timeout_sec) run_setting(connection, reset_statement);
        } else {
            if (auto sent = mysql_exec(connection, statement); !sent)
                return sql::statement_failed(std::move(sent).error(), here);
            auto count = drain_counting(connection);
            if (!count) return sql::statement_failed(std::move(count).error(), here);
            affected += *count;
            total_ms += sql::elapsed_ms(start, sql::steady_now_ns());
        }
    }

    if (held) return std::move(*held);
    sql::QueryResult result;
    result.rows_affected = affected;
    result.execution_ms = total_ms;
    result.is_select = false;
    return result;
}

sql::ScriptResult<sql::QueryResult> mysql_execute_script(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec, std::string_view script,
    std::optional<std::string_view> database, const std::shared_ptr<sql::StopSignal>& stop) {
    sql::TextStatements statements(script, sql::Dialect::mysql);
    return mysql_execute_statements(target, timeout_sec, statements, database, stop);
}

sql::ScriptResult<std::uint64_t> mysql_import_statements(
    const MysqlTarget& target, std::string_view database, const NextStatement& next,
    const std::function<void(std::uint64_t)>& ran, const std::shared_ptr<sql::StopSignal>& stop) {
    TRY_ASSIGN(MysqlConnection connection, mysql_connect(target));
    const SessionFacts facts = read_session_facts(connection);
    auto busy = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> kill_action;
    if (stop) kill_action = kill_action_for(target, facts, busy);
    const std::shared_ptr<sql::StopSignal> stoppable = kill_action ? stop : nullptr;
    auto stop_guard = sql::StopSignal::install(stoppable, std::move(kill_action));

    // A dump of minutes is no slow query: no limit of the session's applies.
    run_setting(connection, facts.mariadb ? "SET SESSION max_statement_time=0"
                                          : "SET SESSION MAX_EXECUTION_TIME=0");
    if (!database.empty()) {
        TRY_STATUS(mysql_exec(connection, use_statement(database)));
        TRY_STATUS(mysql_drain_results(connection));
    }
    std::uint64_t index = 0;
    for (;;) {
        TRY_ASSIGN(std::optional<sql::ScriptStatement> statement, next());
        if (!statement) return index;
        const sql::FailedStatement here{index + 1, 0, statement->line};
        if (stop && stop->stopped())
            return sql::statement_failed(util::Error("Query execution was interrupted"), here);
        std::uint64_t affected = 0;
        {
            Busy step(*busy);
            if (auto sent = mysql_exec(connection, statement->text); !sent)
                return sql::statement_failed(std::move(sent).error(), here);
            auto count = drain_counting(connection);
            if (!count) return sql::statement_failed(std::move(count).error(), here);
            // The count of a row statement is of the rows it read.
            if (!sql::mysql_statement_returns_rows(statement->text)) affected = *count;
        }
        ++index;
        if (ran) ran(affected);
    }
}

util::Result<std::vector<std::string>> mysql_list_databases(const MysqlTarget& target) {
    TRY_ASSIGN(MysqlConnection connection, mysql_connect(target));
    TRY_ASSIGN(std::vector<MysqlRow> rows, mysql_query_rows(connection, "SHOW DATABASES"));
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const MysqlRow& row : rows)
        names.push_back(mysql_row_opt_string(row, 0).value_or(std::string()));
    return names;
}

}  // namespace mysql_driver
