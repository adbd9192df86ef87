// The MySQL/MariaDB answers of the query core. Every operation works on a
// client connection of its own through the loaded client library; the
// library's and the server's texts pass unchanged.
#include "db/query_engine.h"
#include "mysql_driver/mysql.h"
#include "sql/database_switch.h"

namespace db {
namespace {

std::optional<std::string_view> database_of(const ConnectionSettings& settings) {
    if (settings.database.empty()) return std::nullopt;
    return settings.database;
}

sql::ScriptResult<sql::QueryResult> run_query(const RegistryEntry& entry,
                                              const QueryRequest& request) {
    std::optional<std::string_view> database;
    if (request.database) database = *request.database;
    sql::TextStatements text(request.sql, sql::Dialect::mysql, request.first_line);
    sql::StatementStream& all = request.statements ? *request.statements : text;
    if (request.kept_in) {
        sql::StatementsKeptIn kept(all, *request.kept_in);
        TRY_ASSIGN(const std::size_t left, kept.count());
        // Nothing left to run (a script of nothing but USE of another
        // database) changes nothing.
        if (left == 0) {
            TRY_ASSIGN(const std::size_t written, all.count());
            if (written > 0) return sql::QueryResult{};
        }
        return mysql_driver::mysql_execute_statements(*entry.mysql(), request.timeout_sec, kept,
                                                      database, request.stop);
    }
    return mysql_driver::mysql_execute_statements(*entry.mysql(), request.timeout_sec, all,
                                                  database, request.stop);
}

util::Result<std::vector<std::string>> list_databases(const RegistryEntry& entry) {
    return mysql_driver::mysql_list_databases(*entry.mysql());
}

util::Status ping(const RegistryEntry& entry) { return mysql_driver::mysql_ping(*entry.mysql()); }

util::Result<ActiveConnection> open(const ConnectionSettings& settings) {
    TRY_ASSIGN(auto target, mysql_driver::connect_mysql(settings.host, settings.port, settings.user,
                                                        settings.password, database_of(settings),
                                                        settings.mysql_client_lib));
    return ActiveConnection(MysqlRef(std::move(target)));
}

util::Status test(const ConnectionSettings& settings) {
    const std::string client_lib =
        mysql_driver::normalize_mysql_client_lib(settings.mysql_client_lib);
    TRY_ASSIGN(auto api, mysql_driver::load_mysql_client_api(client_lib));
    auto target = std::make_shared<mysql_driver::MysqlTarget>();
    target->options =
        mysql_driver::mysql_connect_options(settings.host, settings.port, settings.user,
                                            settings.password, database_of(settings), client_lib);
    target->api = std::move(api);
    TRY_STATUS(mysql_driver::mysql_ping(*target));
    // The test entry exists only for the moment of success, like those of
    // the other engines.
    register_mysql_connection(kTestConnectionId, std::move(target));
    remove_connection(kTestConnectionId);
    return {};
}

std::string user_message(const std::string& raw) { return raw; }

}  // namespace

const QueryEngine kMysqlQueries{run_query, list_databases, ping, open, test, user_message};

}  // namespace db
