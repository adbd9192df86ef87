// Sending account statements.
#include "users/jobs.h"
#include "util/text.h"

namespace users {
namespace {

// "Access denied; you need (at least one of) the RELOAD privilege(s)".
constexpr unsigned kSpecificAccessDenied = 1227;
// "Variable 'sql_mode' can't be set to the value of ...": a mode the server
// does not know.
constexpr unsigned kWrongValueForVariable = 1231;

}  // namespace

util::Status run_statement(MysqlConnection& connection, std::string_view sql) {
    TRY_STATUS(mysql_driver::mysql_exec(connection, sql));
    return mysql_driver::mysql_drain_results(connection);
}

util::Status run_statements(MysqlConnection& connection, const std::vector<std::string>& sql) {
    for (const std::string& statement : sql) TRY_STATUS(run_statement(connection, statement));
    return {};
}

util::Status flush_privileges(MysqlConnection& connection) {
    auto flushed = run_statement(connection, "FLUSH PRIVILEGES");
    if (!flushed && connection.error_number() == kSpecificAccessDenied) return {};
    return flushed;
}

util::Status forbid_account_creation(MysqlConnection& connection) {
    auto set =
        run_statement(connection,
                      "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                      "'NO_AUTO_CREATE_USER')");
    if (!set && connection.error_number() == kWrongValueForVariable) return {};
    return set;
}

bool grants_need_wildcard_escapes(MysqlConnection& connection, std::string_view name) {
    if (!has_database_wildcards(name)) return true;
    // MariaDB does not know the variable, and escapes are read there.
    auto rows = mysql_driver::mysql_query_rows(connection, "SELECT @@partial_revokes");
    if (!rows || rows->empty()) return true;
    const std::string value =
        util::to_upper_ascii(mysql_driver::mysql_row_opt_string(rows->front(), 0).value_or(""));
    return !(value == "1" || value == "ON");
}

}  // namespace users
