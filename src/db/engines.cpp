// The engines as commands and start-up see them: their names, the saved
// forms of their settings, the client libraries on offer and their
// process-wide set-up.
#include "db/db.h"
#include "mysql_driver/mysql.h"
#include "postgres/postgres.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace db {

Engine engine_of(std::string_view saved_db_type) {
    if (saved_db_type == "postgresql") return Engine::Postgres;
    if (saved_db_type == "sqlite") return Engine::Sqlite;
    return Engine::MySql;
}

std::string normalize_db_type(std::string_view db_type) {
    const std::string lower = util::to_lower_unicode(db_type);
    if (lower == "pg" || lower == "postgres" || lower == "postgresql") return "postgresql";
    if (lower == "sqlite" || lower == "sqlite3") return "sqlite";
    return "mysql";
}

std::string normalize_pg_ssl_mode(std::optional<std::string_view> mode) {
    return postgres::pg_normalize_ssl_mode(mode);
}

std::string normalize_mysql_client_lib(std::optional<std::string_view> id) {
    return mysql_driver::normalize_mysql_client_lib(id);
}

std::vector<ClientLibraryInfo> list_mysql_client_libraries() {
    std::vector<ClientLibraryInfo> list;
    for (const auto& info : mysql_driver::list_mysql_client_libraries()) {
        list.push_back({info.id, info.label, info.available});
    }
    return list;
}

void init_process() { sqlite::disable_uri_file_names(); }

void init_runtime_paths() { mysql_driver::init_runtime_paths(); }

}  // namespace db
