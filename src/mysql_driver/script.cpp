// The jobs of the query tools that run on one client connection of their
// own: a whole script (mysql_execute_script) and the database list.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "mysql_driver/client_api.h"
#include "sql/running_statements.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "util/text.h"

namespace mysql_driver {
namespace {

// How long the side connection that stops a statement may take: the user's
// answer waits for it. When the program ends, everything it runs is stopped
// within the end's limit, and the stop keeps within that.
constexpr unsigned kKillTimeLimitSec = 5;
constexpr unsigned kKillAtEndTimeLimitSec = static_cast<unsigned>(
    std::chrono::duration_cast<std::chrono::seconds>(sql::RunningStatements::kEndLimit).count());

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
        // While the process is ending, the kill keeps within the end's own
        // limit.
        const unsigned limit_sec =
            sql::RunningStatements::stopping_all() ? kKillAtEndTimeLimitSec : kKillTimeLimitSec;
        auto second = mysql_connect_with_time_limit(killer, limit_sec);
        if (!second) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_sec);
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

// The character set number that marks bytes, not text.
constexpr unsigned kBinaryCharset = 63;

// How a cell of a column is written: bytes (a binary string, blob or
// geometry) as 0x and their hex, a BIT(n) as b'…' with its n digits, both
// as SQL reads them back; text as it came. Numbers, dates and JSON also
// carry the binary set, and are text.
enum class CellForm { text, hex, bits };

CellForm cell_form(const MYSQL_FIELD& field) {
    switch (field.type) {
        case MYSQL_TYPE_BIT:
            return CellForm::bits;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_GEOMETRY:
            return field.charsetnr == kBinaryCharset ? CellForm::hex : CellForm::text;
        default:
            return CellForm::text;
    }
}

void write_cell(sql::RowsJson& rows, CellForm form, std::string_view bytes, unsigned long bits) {
    if (form == CellForm::text || bytes.empty()) {
        rows.cell(bytes);
        return;
    }
    std::string out;
    if (form == CellForm::hex) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out.reserve(2 + 2 * bytes.size());
        out = "0x";
        for (unsigned char c : bytes) {
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0xF]);
        }
    } else {
        // The value's bytes are big-endian; its n digits are the lowest n
        // bits of them (the field's length is n).
        const std::size_t total = bytes.size() * 8;
        const std::size_t digits = bits > 0 && bits < total ? bits : total;
        out.reserve(digits + 3);
        out = "b'";
        for (std::size_t bit = total - digits; bit < total; ++bit) {
            const auto byte = static_cast<unsigned char>(bytes[bit / 8]);
            out.push_back(((byte >> (7 - bit % 8)) & 1) != 0 ? '1' : '0');
        }
        out.push_back('\'');
    }
    rows.cell(out);
}

// Writes the rows of a result set read as it arrives straight into `rows`:
// no stored copy of the set is held beside the answer. Each row gets exactly
// `count` cells, written as their `fields` describe them.
util::Status write_rows(MysqlConnection& connection, const ResultSet& arriving, unsigned count,
                        const MYSQL_FIELD* fields, sql::RowsJson& rows) {
    const MysqlClientApi& api = connection.api();
    while (MYSQL_ROW row = api.fetch_row(arriving.get())) {
        const unsigned long* lengths = api.fetch_lengths(arriving.get());
        rows.begin_row();
        for (unsigned i = 0; i < count; ++i) {
            if (row[i] == nullptr) {
                rows.null_cell();
            } else {
                write_cell(rows, cell_form(fields[i]),
                           std::string_view(row[i], lengths != nullptr ? lengths[i] : 0),
                           fields[i].length);
            }
        }
        rows.end_row();
    }
    // The rows also end where reading them failed: the server went away, the
    // statement was stopped or hit its time limit, or it failed after its
    // first rows.
    if (connection.error_number() != 0) return util::fail(mysql_last_error(connection));
    return {};
}

// What one statement gave.
struct StatementRun {
    bool returned_rows = false;  // its rows replaced the held ones
    std::uint64_t affected = 0;  // of a statement that returned none
};

// Runs one statement and reads every result it gives as the server sends
// it. It returned rows when the server sent a result set, whatever its first
// word (CALL, RETURNING, EXECUTE IMMEDIATE, a compound statement, a query in
// parentheses); of several sets (a CALL) the last is its answer. A set's
// columns come from its own description, so a query without rows still
// names them. Only the last row statement's rows are answered, and a failure
// fails the whole script: the held rows are let go before a new set is read.
// A statement without a set answers its affected-row count, read before each
// mysql_next_result call, which resets it to ~0 in MariaDB Connector/C; for
// a CALL it is the count of the procedure's last statement. Every result is
// read to its end, or freed on failure (which reads the rest away), so the
// connection can take its next call.
util::Result<StatementRun> run_statement(MysqlConnection& connection, std::string_view statement,
                                         std::optional<sql::QueryResult>& held) {
    TRY_STATUS(mysql_exec(connection, statement));
    const MysqlClientApi& api = connection.api();
    constexpr std::uint64_t kNoCount = ~std::uint64_t{0};
    StatementRun run;
    for (;;) {
        {
            ResultSet arriving(api, api.use_result(connection.handle()));
            if (!arriving) {
                if (connection.error_number() != 0) return util::fail(mysql_last_error(connection));
                if (const std::uint64_t reported = connection.affected_rows();
                    reported != kNoCount) {
                    run.affected = reported;
                }
            } else {
                const unsigned count = api.num_fields(arriving.get());
                const MYSQL_FIELD* fields = api.fetch_fields(arriving.get());
                if (count > 0 && fields != nullptr) {
                    held.reset();
                    held.emplace();
                    held->is_select = true;
                    run.returned_rows = true;
                    held->columns.reserve(count);
                    for (unsigned i = 0; i < count; ++i) {
                        held->columns.push_back(
                            util::utf8_lossy(fields[i].name != nullptr ? fields[i].name : ""));
                    }
                    TRY_STATUS(write_rows(connection, arriving, count, fields, held->rows_json));
                }
            }
        }
        const int next = api.next_result(connection.handle());
        if (next == 0) continue;
        if (next > 0) return util::fail(mysql_last_error(connection));
        break;
    }
    if (run.returned_rows) run.affected = 0;
    return run;
}

// After a statement of the user's script that drew warnings (counted after
// its last result), SHOW WARNINGS lists them, before any other statement
// clears them: at most the server's max_error_count of them. Once the run
// has kept its share, they are only counted. Any failure of the listing
// leaves the count.
void read_warnings(MysqlConnection& connection, std::size_t statement, sql::WarningLog& log) {
    const MysqlClientApi& api = connection.api();
    if (api.warning_count == nullptr) return;
    const unsigned count = api.warning_count(connection.handle());
    if (count == 0) return;
    std::size_t listed = 0;
    if (!log.full()) {
        if (auto rows = mysql_query_rows(connection, "SHOW WARNINGS")) {
            for (const MysqlRow& row : *rows) {
                if (listed == count) break;
                log.add(sql::ServerWarning{statement,
                                           mysql_row_opt_string(row, 0).value_or(std::string()),
                                           mysql_row_opt_string(row, 1).value_or(std::string()),
                                           mysql_row_opt_string(row, 2).value_or(std::string())});
                ++listed;
            }
        }
    }
    log.total += count - listed;
}

// The server's error number of a statement stopped by KILL QUERY.
constexpr unsigned kQueryInterrupted = 1317;

// Sends one statement of the program's own and reads its results away. A
// stop that reached the session just after the script's last statement had
// ended stops the first statement after it: that one is sent once more.
util::Status run_own(MysqlConnection& connection, std::string_view statement) {
    auto once = [&]() -> util::Status {
        TRY_STATUS(mysql_exec(connection, statement));
        return mysql_drain_results(connection);
    };
    util::Status ran = once();
    if (!ran && connection.error_number() == kQueryInterrupted) ran = once();
    return ran;
}

// Whether the session holds a transaction, as far as it can tell. MariaDB
// Connector/C keeps the server's status flags of each answer; a failure's
// answer carries none, so after one a statement that does nothing brings
// them up to date. Other libraries ask the server.
std::optional<bool> in_transaction(MysqlConnection& connection, bool after_failure) {
    const MysqlClientApi& api = connection.api();
    if (api.get_infov != nullptr) {
        if (after_failure && !run_own(connection, "DO 0")) return std::nullopt;
        unsigned int status = 0;
        if (api.get_infov(connection.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
            return std::nullopt;
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }
    if (auto rows = mysql_query_rows(connection, "SELECT @@in_transaction");
        rows && !rows->empty()) {
        return mysql_row_int(rows->front(), 0) != 0;
    }
    // MySQL has no such variable; InnoDB lists the transactions it runs.
    if (auto rows = mysql_query_rows(connection,
                                     "SELECT COUNT(*) FROM information_schema.innodb_trx "
                                     "WHERE trx_mysql_thread_id = CONNECTION_ID()");
        rows && !rows->empty()) {
        return mysql_row_int(rows->front(), 0) != 0;
    }
    return std::nullopt;
}

// Rolls back the transaction the script left open (a BEGIN without COMMIT,
// autocommit turned off), before the session closes, and says so in the
// run's answer: closing would roll it back in silence. An XA transaction is
// left to the server, which ends it as it ends such transactions when a
// session closes.
void end_open_transaction(MysqlConnection& connection, sql::ScriptResult<sql::QueryResult>& ran) {
    const std::optional<bool> open = in_transaction(connection, !ran);
    if (!open || !*open) return;
    // An XA transaction refuses ROLLBACK (XAER_RMFAIL); it and a lost
    // session alike end here.
    if (!run_own(connection, "ROLLBACK")) return;
    if (!ran) {
        ran.error().set_transaction_rolled_back();
    } else {
        ran->notice = std::string(sql::kOpenTransactionNotice);
    }
}

// The statements of the script on `connection`, while `stop` may stop
// them: USE of the database, then each statement in turn.
sql::ScriptResult<sql::QueryResult> run_statements(MysqlConnection& connection,
                                                   const MysqlTarget& target,
                                                   std::optional<std::uint64_t> timeout_sec,
                                                   sql::StatementStream& statements,
                                                   std::optional<std::string_view> database,
                                                   const std::shared_ptr<sql::StopSignal>& stop) {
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
    sql::WarningLog warnings;
    for (std::size_t index = 0; index < count; ++index) {
        TRY_ASSIGN(const std::optional<sql::ScriptStatement> read, statements.next());
        if (!read) break;
        const std::string& statement = read->text;
        if (statement.empty()) continue;
        if (stop && stop->stopped()) return util::fail(timeout_message(timeout_sec));
        const sql::FailedStatement here{index + 1, count, read->line};
        // The server's own limit is set around queries only, as before any
        // statement is known to return rows.
        const bool limited = sql::mysql_statement_returns_rows(statement);
        Busy step(*busy);
        const std::uint64_t start = sql::steady_now_ns();
        if (limited && limit_applies) run_setting(connection, limit_statement);
        auto ran = run_statement(connection, statement, held);
        if (!ran) return sql::statement_failed(std::move(ran).error(), here);
        total_ms += sql::elapsed_ms(start, sql::steady_now_ns());
        read_warnings(connection, index + 1, warnings);
        if (ran->returned_rows) {
            held->execution_ms = total_ms;
        } else {
            affected += ran->affected;
        }
        if (limited && timeout_sec) run_setting(connection, reset_statement);
    }

    if (held) {
        held->take_warnings(std::move(warnings));
        return std::move(*held);
    }
    sql::QueryResult result;
    result.rows_affected = affected;
    result.execution_ms = total_ms;
    result.is_select = false;
    result.take_warnings(std::move(warnings));
    return result;
}

}  // namespace

sql::ScriptResult<sql::QueryResult> mysql_execute_statements(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec,
    sql::StatementStream& statements, std::optional<std::string_view> database,
    const std::shared_ptr<sql::StopSignal>& stop) {
    if (stop && stop->stopped()) return util::fail(timeout_message(timeout_sec));
    TRY_ASSIGN(MysqlConnection connection, mysql_connect(target));
    auto ran = run_statements(connection, target, timeout_sec, statements, database, stop);
    // The stop is no longer installed: nothing stops what follows.
    end_open_transaction(connection, ran);
    return ran;
}

sql::ScriptResult<sql::QueryResult> mysql_execute_script(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec, std::string_view script,
    std::optional<std::string_view> database, const std::shared_ptr<sql::StopSignal>& stop) {
    sql::TextStatements statements(script, sql::Dialect::mysql);
    return mysql_execute_statements(target, timeout_sec, statements, database, stop);
}

sql::ScriptResult<MysqlImportRun> mysql_import_statements(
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
    std::uint64_t warnings = 0;
    const auto run_all = [&]() -> sql::ScriptResult<std::uint64_t> {
        for (;;) {
            TRY_ASSIGN(std::optional<sql::ScriptStatement> statement, next());
            if (!statement) return index;
            const sql::FailedStatement here{index + 1, 0, statement->line};
            if (stop && stop->stopped())
                return sql::statement_failed(util::Error("Query execution was interrupted"), here);
            std::uint64_t affected = 0;
            {
                Busy step(*busy);
                // Rows a statement of the script returns are let go at once.
                std::optional<sql::QueryResult> rows;
                auto one = run_statement(connection, statement->text, rows);
                if (!one) return sql::statement_failed(std::move(one).error(), here);
                affected = one->affected;
            }
            // Counted after the statement's last result, before the next
            // statement clears them.
            if (connection.api().warning_count != nullptr)
                warnings += connection.api().warning_count(connection.handle());
            ++index;
            if (ran) ran(affected);
        }
    };
    const sql::ScriptResult<std::uint64_t> done = run_all();
    // A transaction the script left open is rolled back and said so, as at
    // the end of any script.
    sql::ScriptResult<sql::QueryResult> ended =
        done ? sql::ScriptResult<sql::QueryResult>(sql::QueryResult{})
             : sql::ScriptResult<sql::QueryResult>(std::unexpected(done.error()));
    end_open_transaction(connection, ended);
    if (!ended) return std::unexpected(std::move(ended).error());
    return MysqlImportRun{*done, std::move(ended->notice), warnings};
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
