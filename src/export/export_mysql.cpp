// The dump of a MySQL/MariaDB database, read on a client connection of its
// own. What a restore needs is read from information_schema once: which
// names are views (and which views they read), and each table's columns in
// their order, without the ones the server computes, with the invisible ones.
#include "export/export_mysql.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "mysql_driver/client_api.h"

namespace sql_export::detail {
namespace {

using mysql_driver::MysqlConnection;

struct ColumnFacts {
    std::string quoted_name;
    bool binary = false;
};

struct TableFacts {
    bool is_view = false;
    std::string view_definition;
    std::size_t column_rows = 0;       // 0: the table does not exist (any more)
    std::vector<ColumnFacts> columns;  // the ones a restore can write
};

using Catalogue = std::map<std::string, TableFacts>;

std::string cell(const mysql_driver::MysqlRow& row, std::size_t index) {
    if (index >= row.cells.size() || !row.cells[index]) return {};
    return *row.cells[index];
}

util::Status exec_drained(MysqlConnection& connection, std::string_view sql) {
    TRY_STATUS(mysql_driver::mysql_exec(connection, sql));
    return mysql_driver::mysql_drain_results(connection);
}

util::Result<Catalogue> read_catalogue(MysqlConnection& connection, const std::string& database) {
    const std::string schema = quote_literal(database);
    Catalogue catalogue;
    TRY_ASSIGN(auto tables,
               mysql_driver::mysql_query_rows(connection,
                                              "SELECT TABLE_NAME, TABLE_TYPE FROM "
                                              "information_schema.TABLES WHERE TABLE_SCHEMA = " +
                                                  schema));
    for (const auto& row : tables) catalogue[cell(row, 0)].is_view = cell(row, 1) == "VIEW";

    TRY_ASSIGN(auto views,
               mysql_driver::mysql_query_rows(connection,
                                              "SELECT TABLE_NAME, VIEW_DEFINITION FROM "
                                              "information_schema.VIEWS WHERE TABLE_SCHEMA = " +
                                                  schema));
    for (const auto& row : views) catalogue[cell(row, 0)].view_definition = cell(row, 1);

    TRY_ASSIGN(
        auto columns,
        mysql_driver::mysql_query_rows(
            connection,
            "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, EXTRA FROM information_schema.COLUMNS "
            "WHERE TABLE_SCHEMA = " +
                schema + " ORDER BY TABLE_NAME, ORDINAL_POSITION"));
    for (const auto& row : columns) {
        TableFacts& table = catalogue[cell(row, 0)];
        ++table.column_rows;
        if (is_generated_column(cell(row, 3))) continue;
        table.columns.push_back({quote_identifier(cell(row, 1)), is_binary_type(cell(row, 2))});
    }
    return catalogue;
}

const TableFacts* facts_of(const Catalogue& catalogue, const std::string& name) {
    auto it = catalogue.find(name);
    return it == catalogue.end() ? nullptr : &it->second;
}

// The base tables in list order, then the views, each after the listed
// views its definition reads.
std::vector<std::string> export_order(const DumpJob& job, const Catalogue& catalogue) {
    std::vector<std::string> order;
    std::vector<std::string> views;
    for (const std::string& name : job.tables) {
        const TableFacts* facts = facts_of(catalogue, name);
        if (facts != nullptr && facts->is_view) {
            views.push_back(name);
        } else {
            order.push_back(name);
        }
    }
    const std::string prefix = quote_identifier(job.database) + ".";
    std::set<std::string> placed;
    std::set<std::string> visiting;
    auto place = [&](auto& self, const std::string& view) -> void {
        if (placed.contains(view) || visiting.contains(view)) return;
        visiting.insert(view);
        const std::string& definition = facts_of(catalogue, view)->view_definition;
        for (const std::string& other : views) {
            if (other != view &&
                definition.find(prefix + quote_identifier(other)) != std::string::npos)
                self(self, other);
        }
        visiting.erase(view);
        placed.insert(view);
        order.push_back(view);
    };
    for (const std::string& view : views) place(place, view);
    return order;
}

// A character set or collation name as the server spells them.
bool plain_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// " DEFAULT CHARACTER SET {cs} COLLATE {co}" of the database, so that the
// restored database gets the source's defaults and not the server's; empty
// when the server names none.
util::Result<std::string> database_defaults(MysqlConnection& connection,
                                            const std::string& database) {
    TRY_ASSIGN(auto rows, mysql_driver::mysql_query_rows(
                              connection,
                              "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                              "information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                  quote_literal(database)));
    if (rows.empty()) return std::string();
    const std::string charset = cell(rows.front(), 0);
    const std::string collation = cell(rows.front(), 1);
    if (!plain_name(charset) || !plain_name(collation)) return std::string();
    return " DEFAULT CHARACTER SET " + charset + " COLLATE " + collation;
}

// SHOW CREATE TABLE's second text (for a view its "Create View").
util::Result<std::string> read_create(MysqlConnection& connection, const std::string& name) {
    TRY_ASSIGN(auto rows, mysql_driver::mysql_query_rows(
                              connection, "SHOW CREATE TABLE " + quote_identifier(name)));
    if (rows.empty()) return util::fail("Sin CREATE TABLE para " + name);
    return cell(rows.front(), 1);
}

// The name and the server's text both come from outside: neither may end
// the comment's line.
util::Status write_error_comment(DumpWriter& writer, const std::string& name,
                                 const std::string& error) {
    return writer.append("-- Error CREATE TABLE " +
                         comment_text(quote_identifier(name) + ": " + error) + "\n\n");
}

// Streams the rows of one table into INSERT statements.
util::Status write_rows(MysqlConnection& connection, const DumpJob& job, const std::string& table,
                        const std::vector<ColumnFacts>& columns, DumpWriter& writer) {
    std::string column_list;
    for (const ColumnFacts& column : columns) {
        if (!column_list.empty()) column_list += ", ";
        column_list += column.quoted_name;
    }
    const std::string quoted = quote_identifier(table);
    TRY_STATUS(mysql_driver::mysql_exec(connection, "SELECT " + column_list + " FROM " + quoted));
    const mysql_driver::MysqlClientApi& api = connection.api();
    mysql_driver::ResultSet result(api, api.use_result(connection.handle()));
    if (!result) {
        if (api.error_number(connection.handle()) != 0) {
            return util::fail(mysql_driver::mysql_last_error(connection));
        }
        return {};
    }
    InsertWriter inserts(
        writer,
        std::string(insert_verb(job.data_mode)) + " " + quoted + " (" + column_list + ") VALUES\n",
        job.max_insert_kb);
    const unsigned field_count = api.num_fields(result.get());
    while (MYSQL_ROW row = api.fetch_row(result.get())) {
        const unsigned long* lengths = api.fetch_lengths(result.get());
        // Straight into the writer's buffer: a row is written once.
        std::string& row_text = inserts.begin_row();
        row_text.push_back('(');
        for (unsigned i = 0; i < field_count; ++i) {
            if (i > 0) row_text.append(", ");
            if (row[i] == nullptr) {
                row_text.append("NULL");
            } else {
                append_value(row_text, std::string_view(row[i], lengths[i]),
                             i < columns.size() && columns[i].binary);
            }
        }
        row_text.push_back(')');
        TRY_STATUS(inserts.end_row());
    }
    // The end of the rows and a connection lost on the way look alike.
    if (api.error_number(connection.handle()) != 0) {
        return util::fail(mysql_driver::mysql_last_error(connection));
    }
    return inserts.finish();
}

util::Status write_table(MysqlConnection& connection, const DumpJob& job,
                         const Catalogue& catalogue, const std::string& table, DumpWriter& writer) {
    const TableFacts* facts = facts_of(catalogue, table);
    const bool exists = facts != nullptr && facts->column_rows > 0;
    // The definition is read before any line of the table is written: a
    // table that cannot be read gets its comment and nothing that would drop
    // or empty it on restore.
    std::string ddl;
    if (job.create_table) {
        auto read = read_create(connection, table);
        if (!read) return write_error_comment(writer, table, read.error().message());
        ddl = std::move(*read);
    } else if (!exists) {
        // The server's own words for a table that is not there.
        auto probe =
            exec_drained(connection, "SELECT 1 FROM " + quote_identifier(table) + " LIMIT 0");
        return write_error_comment(writer, table,
                                   probe ? "Sin columnas para " + table : probe.error().message());
    }
    const std::string quoted = quote_identifier(table);
    if (job.drop_table) TRY_STATUS(writer.append("DROP TABLE IF EXISTS " + quoted + ";\n"));
    if (job.create_table) TRY_STATUS(writer.append(create_statement(ddl)));
    if (job.data_mode == "none" || !exists) return {};
    if (job.data_mode == "truncate") TRY_STATUS(writer.append("DELETE FROM " + quoted + ";\n"));
    if (facts->columns.empty()) return {};
    return write_rows(connection, job, table, facts->columns, writer);
}

util::Status write_view(MysqlConnection& connection, const DumpJob& job, const std::string& view,
                        DumpWriter& writer) {
    std::string ddl;
    if (job.create_table) {
        auto read = read_create(connection, view);
        if (!read) return write_error_comment(writer, view, read.error().message());
        ddl = std::move(*read);
    }
    if (job.drop_table)
        TRY_STATUS(writer.append("DROP VIEW IF EXISTS " + quote_identifier(view) + ";\n"));
    if (job.create_table) TRY_STATUS(writer.append(create_statement(ddl)));
    return {};
}

}  // namespace

util::Status write_mysql_dump(const mysql_driver::MysqlTarget& target, const DumpJob& job,
                              DumpWriter& writer) {
    TRY_ASSIGN(MysqlConnection connection, mysql_driver::mysql_connect(target));
    // Definitions are read as the server writes them without ANSI_QUOTES,
    // times in UTC, and every table from one snapshot.
    TRY_STATUS(exec_drained(connection, "SET SESSION sql_mode = ''"));
    TRY_STATUS(exec_drained(connection, "SET SESSION time_zone = '+00:00'"));
    TRY_STATUS(exec_drained(connection, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    TRY_STATUS(exec_drained(connection, "START TRANSACTION WITH CONSISTENT SNAPSHOT"));

    const std::string database = quote_identifier(job.database);
    TRY_STATUS(writer.append(kHeader));
    if (job.drop_database) TRY_STATUS(writer.append("DROP DATABASE IF EXISTS " + database + ";\n"));
    if (job.create_database) {
        TRY_ASSIGN(std::string defaults, database_defaults(connection, job.database));
        TRY_STATUS(writer.append("CREATE DATABASE IF NOT EXISTS " + database + defaults + ";\n"));
    }
    TRY_STATUS(writer.append("USE " + database + ";\n\n"));
    TRY_STATUS(exec_drained(connection, "USE " + database));

    TRY_ASSIGN(Catalogue catalogue, read_catalogue(connection, job.database));
    for (const std::string& name : export_order(job, catalogue)) {
        const TableFacts* facts = facts_of(catalogue, name);
        if (facts != nullptr && facts->is_view) {
            TRY_STATUS(write_view(connection, job, name, writer));
        } else {
            TRY_STATUS(write_table(connection, job, catalogue, name, writer));
        }
    }
    TRY_STATUS(writer.append(kFooter));
    return writer.flush();
}

}  // namespace sql_export::detail
