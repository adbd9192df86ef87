// The schema answers of MySQL/MariaDB. Every call opens a client connection
// of its own, runs its statements and closes it when it returns, on every
// path; the library's and the server's texts pass unchanged.
//
// Names go into the statements in two ways: inside backticks (USE, SHOW
// CREATE TABLE) and as string literals of information_schema queries. The
// literals rely on backslash escapes, which every client connection turns on
// for its session.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "schema/engine.h"
#include "util/text.h"

namespace schema {
namespace {

using mysql_driver::MysqlConnection;
using mysql_driver::MysqlRow;

// A text as a MySQL string literal: every backslash doubled, then every
// single quote preceded by a backslash.
std::string literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// A name between backticks, inner backticks doubled.
std::string backticked(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    out.push_back('`');
    return out;
}

std::string text_or_empty(const MysqlRow& row, std::size_t index) {
    return mysql_driver::mysql_row_opt_string(row, index).value_or(std::string());
}

std::optional<std::uint64_t> optional_number(const MysqlRow& row, std::size_t index) {
    if (!mysql_driver::mysql_row_opt_string(row, index)) return std::nullopt;
    return mysql_driver::mysql_row_int(row, index);
}

util::Result<MysqlConnection> connect(const db::RegistryEntry& entry) {
    return mysql_driver::mysql_connect(*entry.mysql());
}

// The rows of one information_schema query about a table, on a connection
// of its own: the query's two places take the database's and the table's
// names as literals.
util::Result<std::vector<MysqlRow>> table_rows(const db::RegistryEntry& entry,
                                               const TableRef& table,
                                               fmt::format_string<std::string, std::string> query) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    return mysql_driver::mysql_query_rows(
        connection, fmt::format(query, literal(table.database), literal(table.table)));
}

// USE of the database, its results read away.
util::Status use_database(MysqlConnection& connection, std::string_view database) {
    TRY_STATUS(mysql_driver::mysql_exec(connection, "USE " + backticked(database)));
    return mysql_driver::mysql_drain_results(connection);
}

util::Result<std::vector<std::string>> list_tables(const db::RegistryEntry& entry,
                                                   std::string_view database) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    TRY_STATUS(use_database(connection, database));
    // Views are listed too.
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_driver::mysql_query_rows(connection, "SHOW TABLES"));
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const MysqlRow& row : rows) names.push_back(text_or_empty(row, 0));
    return names;
}

// The binary string types, by the first word of COLUMN_TYPE.
bool is_binary_type(std::string_view column_type) {
    const std::string word = util::to_lower_ascii(column_type.substr(0, column_type.find('(')));
    return word == "binary" || word == "varbinary" || word == "tinyblob" || word == "blob" ||
           word == "mediumblob" || word == "longblob";
}

// information_schema gives a binary column's default converted to the
// connection's character set, so bytes that are not UTF-8 arrive as '?'
// (x'ff41' reads '?A', which a rewrite would store). DEFAULT() of the column
// gives the stored bytes: it is read in hex for the one row that a join on
// FALSE makes up, so no row of the table is read and an empty table answers
// too. A literal default is then given as the hex literal of its bytes;
// an expression default (MariaDB writes it unquoted, MySQL marks it in
// EXTRA) and every failure keep the text read.
void read_binary_defaults(MysqlConnection& connection, const TableRef& table,
                          std::vector<sql::ColumnInfo>& columns) {
    std::vector<sql::ColumnInfo*> literal_defaults;
    std::string select = "SELECT VERSION()";
    for (sql::ColumnInfo& column : columns) {
        if (!column.default_val || !is_binary_type(column.type) ||
            util::to_upper_ascii(column.extra).find("DEFAULT_GENERATED") != std::string::npos)
            continue;
        literal_defaults.push_back(&column);
        select += ", HEX(DEFAULT(t." + backticked(column.name) + "))";
    }
    if (literal_defaults.empty()) return;
    auto rows = mysql_driver::mysql_query_rows(
        connection, select + " FROM (SELECT 1) AS one LEFT JOIN " + backticked(table.database) +
                        "." + backticked(table.table) + " AS t ON FALSE");
    if (!rows || rows->size() != 1) return;
    const MysqlRow& row = rows->front();
    const bool mariadb = text_or_empty(row, 0).find("MariaDB") != std::string::npos;
    for (std::size_t i = 0; i < literal_defaults.size(); ++i) {
        sql::ColumnInfo& column = *literal_defaults[i];
        auto hex = mysql_driver::mysql_row_opt_string(row, i + 1);
        if (!hex || (mariadb && !column.default_val->starts_with('\''))) continue;
        column.default_val = "x'" + *hex + "'";
    }
}

// The text types, whose literal defaults MariaDB's catalogue writes quoted.
bool is_text_type(std::string_view column_type) {
    const std::string word = util::to_lower_ascii(column_type.substr(0, column_type.find('(')));
    return word == "char" || word == "varchar" || word == "tinytext" || word == "text" ||
           word == "mediumtext" || word == "longtext" || word == "enum" || word == "set";
}

// What reading a quoted literal does with a quote that stands alone, or a
// backslash with only the closing quote after it: fail, or keep the byte.
enum class OnMalformed { fail, keep };

// The text of one literal as MySQL writes it ('it''s \\x'): doubled quotes
// and backslash escapes read back. With `fail`, nothing when `written` is
// not exactly one such literal; with `keep`, always a text.
std::optional<std::string> unquote_literal(std::string_view written, OnMalformed on_malformed) {
    const bool strict = on_malformed == OnMalformed::fail;
    if (strict && (written.size() < 2 || written.front() != '\'' || written.back() != '\''))
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < written.size(); ++i) {
        const char c = written[i];
        if (c == '\'') {
            const bool doubled = written[i + 1] == '\'';
            if (strict && (!doubled || i + 2 >= written.size())) return std::nullopt;
            out.push_back('\'');
            if (doubled) ++i;
        } else if (c == '\\' && i + 2 < written.size()) {
            const char next = written[++i];
            switch (next) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case '0':
                    out.push_back('\0');
                    break;
                case 'Z':
                    out.push_back('\x1a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                default:
                    out.push_back(next);
            }
        } else {
            if (strict && c == '\\') return std::nullopt;
            out.push_back(c);
        }
    }
    return out;
}

// A text in the catalogue's own quoting: quotes and backslashes doubled.
std::string catalogue_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out.push_back(c);
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// MariaDB's catalogue writes a character of four bytes (an emoji, rarer
// CJK) in a text default as '?', though the default holds it; a rewrite of
// the column would then store the '?'. When a literal text default holds a
// '?', DEFAULT() of the column is read on the one row that a join on FALSE
// makes up, and a value that differs is answered as the literal. Every
// failure keeps the text read.
void read_text_defaults(MysqlConnection& connection, const TableRef& table,
                        std::vector<sql::ColumnInfo>& columns) {
    std::vector<std::pair<sql::ColumnInfo*, std::string>> suspects;
    std::string select = "SELECT VERSION()";
    for (sql::ColumnInfo& column : columns) {
        if (!column.default_val || !is_text_type(column.type) ||
            column.default_val->find('?') == std::string::npos)
            continue;
        auto text = unquote_literal(*column.default_val, OnMalformed::fail);
        if (!text) continue;
        suspects.emplace_back(&column, std::move(*text));
        select += ", DEFAULT(t." + backticked(column.name) + ")";
    }
    if (suspects.empty()) return;
    auto rows = mysql_driver::mysql_query_rows(
        connection, select + " FROM (SELECT 1) AS one LEFT JOIN " + backticked(table.database) +
                        "." + backticked(table.table) + " AS t ON FALSE");
    // MySQL writes a text default bare, so a quoted one is its own text.
    if (!rows || rows->size() != 1 ||
        text_or_empty(rows->front(), 0).find("MariaDB") == std::string::npos)
        return;
    for (std::size_t i = 0; i < suspects.size(); ++i) {
        auto value = mysql_driver::mysql_row_opt_string(rows->front(), i + 1);
        if (value && *value != suspects[i].second)
            suspects[i].first->default_val = catalogue_quote(*value);
    }
}

util::Result<std::vector<sql::ColumnInfo>> list_columns(const db::RegistryEntry& entry,
                                                        const TableRef& table) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    TRY_ASSIGN(
        std::vector<MysqlRow> rows,
        mysql_driver::mysql_query_rows(
            connection,
            fmt::format("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY, COLUMN_DEFAULT, "
                        "EXTRA, IFNULL(COLUMN_COMMENT, ''), CHARACTER_SET_NAME, COLLATION_NAME "
                        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = {} AND TABLE_NAME = "
                        "{} ORDER BY ORDINAL_POSITION",
                        literal(table.database), literal(table.table))));
    std::vector<sql::ColumnInfo> columns;
    columns.reserve(rows.size());
    for (const MysqlRow& row : rows) {
        sql::ColumnInfo column;
        column.name = text_or_empty(row, 0);
        column.type = text_or_empty(row, 1);
        column.nullable = util::to_upper_ascii(text_or_empty(row, 2)) == "YES";
        column.key = text_or_empty(row, 3);
        column.default_val = mysql_driver::mysql_row_opt_string(row, 4);
        column.extra = text_or_empty(row, 5);
        column.comment = text_or_empty(row, 6);
        column.charset = mysql_driver::mysql_row_opt_string(row, 7);
        column.collation = mysql_driver::mysql_row_opt_string(row, 8);
        columns.push_back(std::move(column));
    }
    read_binary_defaults(connection, table, columns);
    read_text_defaults(connection, table, columns);
    return columns;
}

util::Result<std::vector<sql::IndexInfo>> list_indexes(const db::RegistryEntry& entry,
                                                       const TableRef& table) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    // The visibility's column has another name on each server (MariaDB
    // IGNORED, MySQL 8 IS_VISIBLE, none before them): the whole row follows
    // the fixed columns and is searched by name.
    TRY_ASSIGN(
        std::vector<MysqlRow> rows,
        mysql_driver::mysql_query_rows(
            connection, fmt::format("SELECT INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, "
                                    "SEQ_IN_INDEX, INDEX_COMMENT, SUB_PART, COLLATION, s.* FROM "
                                    "information_schema.STATISTICS s WHERE TABLE_SCHEMA = {} "
                                    "AND TABLE_NAME = {} ORDER BY s.INDEX_NAME, s.SEQ_IN_INDEX",
                                    literal(table.database), literal(table.table))));
    std::vector<sql::IndexInfo> indexes = mysql_rows_to_indexes(rows);
    if (indexes.empty()) return indexes;
    // Only the table's definition tells which method was named (the
    // catalogue says BTREE for an InnoDB HASH index). Whoever may list the
    // indexes may read the definition too, so its failure is the answer:
    // an index listed without its method would lose it when rewritten.
    TRY_ASSIGN(std::vector<MysqlRow> created,
               mysql_driver::mysql_query_rows(connection, "SHOW CREATE TABLE " +
                                                              backticked(table.database) + "." +
                                                              backticked(table.table)));
    TRY_ASSIGN(std::string statement, mysql_create_statement(created));
    const std::map<std::string, std::string> declared = mysql_declared_index_types(statement);
    const std::map<std::string, std::string> options = mysql_declared_index_options(statement);
    for (sql::IndexInfo& index : indexes) {
        if (auto it = declared.find(index.name); it != declared.end())
            index.declared_type = it->second;
        if (auto it = options.find(index.name); it != options.end())
            index.declared_options = it->second;
    }
    return indexes;
}

util::Result<std::vector<sql::ForeignKeyInfo>> list_foreign_keys(const db::RegistryEntry& entry,
                                                                 const TableRef& table) {
    TRY_ASSIGN(
        std::vector<MysqlRow> rows,
        table_rows(
            entry, table,
            // Both sides of the join name the table: the server reads
            // REFERENTIAL_CONSTRAINTS of the whole catalogue otherwise, which
            // costs seconds per table on a server of many thousand tables.
            // A key's constraint lives in its table's schema, so the answer
            // is the same.
            "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
            "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE, k.ORDINAL_POSITION FROM "
            "information_schema.KEY_COLUMN_USAGE k JOIN "
            "information_schema.REFERENTIAL_CONSTRAINTS r ON k.CONSTRAINT_SCHEMA = "
            "r.CONSTRAINT_SCHEMA AND k.CONSTRAINT_NAME = r.CONSTRAINT_NAME WHERE "
            "k.TABLE_SCHEMA = {0} AND k.TABLE_NAME = {1} AND "
            "r.CONSTRAINT_SCHEMA = {0} AND r.TABLE_NAME = {1} AND k.REFERENCED_TABLE_NAME IS "
            "NOT NULL ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION"));
    std::vector<ForeignKeyPart> parts;
    parts.reserve(rows.size());
    for (const MysqlRow& row : rows) {
        parts.push_back(ForeignKeyPart{
            .name = text_or_empty(row, 0),
            .column = text_or_empty(row, 1),
            .referenced_table = text_or_empty(row, 2),
            .referenced_column = text_or_empty(row, 3),
            .on_update = text_or_empty(row, 4),
            .on_delete = text_or_empty(row, 5),
        });
    }
    return group_foreign_keys(std::move(parts));
}

util::Result<std::string> table_ddl(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    TRY_STATUS(use_database(connection, table.database));
    TRY_ASSIGN(
        std::vector<MysqlRow> rows,
        mysql_driver::mysql_query_rows(connection, "SHOW CREATE TABLE " + backticked(table.table)));
    return mysql_create_statement(rows);
}

// The collation's text before its first "_": its character set.
std::string charset_of(const std::string& collation) {
    return collation.substr(0, collation.find('_'));
}

util::Result<TableOptions> table_options(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               table_rows(entry, table,
                          "SELECT ENGINE, TABLE_COLLATION, TABLE_COMMENT, AUTO_INCREMENT, "
                          "ROW_FORMAT, CREATE_OPTIONS FROM information_schema.TABLES WHERE "
                          "TABLE_SCHEMA = {} AND TABLE_NAME = {}"));
    if (rows.empty()) return util::fail("Tabla no encontrada");
    const MysqlRow& row = rows.front();
    TableOptions options;
    options.engine = mysql_driver::mysql_row_opt_string(row, 0).value_or("InnoDB");
    options.collation = text_or_empty(row, 1);
    options.charset = charset_of(options.collation);
    options.comment = text_or_empty(row, 2);
    options.auto_increment = optional_number(row, 3);
    options.row_format = text_or_empty(row, 4);
    options.create_options = text_or_empty(row, 5);
    return options;
}

util::Result<TableStats> table_stats(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               table_rows(entry, table,
                          "SELECT ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, "
                          "TABLE_COLLATION, IFNULL(TABLE_COMMENT, ''), AUTO_INCREMENT, "
                          "CREATE_TIME, UPDATE_TIME FROM information_schema.TABLES WHERE "
                          "TABLE_SCHEMA = {} AND TABLE_NAME = {}"));
    if (rows.empty()) return util::fail("Tabla no encontrada");
    const MysqlRow& row = rows.front();
    TableStats stats;
    stats.name = table.table;
    stats.database = table.database;
    // A view has no engine and no figures.
    stats.engine = mysql_driver::mysql_row_opt_string(row, 0).value_or("InnoDB");
    stats.rows = mysql_driver::mysql_row_int(row, 1);
    stats.data_bytes = mysql_driver::mysql_row_int(row, 2);
    stats.index_bytes = mysql_driver::mysql_row_int(row, 3);
    stats.total_bytes = stats.data_bytes + stats.index_bytes;
    stats.collation = text_or_empty(row, 4);
    stats.comment = text_or_empty(row, 5);
    stats.auto_increment = optional_number(row, 6);
    stats.create_time = mysql_driver::mysql_row_opt_string(row, 7);
    stats.update_time = mysql_driver::mysql_row_opt_string(row, 8);
    return stats;
}

util::Result<DatabaseOverview> database_overview(const db::RegistryEntry& entry, std::string_view,
                                                 std::string_view database) {
    TRY_ASSIGN(MysqlConnection connection, connect(entry));
    TRY_ASSIGN(
        std::vector<MysqlRow> schemata,
        mysql_driver::mysql_query_rows(
            connection, fmt::format("SELECT DEFAULT_CHARACTER_SET_NAME, "
                                    "DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                                    "WHERE SCHEMA_NAME = {}",
                                    literal(database))));
    // A database that does not exist answers the defaults and no tables.
    DatabaseOverview overview;
    overview.database = std::string(database);
    overview.charset = "utf8mb4";
    overview.collation = "utf8mb4_unicode_ci";
    if (!schemata.empty()) {
        overview.charset =
            mysql_driver::mysql_row_opt_string(schemata.front(), 0).value_or(overview.charset);
        overview.collation =
            mysql_driver::mysql_row_opt_string(schemata.front(), 1).value_or(overview.collation);
    }
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_driver::mysql_query_rows(
                   connection,
                   fmt::format("SELECT TABLE_NAME, ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, "
                               "TABLE_COLLATION, IFNULL(TABLE_COMMENT, '') FROM "
                               "information_schema.TABLES WHERE TABLE_SCHEMA = {} AND TABLE_TYPE = "
                               "'BASE TABLE' ORDER BY TABLE_NAME",
                               literal(database))));
    overview.tables.reserve(rows.size());
    for (const MysqlRow& row : rows) {
        OverviewTable line;
        line.name = text_or_empty(row, 0);
        line.engine = mysql_driver::mysql_row_opt_string(row, 1).value_or("InnoDB");
        line.rows = mysql_driver::mysql_row_int(row, 2);
        line.data_bytes = mysql_driver::mysql_row_int(row, 3);
        line.index_bytes = mysql_driver::mysql_row_int(row, 4);
        line.total_bytes = line.data_bytes + line.index_bytes;
        line.collation = text_or_empty(row, 5);
        line.comment = text_or_empty(row, 6);
        overview.size_bytes += line.total_bytes;
        overview.data_bytes += line.data_bytes;
        overview.index_bytes += line.index_bytes;
        overview.total_rows_approx += line.rows;
        overview.tables.push_back(std::move(line));
    }
    overview.table_count = overview.tables.size();
    return overview;
}

}  // namespace

namespace {

// Whether the row's index is hidden from the optimizer: MariaDB's IGNORED
// says YES, MySQL's IS_VISIBLE says NO. Looked up by name among the columns
// after the fixed eight; a server with neither has only visible indexes.
bool hidden_index(const MysqlRow& row) {
    if (!row.columns) return false;
    for (std::size_t i = kIndexFixedColumns; i < row.columns->size(); ++i) {
        const std::string& column = (*row.columns)[i];
        const std::string value = util::to_upper_ascii(text_or_empty(row, i));
        if (column == "IGNORED") return value == "YES";
        if (column == "IS_VISIBLE") return value == "NO";
    }
    return false;
}

}  // namespace

std::vector<sql::IndexInfo> mysql_rows_to_indexes(const std::vector<MysqlRow>& rows) {
    // std::string compares as unsigned bytes: PRIMARY, Zeta, a_idx, alpha.
    std::map<std::string, sql::IndexInfo> indexes;
    for (const MysqlRow& row : rows) {
        const std::string name = text_or_empty(row, 0);
        const std::string comment = text_or_empty(row, 5);
        auto [it, created] = indexes.try_emplace(name);
        sql::IndexInfo& index = it->second;
        if (created) {
            index.name = name;
            index.index_type = text_or_empty(row, 2);
            index.unique = mysql_driver::mysql_row_int(row, 1) == 0;
            index.comment = comment;
            index.visible = !hidden_index(row);
        }
        if (auto column = mysql_driver::mysql_row_opt_string(row, 3)) {
            index.add_column(std::move(*column));
            // SUB_PART: the prefix length; COLLATION: A, D, or NULL (not sorted).
            if (mysql_driver::mysql_row_opt_string(row, 6))
                index.sub_parts.back() = mysql_driver::mysql_row_int(row, 6);
            index.descending.back() = text_or_empty(row, 7) == "D";
        }
        if (index.comment.empty()) index.comment = comment;
    }
    std::vector<sql::IndexInfo> listed;
    listed.reserve(indexes.size());
    for (auto& [name, index] : indexes) listed.push_back(std::move(index));
    return listed;
}

namespace {

// Where a quoted run that starts at `at` (on its quote) ends: one past its
// closing quote. A doubled quote stays inside, and in a string literal so
// does the character after a backslash; an unclosed run ends the text.
std::size_t quoted_end(std::string_view text, std::size_t at) {
    const char quote = text[at];
    std::size_t i = at + 1;
    while (i < text.size()) {
        if (quote == '\'' && text[i] == '\\') {
            i += 2;
        } else if (text[i] != quote) {
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            i += 2;
        } else {
            return i + 1;
        }
    }
    return text.size();
}

bool is_quote(char c) { return c == '`' || c == '"' || c == '\''; }

// Where the parenthesised part that starts at `at` (on its "(") ends: one
// past its closing parenthesis, quoted runs taken whole.
std::size_t group_end(std::string_view text, std::size_t at) {
    int depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (is_quote(c)) {
            i = quoted_end(text, i);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return i + 1;
        ++i;
    }
    return text.size();
}

// The definitions between the statement's first parenthesis and its match
// (columns, keys, constraints), split at the commas that stand outside
// quotes and inner parentheses.
std::vector<std::string_view> table_definitions(std::string_view statement) {
    std::vector<std::string_view> definitions;
    std::size_t i = 0;
    while (i < statement.size() && statement[i] != '(')
        i = is_quote(statement[i]) ? quoted_end(statement, i) : i + 1;
    const std::size_t body_end = group_end(statement, i);
    std::size_t start = ++i;
    while (i + 1 < body_end) {
        const char c = statement[i];
        if (is_quote(c)) {
            i = quoted_end(statement, i);
        } else if (c == '(') {
            i = group_end(statement, i);
        } else {
            if (c == ',') {
                definitions.push_back(statement.substr(start, i - start));
                start = i + 1;
            }
            ++i;
        }
    }
    if (start < body_end) definitions.push_back(statement.substr(start, body_end - 1 - start));
    return definitions;
}

struct DefinitionToken {
    // A bare word, a quoted name (unquoted), or anything else: a string
    // literal, a parenthesised part or a sign, none of which is looked into.
    enum class Kind { word, name, other } kind;
    std::string text;
};

bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || c == '_' || c == '$' || byte >= 0x80;
}

std::vector<DefinitionToken> definition_tokens(std::string_view definition) {
    std::vector<DefinitionToken> tokens;
    std::size_t i = 0;
    while (i < definition.size()) {
        const char c = definition[i];
        std::size_t end = i + 1;
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
            continue;
        }
        if (c == '`' || c == '"') {
            end = quoted_end(definition, i);
            std::string name;
            for (std::size_t k = i + 1; k + 1 < end; ++k) {
                name.push_back(definition[k]);
                if (definition[k] == c) ++k;
            }
            tokens.push_back({DefinitionToken::Kind::name, std::move(name)});
        } else if (c == '\'' || c == '(') {
            end = c == '(' ? group_end(definition, i) : quoted_end(definition, i);
            tokens.push_back({DefinitionToken::Kind::other, {}});
        } else if (is_word_byte(c)) {
            while (end < definition.size() && is_word_byte(definition[end])) ++end;
            tokens.push_back(
                {DefinitionToken::Kind::word, std::string(definition.substr(i, end - i))});
        } else {
            tokens.push_back({DefinitionToken::Kind::other, {}});
        }
        i = end;
    }
    return tokens;
}

}  // namespace

namespace {

// The index a definition declares, by its name ("PRIMARY" for the primary
// key), and where its tokens go on after the name; none for a column, a
// constraint or a check.
std::optional<std::pair<std::string, std::size_t>> declared_index(
    const std::vector<DefinitionToken>& tokens) {
    const auto word_at = [&](std::size_t k, std::string_view word) {
        return k < tokens.size() && tokens[k].kind == DefinitionToken::Kind::word &&
               util::to_upper_ascii(tokens[k].text) == word;
    };
    if (word_at(0, "PRIMARY") && word_at(1, "KEY")) return std::pair{std::string("PRIMARY"), 2};
    std::size_t at = 0;
    if (word_at(0, "UNIQUE") || word_at(0, "FULLTEXT") || word_at(0, "SPATIAL")) at = 1;
    if (word_at(at, "KEY") || word_at(at, "INDEX"))
        ++at;
    else if (at == 0)
        return std::nullopt;
    // Columns, constraints and checks start otherwise; a key always carries
    // its name here.
    if (at >= tokens.size() || tokens[at].kind == DefinitionToken::Kind::other ||
        word_at(at, "USING"))
        return std::nullopt;
    return std::pair{tokens[at].text, at + 1};
}

// A token of what follows an index's parts: a string literal's text is kept
// (unescaped), and MySQL's version comments are read through.
struct OptionToken {
    enum class Kind { word, name, text, equals, other } kind;
    std::string text;
};

std::vector<OptionToken> option_tokens(std::string_view tail) {
    std::vector<OptionToken> tokens;
    std::size_t i = 0;
    while (i < tail.size()) {
        const char c = tail[i];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (tail.substr(i, 3) == "/*!") {
            i += 3;
            while (i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i])) != 0) ++i;
        } else if (tail.substr(i, 2) == "*/") {
            i += 2;
        } else if (c == '`' || c == '"') {
            const std::size_t end = quoted_end(tail, i);
            std::string name;
            for (std::size_t k = i + 1; k + 1 < end; ++k) {
                name.push_back(tail[k]);
                if (tail[k] == c) ++k;
            }
            tokens.push_back({OptionToken::Kind::name, std::move(name)});
            i = end;
        } else if (c == '\'') {
            const std::size_t end = quoted_end(tail, i);
            tokens.push_back({OptionToken::Kind::text,
                              *unquote_literal(tail.substr(i, end - i), OnMalformed::keep)});
            i = end;
        } else if (c == '=') {
            tokens.push_back({OptionToken::Kind::equals, {}});
            ++i;
        } else if (is_word_byte(c)) {
            std::size_t end = i;
            while (end < tail.size() && is_word_byte(tail[end])) ++end;
            tokens.push_back({OptionToken::Kind::word, std::string(tail.substr(i, end - i))});
            i = end;
        } else {
            tokens.push_back({OptionToken::Kind::other, {}});
            i = c == '(' ? group_end(tail, i) : i + 1;
        }
    }
    return tokens;
}

// A word that can stand bare in a statement: letters, digits and "_" only.
bool is_plain_word(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

std::string string_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// The options after the parts that `definition` (an index's) carries.
std::string index_options(std::string_view definition) {
    std::size_t i = 0;
    while (i < definition.size() && definition[i] != '(')
        i = is_quote(definition[i]) ? quoted_end(definition, i) : i + 1;
    if (i >= definition.size()) return "";
    const std::vector<OptionToken> tokens =
        option_tokens(definition.substr(group_end(definition, i)));
    const auto is = [&](std::size_t k, OptionToken::Kind kind) {
        return k < tokens.size() && tokens[k].kind == kind;
    };
    const auto word_at = [&](std::size_t k, std::string_view word) {
        return is(k, OptionToken::Kind::word) && util::to_upper_ascii(tokens[k].text) == word;
    };
    std::vector<std::string> options;
    for (std::size_t k = 0; k < tokens.size();) {
        if (word_at(k, "USING")) {
            k += 2;  // the method, kept apart
        } else if (word_at(k, "COMMENT")) {
            k += is(k + 1, OptionToken::Kind::equals) ? 3 : 2;  // the editor's own
        } else if (word_at(k, "IGNORED") || word_at(k, "VISIBLE") || word_at(k, "INVISIBLE")) {
            ++k;
        } else if (word_at(k, "NOT") && word_at(k + 1, "IGNORED")) {
            k += 2;
        } else if (word_at(k, "WITH") && word_at(k + 1, "PARSER") &&
                   (is(k + 2, OptionToken::Kind::name) || is(k + 2, OptionToken::Kind::word))) {
            options.push_back("WITH PARSER " + backticked(tokens[k + 2].text));
            k += 3;
        } else if (is(k, OptionToken::Kind::word) && is_plain_word(tokens[k].text) &&
                   std::isdigit(static_cast<unsigned char>(tokens[k].text[0])) == 0) {
            // NAME=value; a word alone this reading does not know is left
            // out, and so is a value that is neither a plain word nor a text.
            if (!is(k + 1, OptionToken::Kind::equals)) {
                ++k;
                continue;
            }
            const std::size_t v = k + 2;
            if (is(v, OptionToken::Kind::word) && is_plain_word(tokens[v].text)) {
                options.push_back(tokens[k].text + "=" + tokens[v].text);
            } else if (is(v, OptionToken::Kind::text)) {
                options.push_back(tokens[k].text + "=" + string_literal(tokens[v].text));
            }
            k = v + 1;
        } else {
            ++k;
        }
    }
    std::string joined;
    for (const std::string& option : options) joined += (joined.empty() ? "" : " ") + option;
    return joined;
}

}  // namespace

std::map<std::string, std::string> mysql_declared_index_types(std::string_view create_statement) {
    std::map<std::string, std::string> declared;
    for (std::string_view definition : table_definitions(create_statement)) {
        const std::vector<DefinitionToken> tokens = definition_tokens(definition);
        const auto word_at = [&](std::size_t k, std::string_view word) {
            return k < tokens.size() && tokens[k].kind == DefinitionToken::Kind::word &&
                   util::to_upper_ascii(tokens[k].text) == word;
        };
        const auto index = declared_index(tokens);
        if (!index) continue;
        const auto& [name, at] = *index;
        for (std::size_t k = at; k + 1 < tokens.size(); ++k) {
            if (!word_at(k, "USING")) continue;
            if (word_at(k + 1, "BTREE") || word_at(k + 1, "HASH"))
                declared[name] = util::to_upper_ascii(tokens[k + 1].text);
            break;
        }
    }
    return declared;
}

std::map<std::string, std::string> mysql_declared_index_options(std::string_view create_statement) {
    std::map<std::string, std::string> declared;
    for (std::string_view definition : table_definitions(create_statement)) {
        const auto index = declared_index(definition_tokens(definition));
        if (!index) continue;
        std::string options = index_options(definition);
        if (!options.empty()) declared[index->first] = std::move(options);
    }
    return declared;
}

util::Result<std::string> mysql_create_statement(const std::vector<MysqlRow>& rows) {
    if (rows.empty()) return util::fail("Sin resultado SHOW CREATE TABLE");
    return text_or_empty(rows.front(), 1);
}

const SchemaEngine kMysqlSchema{list_tables, list_columns,  list_indexes, list_foreign_keys,
                                table_ddl,   table_options, table_stats,  database_overview};

}  // namespace schema
