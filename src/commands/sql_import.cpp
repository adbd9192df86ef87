// The import of an SQL file into a database: the check that asks before the
// run, the run itself (the file read in blocks, each statement run as soon
// as it is read) with its progress, and its stop.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "commands/files.h"
#include "db/db.h"
#include "platform/events.h"
#include "platform/file.h"
#include "sql/database_switch.h"
#include "sql/mysql_tokens.h"
#include "sql/query_result.h"
#include "sql/running_statements.h"
#include "sql/running_work.h"
#include "sql/script_file.h"
#include "sql/split.h"
#include "sql/stop_signal.h"
#include "util/text.h"

namespace commands {
namespace {

constexpr std::string_view kProgressEvent = "tessarond://sql-import-progress";
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

sql::Dialect dialect_of(db::Engine engine) {
    switch (engine) {
        case db::Engine::Postgres:
            return sql::Dialect::postgres;
        case db::Engine::Sqlite:
            return sql::Dialect::sqlite;
        case db::Engine::MySql:
            break;
    }
    return sql::Dialect::mysql;
}

struct OpenedScript {
    platform::File file;
    platform::FileStatus status;
};

util::Result<OpenedScript> open_script(std::string_view raw_path) {
    TRY_ASSIGN(const std::string path, checked_sql_path(raw_path));
    auto opened = platform::open_regular_file(path);
    if (!opened) {
        if (const auto* os = std::get_if<platform::OsError>(&opened.error()))
            return util::fail("No se pudo leer el archivo: " + os->text_with_code());
        return util::fail("No se pudo leer el archivo: no es un archivo normal.");
    }
    auto status = opened->status();
    if (!status)
        return util::fail("No se pudo leer el archivo: " + status.error().text_with_code());
    return OpenedScript{std::move(*opened), *status};
}

sql::ScriptFileReader reader_of(const platform::File& file, db::Engine engine) {
    return sql::ScriptFileReader(
        [&file](std::span<char> into) -> util::Result<std::size_t> {
            auto read = file.read_into(
                std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(into.data()), into.size()));
            if (!read)
                return util::fail("No se pudo leer el archivo: " + read.error().text_with_code());
            return *read;
        },
        dialect_of(engine), engine == db::Engine::Postgres);
}

// The file's time of change in microseconds: exact enough to tell a change,
// and a number the front end holds exactly (nanoseconds since 1970 are past
// 2^53).
std::uint64_t modified_us(const platform::FileStatus& status) {
    return status.modified_ns < 0 ? 0 : static_cast<std::uint64_t>(status.modified_ns) / 1000;
}

// A statement that "Importar en «…»" leaves out: it switches to, creates or
// drops another database than the chosen one.
bool leaves_database(std::string_view statement, std::string_view chosen) {
    const auto change = sql::mysql_database_statement(statement);
    return change && change->database != chosen;
}

// ---------------------------------------------------------------- check

// A trigger, routine or event: its kind ("TRIGGER", "PROCEDURE", "FUNCTION",
// "EVENT") and its name in lower case (the server compares them so).
using StoredObject = std::pair<std::string, std::string>;

// The object a statement creates in the chosen database when it is a
// CREATE [OR REPLACE] [DEFINER = ...] [AGGREGATE] TRIGGER | PROCEDURE |
// FUNCTION | EVENT [IF NOT EXISTS] [db.]name (as a dump writes it, inside
// executable comments too); a name qualified by another database is not
// the chosen one's.
std::optional<StoredObject> created_object(std::string_view statement, std::string_view chosen,
                                           const sql::MysqlServer& server) {
    sql::MysqlTokenReader tokens(statement, server);
    if (!tokens.take_word("create")) return std::nullopt;
    // DEFINER = user@host and the other words before the kind.
    std::string kind;
    for (int words = 0; words < 16 && kind.empty(); ++words) {
        const sql::MysqlToken token = tokens.next();
        if (token.kind == sql::MysqlToken::Kind::end) return std::nullopt;
        if (token.kind != sql::MysqlToken::Kind::word) continue;
        const std::string word = util::to_lower_ascii(token.value);
        if (word == "trigger" || word == "procedure" || word == "function" || word == "event") {
            kind = util::to_upper_ascii(word);
        } else if (word == "table" || word == "view" || word == "database" || word == "schema" ||
                   word == "index" || word == "user" || word == "role" || word == "server") {
            return std::nullopt;
        }
    }
    if (kind.empty()) return std::nullopt;
    if (tokens.take_word("if")) {
        if (!tokens.take_word("not") || !tokens.take_word("exists")) return std::nullopt;
    }
    const sql::MysqlToken first = tokens.next();
    if (first.kind != sql::MysqlToken::Kind::word &&
        first.kind != sql::MysqlToken::Kind::quoted_name)
        return std::nullopt;
    sql::MysqlTokenReader ahead = tokens;
    if (const sql::MysqlToken dot = ahead.next();
        dot.kind == sql::MysqlToken::Kind::other && dot.value == ".") {
        const sql::MysqlToken second = ahead.next();
        if (first.value != chosen) return std::nullopt;
        return StoredObject{kind, util::to_lower_ascii(second.value)};
    }
    return StoredObject{kind, util::to_lower_ascii(first.value)};
}

// Databases that every server has and a script names without leaving the
// chosen one.
bool system_database(std::string_view name) {
    const std::string lower = util::to_lower_ascii(name);
    return lower == "information_schema" || lower == "mysql" || lower == "performance_schema" ||
           lower == "sys";
}

// The databases a statement names in qualified names (db.x), split into
// those it writes or defines things in and those it only reads from.
struct NamedDatabases {
    std::vector<std::string> writes;
    std::vector<std::string> reads;
};

bool is_name(const sql::MysqlToken& token) {
    return token.kind == sql::MysqlToken::Kind::word ||
           token.kind == sql::MysqlToken::Kind::quoted_name;
}

bool is_other(const sql::MysqlToken& token, std::string_view value) {
    return token.kind == sql::MysqlToken::Kind::other && token.value == value;
}

// Reads the statement's tokens: for each name followed by "." and another
// name (or "*"), the database part, and whether it stands where the
// statement writes: the object a CREATE, ALTER, DROP, RENAME or TRUNCATE
// names, the table an INSERT, REPLACE, UPDATE, DELETE or LOAD DATA writes
// to, the database of a GRANT's ON, and the database of ALTER DATABASE.
void scan_statement(std::span<const sql::MysqlToken> tokens, NamedDatabases& named) {
    if (tokens.empty() || tokens[0].kind != sql::MysqlToken::Kind::word) return;
    const std::string verb = util::to_lower_ascii(tokens[0].value);
    const auto word_at = [&](std::size_t i) {
        return i < tokens.size() && tokens[i].kind == sql::MysqlToken::Kind::word
                   ? util::to_lower_ascii(tokens[i].value)
                   : std::string();
    };
    // ALTER DATABASE | SCHEMA x writes there.
    if (verb == "alter" && (word_at(1) == "database" || word_at(1) == "schema") &&
        tokens.size() > 2 && is_name(tokens[2]) && word_at(2) != "default" &&
        word_at(2) != "character" && word_at(2) != "collate" && word_at(2) != "charset") {
        named.writes.push_back(tokens[2].value);
    }
    const bool writing_verb = verb == "create" || verb == "alter" || verb == "drop" ||
                              verb == "rename" || verb == "truncate" || verb == "insert" ||
                              verb == "replace" || verb == "update" || verb == "delete" ||
                              verb == "load" || verb == "grant";
    // The name written is the one right after the keyword that introduces
    // it (IF [NOT] EXISTS and the like between); DROP, RENAME and TRUNCATE
    // write every table they name.
    bool expect_target = verb == "update" || verb == "truncate";
    bool every_name = verb == "drop" || verb == "rename" || verb == "truncate";
    bool target_taken = false;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string word = word_at(i);
        if (writing_verb && !target_taken && !expect_target &&
            (word == "table" || word == "view" || word == "procedure" || word == "function" ||
             word == "trigger" || word == "event" || word == "sequence" || word == "into" ||
             (verb == "delete" && word == "from") || (verb == "grant" && word == "on"))) {
            expect_target = true;
            continue;
        }
        if (expect_target && (word == "if" || word == "not" || word == "exists" ||
                              word == "ignore" || word == "low_priority" || word == "table" ||
                              word == "function" || word == "procedure")) {
            continue;
        }
        if (every_name && (word == "select" || word == "as" || word == "like")) every_name = false;
        const bool qualified = is_name(tokens[i]) && i + 2 < tokens.size() &&
                               is_other(tokens[i + 1], ".") &&
                               (is_name(tokens[i + 2]) || is_other(tokens[i + 2], "*"));
        const bool target = writing_verb && (expect_target || every_name);
        if (expect_target && (is_name(tokens[i]) || is_other(tokens[i], "*"))) {
            expect_target = false;
            target_taken = true;
        }
        if (!qualified) continue;
        // A name read is a table's where a table stands (after FROM or
        // JOIN), or the first of three parts (db.table.column): elsewhere
        // two parts are a table's column.
        const std::string before = word_at(i - 1);
        const bool three_parts =
            i + 4 < tokens.size() && is_other(tokens[i + 3], ".") && is_name(tokens[i + 4]);
        if (target) {
            named.writes.push_back(tokens[i].value);
        } else if (before == "from" || before == "join" || three_parts) {
            named.reads.push_back(tokens[i].value);
        }
        i += 2;
    }
}

std::vector<sql::MysqlToken> tokens_of(std::string_view statement, const sql::MysqlServer& server) {
    std::vector<sql::MysqlToken> tokens;
    sql::MysqlTokenReader reader(statement, server);
    for (;;) {
        sql::MysqlToken token = reader.next();
        if (token.kind == sql::MysqlToken::Kind::end) return tokens;
        tokens.push_back(std::move(token));
    }
}

// What cannot be checked is said to write elsewhere: SQL built at run time
// from a variable or an expression.
constexpr std::string_view kUnchecked = "(SQL dinámico que no se puede comprobar)";

NamedDatabases named_databases(std::string_view statement, const sql::MysqlServer& server,
                               int depth = 0);

// The statements inside a compound statement (BEGIN ... END, a routine's,
// trigger's or event's body) and in dynamic SQL: a database statement
// (USE, CREATE/DROP/ALTER DATABASE) there writes elsewhere whatever it
// names, as does a write through a qualified name.
void scan_inner(std::span<const sql::MysqlToken> tokens, NamedDatabases& named,
                const sql::MysqlServer& server, int depth) {
    const auto lower = [](const sql::MysqlToken& t) {
        return t.kind == sql::MysqlToken::Kind::word ? util::to_lower_ascii(t.value)
                                                     : std::string();
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        const bool cut = i == tokens.size() || is_other(tokens[i], ";") ||
                         (tokens[i].kind == sql::MysqlToken::Kind::word &&
                          (lower(tokens[i]) == "begin" || lower(tokens[i]) == "then" ||
                           lower(tokens[i]) == "else" || lower(tokens[i]) == "do" ||
                           lower(tokens[i]) == "loop" || lower(tokens[i]) == "repeat" ||
                           lower(tokens[i]) == "atomic"));
        if (!cut) continue;
        const std::span<const sql::MysqlToken> inner = tokens.subspan(start, i - start);
        start = i + 1;
        if (inner.empty()) continue;
        const std::string verb = lower(inner[0]);
        const std::string second = inner.size() > 1 ? lower(inner[1]) : std::string();
        const auto name_after = [&](std::size_t at) {
            while (at < inner.size() && (lower(inner[at]) == "if" || lower(inner[at]) == "not" ||
                                         lower(inner[at]) == "exists"))
                ++at;
            return at < inner.size() && is_name(inner[at]) ? inner[at].value
                                                           : std::string(kUnchecked);
        };
        if (verb == "use") {
            named.writes.push_back(name_after(1));
        } else if ((verb == "create" || verb == "drop" || verb == "alter") &&
                   (second == "database" || second == "schema")) {
            named.writes.push_back(name_after(2));
        } else if (verb == "prepare" || (verb == "execute" && second == "immediate")) {
            // PREPARE s FROM 'text' | EXECUTE IMMEDIATE 'text': the text is
            // read as the statement it is; anything else is built at run time.
            std::size_t at = verb == "prepare" ? 2 : 2;
            if (verb == "prepare" && at < inner.size() && lower(inner[at]) == "from") ++at;
            if (at + 1 == inner.size() && inner[at].kind == sql::MysqlToken::Kind::text &&
                depth < 4) {
                const NamedDatabases dynamic = named_databases(inner[at].value, server, depth + 1);
                for (const std::string& d : dynamic.writes) named.writes.push_back(d);
                for (const std::string& d : dynamic.reads) named.reads.push_back(d);
                for (const sql::MysqlToken& t : tokens_of(inner[at].value, server)) {
                    const std::string w = lower(t);
                    if (w == "database" || w == "schema" || w == "use") {
                        if (auto change = sql::mysql_database_statement(inner[at].value, server)) {
                            named.writes.push_back(change->database);
                        } else {
                            named.writes.push_back(std::string(kUnchecked));
                        }
                        break;
                    }
                }
            } else {
                named.writes.push_back(std::string(kUnchecked));
            }
        } else {
            NamedDatabases one;
            scan_statement(inner, one);
            for (const std::string& d : one.writes) named.writes.push_back(d);
        }
    }
}

NamedDatabases named_databases(std::string_view statement, const sql::MysqlServer& server,
                               int depth) {
    NamedDatabases named;
    const std::vector<sql::MysqlToken> tokens = tokens_of(statement, server);
    scan_statement(tokens, named);
    // A compound statement, a stored program's body and dynamic SQL hold
    // statements of their own; a database statement of the script itself
    // is none of them (it is left out whole, or run as written).
    const auto word = [&](std::size_t i) {
        return tokens[i].kind == sql::MysqlToken::Kind::word ? util::to_lower_ascii(tokens[i].value)
                                                             : std::string();
    };
    const std::span<const sql::MysqlToken> all(tokens);
    if (depth > 0 || (!tokens.empty() && (word(0) == "prepare" || word(0) == "execute"))) {
        scan_inner(all, named, server, depth);
        return named;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string w = word(i);
        if (is_other(tokens[i], ";") || w == "begin" || w == "do" || w == "then" || w == "else" ||
            w == "loop" || w == "repeat") {
            scan_inner(all.subspan(i + 1), named, server, depth + 1);
            break;
        }
    }
    return named;
}

// The server of an open MySQL/MariaDB connection, as its VERSION() says.
util::Result<sql::MysqlServer> server_of(const std::string& connection_id) {
    db::QueryRequest request;
    request.connection_id = connection_id;
    request.sql = "SELECT VERSION()";
    TRY_ASSIGN(sql::QueryResult result, db::run_query(request));
    TRY_ASSIGN(const util::Json answer,
               util::parse_json(sql::query_result_json(std::move(result))));
    const util::Json& rows = answer.at("rows");
    if (rows.empty() || !rows[0].is_array() || rows[0].empty() || !rows[0][0].is_string())
        return util::fail("El servidor no dijo su versión.");
    return sql::mysql_server_of(rows[0][0].get<std::string>());
}

// The chosen database's triggers, routines and events on the server.
util::Result<std::vector<StoredObject>> stored_objects(const std::string& connection_id,
                                                       const std::string& database) {
    // The name reaches the server as hexadecimal digits: no text of it is
    // read as SQL.
    std::string hex;
    for (unsigned char c : database) hex += fmt::format("{:02X}", c);
    const std::string name = database.empty() ? "''" : "CONVERT(0x" + hex + " USING utf8mb4)";
    db::QueryRequest request;
    request.connection_id = connection_id;
    request.sql =
        "SELECT 'TRIGGER', TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
        "TRIGGER_SCHEMA = " +
        name +
        " UNION ALL SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
        "WHERE ROUTINE_SCHEMA = " +
        name +
        " UNION ALL SELECT 'EVENT', EVENT_NAME FROM information_schema.EVENTS WHERE "
        "EVENT_SCHEMA = " +
        name;
    TRY_ASSIGN(sql::QueryResult result, db::run_query(request));
    TRY_ASSIGN(const util::Json answer,
               util::parse_json(sql::query_result_json(std::move(result))));
    std::vector<StoredObject> objects;
    for (const util::Json& row : answer.at("rows")) {
        if (!row.is_array() || row.size() < 2 || !row[0].is_string() || !row[1].is_string())
            continue;
        objects.emplace_back(row[0].get<std::string>(),
                             util::to_lower_ascii(row[1].get<std::string>()));
    }
    return objects;
}

struct CheckSqlImportArgs {
    std::string connection_id;
    std::string database;
    std::string path;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &CheckSqlImportArgs::connection_id),
                          arg("database", &CheckSqlImportArgs::database),
                          arg("path", &CheckSqlImportArgs::path)};
    }
};

// The file's size and time of change, which the import checks again, and
// what the script does to other databases than the chosen one (MySQL/MariaDB;
// the other engines run a script in the database they are given).
util::Result<std::string> check_sql_import(const CheckSqlImportArgs& args) {
    TRY_ASSIGN(const db::Engine engine, db::connection_engine(args.connection_id));
    TRY_ASSIGN(OpenedScript opened, open_script(args.path));
    util::Json answer = util::Json::object();
    answer["size"] = opened.status.size;
    answer["modified"] = modified_us(opened.status);
    util::Json found = util::Json::array();
    util::Json drops_chosen = nullptr;
    if (engine == db::Engine::MySql) {
        // Version comments are read as this server reads them.
        TRY_ASSIGN(const sql::MysqlServer server, server_of(args.connection_id));
        // Each database once, in the order the script first names it.
        std::vector<sql::OtherDatabase> others;
        std::vector<StoredObject> created;
        util::Json writes = util::Json::array();
        util::Json reads = util::Json::array();
        std::uint64_t index = 0;
        const auto listed = [](const util::Json& list, const std::string& database) {
            for (const util::Json& entry : list) {
                if (entry.at("database") == database) return true;
            }
            return false;
        };
        sql::ScriptFileReader reader = reader_of(opened.file, engine);
        for (;;) {
            TRY_ASSIGN(std::optional<sql::ScriptItem> item, reader.next());
            if (!item) break;
            ++index;
            const NamedDatabases named = named_databases(item->statement.text, server);
            for (const std::string& database : named.writes) {
                if (database == args.database || system_database(database) ||
                    listed(writes, database))
                    continue;
                util::Json entry = util::Json::object();
                entry["database"] = database;
                entry["statement"] = index;
                entry["line"] = item->statement.line;
                writes.push_back(std::move(entry));
            }
            for (const std::string& database : named.reads) {
                if (database == args.database || system_database(database) ||
                    listed(reads, database))
                    continue;
                util::Json entry = util::Json::object();
                entry["database"] = database;
                reads.push_back(std::move(entry));
            }
            if (auto object = created_object(item->statement.text, args.database, server))
                created.push_back(std::move(*object));
            const auto change = sql::mysql_database_statement(item->statement.text, server);
            if (!change) continue;
            if (change->database == args.database) {
                if (change->change == sql::DatabaseChange::drop && drops_chosen.is_null()) {
                    drops_chosen = util::Json::object();
                    drops_chosen["line"] = item->statement.line;
                }
                continue;
            }
            auto it = std::find_if(others.begin(), others.end(),
                                   [&](const auto& o) { return o.database == change->database; });
            if (it == others.end()) {
                others.push_back(sql::OtherDatabase{change->database, {}});
                it = others.end() - 1;
            }
            if (std::find(it->changes.begin(), it->changes.end(), change->change) ==
                it->changes.end()) {
                it->changes.push_back(change->change);
                std::sort(it->changes.begin(), it->changes.end());
            }
        }
        if (!drops_chosen.is_null()) {
            // What the drop takes with it that the file does not make again.
            TRY_ASSIGN(const std::vector<StoredObject> stored,
                       stored_objects(args.connection_id, args.database));
            std::uint64_t lost = 0;
            for (const StoredObject& object : stored) {
                if (std::find(created.begin(), created.end(), object) == created.end()) ++lost;
            }
            drops_chosen["lost"] = lost;
        }
        // A database written to is named once, as written.
        util::Json only_read = util::Json::array();
        for (util::Json& read : reads) {
            if (!listed(writes, read.at("database").get<std::string>()))
                only_read.push_back(std::move(read));
        }
        answer["writes"] = std::move(writes);
        answer["reads"] = std::move(only_read);
        for (const sql::OtherDatabase& other : others) {
            util::Json changes = util::Json::array();
            for (sql::DatabaseChange change : other.changes)
                changes.push_back(std::string(sql::database_change_name(change)));
            util::Json entry = util::Json::object();
            entry["database"] = other.database;
            entry["changes"] = std::move(changes);
            found.push_back(std::move(entry));
        }
    }
    if (!answer.contains("writes")) {
        answer["writes"] = util::Json::array();
        answer["reads"] = util::Json::array();
    }
    answer["others"] = std::move(found);
    answer["dropsChosen"] = std::move(drops_chosen);
    return json_text(answer);
}

// --------------------------------------------------------------- import

struct ImportSqlFileArgs {
    std::string connection_id;
    std::string database;
    std::string path;
    bool keep_database = false;
    std::string import_id;
    std::uint64_t file_size = 0;
    std::uint64_t file_modified = 0;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &ImportSqlFileArgs::connection_id),
                          arg("database", &ImportSqlFileArgs::database),
                          arg("path", &ImportSqlFileArgs::path),
                          arg("keepDatabase", &ImportSqlFileArgs::keep_database),
                          arg("importId", &ImportSqlFileArgs::import_id),
                          arg("fileSize", &ImportSqlFileArgs::file_size),
                          arg("fileModified", &ImportSqlFileArgs::file_modified)};
    }
};

// "La anterior se ejecutó." and its plural, for `ran` statements before;
// with `rolled_back`, what ran inside the open transaction was undone.
std::string ran_before(std::uint64_t ran, bool rolled_back) {
    if (ran == 0)
        return rolled_back ? "No se ejecutó ninguna. La transacción abierta se deshizo."
                           : "No se ejecutó ninguna.";
    if (ran == 1)
        return rolled_back ? "La anterior se ejecutó, pero la transacción abierta se deshizo."
                           : "La anterior se ejecutó.";
    return rolled_back
               ? fmt::format(
                     "Las {} anteriores se ejecutaron, pero la transacción abierta se deshizo.",
                     ran)
               : fmt::format("Las {} anteriores se ejecutaron.", ran);
}

// How far the import got, told to the front end at most every 200 ms.
class Progress {
public:
    Progress(std::string id, std::uint64_t total) : id_(std::move(id)), total_(total) {}

    void tell(std::uint64_t bytes_read, std::uint64_t statements) {
        const auto now = std::chrono::steady_clock::now();
        if (told_ && now - last_ < kProgressEvery) return;
        told_ = true;
        last_ = now;
        util::Json payload = util::Json::object();
        payload["importId"] = id_;
        payload["bytesRead"] = std::min(bytes_read, total_);
        payload["totalBytes"] = total_;
        payload["statements"] = statements;
        platform::emit_event(kProgressEvent, json_text(payload));
    }

private:
    std::string id_;
    std::uint64_t total_;
    bool told_ = false;
    std::chrono::steady_clock::time_point last_;
};

// A psql line of a plain pg_dump file: \restrict and \unrestrict guard the
// dump against being read with other meta-commands in it and do nothing
// else; any other one would change what the script does, and ends it.
util::Status check_meta_command(const sql::ScriptStatement& line) {
    const std::string_view text = line.text;
    const std::string_view command = text.substr(0, text.find_first_of(" \t\r"));
    if (command == "\\restrict" || command == "\\unrestrict") return {};
    return util::fail(fmt::format(
        "Error en la línea {}: la orden de psql «{}» no se puede ejecutar en una importación.",
        line.line, util::utf8_lossy(command.substr(0, 40))));
}

util::Result<std::string> import_sql_file(const ImportSqlFileArgs& args) {
    TRY_ASSIGN(const db::Engine engine, db::connection_engine(args.connection_id));
    TRY_ASSIGN(OpenedScript opened, open_script(args.path));
    // What the user was asked about must be what runs.
    if (opened.status.size != args.file_size || modified_us(opened.status) != args.file_modified) {
        return util::fail(
            "El archivo ha cambiado desde que se comprobó; no se ha ejecutado nada. Vuelve a "
            "importarlo.");
    }
    auto stop = std::make_shared<sql::StopSignal>();
    std::optional<sql::RunningWork::Listing> listing = sql::RunningWork::add(args.import_id, stop);
    if (!listing) return util::fail("La importación anterior sigue en curso.");
    // The end of the process stops an import as it stops any other run.
    const sql::RunningStatements::Membership running = sql::RunningStatements::join(stop);

    sql::ScriptFileReader reader = reader_of(opened.file, engine);
    Progress progress(args.import_id, opened.status.size);
    std::uint64_t taken = 0;
    std::uint64_t ran = 0;
    std::size_t last_line = 1;
    const bool keep = args.keep_database && engine == db::Engine::MySql;
    if (keep) {
        // Kept in the chosen database, the script may write nowhere else:
        // a file that does is refused before any of it runs.
        TRY_ASSIGN(OpenedScript again, open_script(args.path));
        TRY_ASSIGN(const sql::MysqlServer server, server_of(args.connection_id));
        sql::ScriptFileReader check = reader_of(again.file, engine);
        std::vector<std::string> left_out;
        for (std::uint64_t index = 1;; ++index) {
            TRY_ASSIGN(std::optional<sql::ScriptItem> item, check.next());
            if (!item) break;
            // The statements left out must all name one database: those of
            // two would be merged into the chosen one.
            if (const auto change = sql::mysql_database_statement(item->statement.text, server);
                change && change->database != args.database &&
                std::find(left_out.begin(), left_out.end(), change->database) == left_out.end()) {
                left_out.push_back(change->database);
                if (left_out.size() > 1) {
                    return util::fail(fmt::format(
                        "El script trabaja con varias bases de datos: {}, {}. No se ha ejecutado "
                        "nada.",
                        left_out[0], left_out[1]));
                }
            }
            for (const std::string& database :
                 named_databases(item->statement.text, server).writes) {
                if (database == args.database || system_database(database)) continue;
                return util::fail(fmt::format(
                    "El script escribe en otras bases de datos: {} (sentencia {}, línea {}). No "
                    "se ha ejecutado nada.",
                    database, index, item->statement.line));
            }
        }
    }
    progress.tell(0, 0);

    db::ImportRequest request;
    request.connection_id = args.connection_id;
    request.database = args.database;
    request.stop = stop;
    request.next = [&]() -> util::Result<std::optional<sql::ScriptStatement>> {
        for (;;) {
            TRY_ASSIGN(std::optional<sql::ScriptItem> item, reader.next());
            progress.tell(reader.bytes_read(), ran);
            if (!item) return std::nullopt;
            if (item->meta_command) {
                TRY_STATUS(check_meta_command(item->statement));
                continue;
            }
            if (keep && leaves_database(item->statement.text, args.database)) continue;
            ++taken;
            last_line = item->statement.line;
            return std::move(item->statement);
        }
    };
    request.next_data = [&]() -> util::Result<std::string_view> {
        auto data = reader.next_data();
        progress.tell(reader.bytes_read(), ran);
        return data;
    };
    request.ran = [&](std::uint64_t) {
        ++ran;
        progress.tell(reader.bytes_read(), ran);
    };

    auto outcome = db::import_script(request);
    const bool rolled_back = !outcome && outcome.error().transaction_rolled_back();
    if (stop->stopped()) {
        const std::uint64_t at = std::max<std::uint64_t>(taken, 1);
        return util::fail(fmt::format("Importación detenida en la sentencia {} (línea {}). {}", at,
                                      last_line, ran_before(at - 1, rolled_back)));
    }
    if (!outcome) {
        if (const auto& failed = outcome.error().failed()) {
            return util::fail(fmt::format("Error en la sentencia {} (línea {}): {}\n{}",
                                          failed->index, failed->line, outcome.error().message(),
                                          ran_before(failed->index - 1, rolled_back)));
        }
        return util::fail(
            fmt::format("{}\n{}", outcome.error().message(), ran_before(ran, rolled_back)));
    }
    util::Json answer = util::Json::object();
    answer["statements"] = outcome->statements;
    answer["rowsAffected"] = outcome->affected;
    answer["warnings"] = outcome->warnings;
    // The server's warnings are said only when there were any.
    answer["message"] =
        outcome->warnings == 0
            ? fmt::format("Importado: {} sentencias, {} filas afectadas.", outcome->statements,
                          outcome->affected)
            : fmt::format("Importado: {} sentencias, {} filas afectadas, {} avisos del servidor.",
                          outcome->statements, outcome->affected, outcome->warnings);
    if (outcome->notice) answer["notice"] = *outcome->notice;
    return json_text(answer);
}

struct StopSqlImportArgs {
    std::string import_id;
    static constexpr auto fields() {
        return std::tuple{arg("importId", &StopSqlImportArgs::import_id)};
    }
};

// Stops the statement the import runs; the import itself answers how far it
// got. An import that already ended is no error.
util::Result<std::string> stop_sql_import(const StopSqlImportArgs& args) {
    sql::RunningWork::stop(args.import_id);
    return null_json();
}

}  // namespace

std::span<const Binding> sql_import_handlers() {
    static const Binding kBindings[] = {
        bind_command("check_sql_import", check_sql_import),
        bind_command("import_sql_file", import_sql_file),
        bind_command("stop_sql_import", stop_sql_import),
    };
    return kBindings;
}

}  // namespace commands
