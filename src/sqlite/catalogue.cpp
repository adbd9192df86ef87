// The catalogue questions of the schema commands: tables, columns, indexes,
// foreign keys, the CREATE statement and sizes.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "sqlite/connection.h"
#include "util/text.h"

namespace sqlite {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        default:
            return "Blob";
    }
}

// Builds the error for a cell of the wrong storage class. Call it before any sqlite3_column_text
// on that cell, because SQLite leaves the reported type undefined after a conversion. A NULL in
// column 2 called "type" gives "Invalid column type Null at index: 2, name: type".
util::Error invalid_column_type(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_column_name(stmt, index);
    return util::Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                   storage_class_name(sqlite3_column_type(stmt, index)), index,
                                   util::utf8_lossy(name ? name : "")));
}

// Fetches text without looking at the storage class, so callers must have checked for SQLITE_TEXT
// first. Bytes that are not UTF-8 are an error here, whereas read_name replaces them.
util::Result<std::string> text_of(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    // The length comes from sqlite3_column_bytes, so text with embedded NULs is kept whole. It
    // must be asked for after sqlite3_column_text, which may convert the value and change its
    // size.
    std::string value(text ? text : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    if (auto valid = util::validate_utf8(value); !valid) {
        return util::fail(fmt::format("Conversion error from type Text at index: {}, {}", index,
                                      valid.error().message()));
    }
    return value;
}

// A text column's bytes as the file stores them.
util::Result<std::string> read_text_as_stored(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) != SQLITE_TEXT)
        return std::unexpected(invalid_column_type(stmt, index));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return std::string(text ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

// A name read from the catalogue, bytes that are not UTF-8 as U+FFFD, so
// that one such name does not hide the others.
util::Result<std::string> read_name(sqlite3_stmt* stmt, int index) {
    // Only the bytes are forgiven: a NULL or a number in the column still fails, and callers use
    // that to notice a missing name.
    TRY_ASSIGN(std::string stored, read_text_as_stored(stmt, index));
    return util::utf8_lossy(stored);
}

// Steps a statement that reads one row; false at its end; SQLite's text on
// failure.
util::Result<bool> next_row(sqlite3* db, const Statement& stmt) {
    // The error text belongs to the connection, not the statement, so the caller must hold the
    // connection's mutex from the step until last_error has copied it.
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return util::fail(last_error(db));
}

util::Result<Statement> prepare_query(sqlite3* db, std::string_view sql) {
    TRY_ASSIGN(Statement stmt, prepare(db, sql));
    // SQL that holds no statement compiles without error to a null handle. It is turned into a
    // failure here so that callers can step the result unchecked; the text is SQLite's own message
    // for "no error".
    if (!stmt) return util::fail("not an error");
    return stmt;
}

// The primary-key columns of a table, in key order.
std::vector<std::string> primary_key_columns(sqlite3* db, const std::string& table) {
    std::vector<std::pair<std::int32_t, std::string>> keyed;
    auto stmt = prepare_query(db, "PRAGMA table_info(" + quote_identifier(table) + ")");
    // There is no error to return: a parent that cannot be read gives an empty list, and the
    // foreign key then keeps its empty column names.
    if (!stmt) return {};
    for (;;) {
        auto more = next_row(db, *stmt);
        if (!more || !*more) break;
        auto name = read_name(stmt->get(), 1);
        auto pk = read_int32(stmt->get(), 5);
        // Column 5 is the 1-based position within the primary key, and 0 for a column outside it.
        if (name && pk && *pk > 0) keyed.emplace_back(*pk, std::move(*name));
    }
    std::ranges::sort(keyed);
    std::vector<std::string> names;
    for (auto& [position, name] : keyed) names.push_back(std::move(name));
    return names;
}

}  // namespace

util::Result<std::string> read_text(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) != SQLITE_TEXT)
        return std::unexpected(invalid_column_type(stmt, index));
    return text_of(stmt, index);
}

util::Result<std::optional<std::string>> read_optional_text(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    // NULL is tested before the text check, since it is a valid answer here; any other class that
    // is not text still fails.
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return std::unexpected(invalid_column_type(stmt, index));
    TRY_ASSIGN(std::string value, text_of(stmt, index));
    return std::optional<std::string>(std::move(value));
}

util::Result<std::int64_t> read_int64(sqlite3_stmt* stmt, int index) {
    // sqlite3_column_int64 would convert silently, giving 0 for NULL and 12 for the text "12abc",
    // so the class is checked first.
    if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER)
        return std::unexpected(invalid_column_type(stmt, index));
    return sqlite3_column_int64(stmt, index);
}

util::Result<std::int32_t> read_int32(sqlite3_stmt* stmt, int index) {
    TRY_ASSIGN(std::int64_t value, read_int64(stmt, index));
    // The range is checked before narrowing: 2147483648 is refused, where the cast would give
    // -2147483648.
    if (value < INT32_MIN || value > INT32_MAX) {
        return util::fail(fmt::format("Integer {} out of range at index {}", value, index));
    }
    return static_cast<std::int32_t>(value);
}

util::Result<std::vector<std::string>> sqlite_list_tables(const SqliteHandle& handle) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    // NOCASE folds ASCII letters, so "apple" sorts before "Zoo"; the default binary order would
    // put every capital first.
    TRY_ASSIGN(
        Statement stmt,
        prepare_query(
            conn.db,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name COLLATE NOCASE"));
    std::vector<std::string> names;
    for (;;) {
        TRY_ASSIGN(bool more, next_row(conn.db, stmt));
        if (!more) break;
        // As stored: the overview reads each table's figures by it.
        TRY_ASSIGN(std::string name, read_text_as_stored(stmt.get(), 0));
        names.push_back(std::move(name));
    }
    return names;
}

// Refuses a name that was altered by the lossy conversion, since the object cannot be found by it.
// A replacement character alone proves nothing, because a stored name may really contain U+FFFD,
// so the catalogue decides.
util::Status sqlite_check_name(const SqliteHandle& handle, const std::string& name) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    // Without U+FFFD the name cannot have been altered, so it passes with no lock and no query.
    // This does not say that the object exists.
    if (name.find(kReplacement) == std::string::npos) return {};
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    TRY_ASSIGN(Statement stmt,
               prepare_query(conn.db, "SELECT 1 FROM sqlite_master WHERE name = ?1"));
    // The length is passed explicitly, so no terminator is needed, and SQLITE_TRANSIENT makes
    // SQLite copy the bytes.
    if (sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        return util::fail(last_error(conn.db));
    }
    TRY_ASSIGN(bool found, next_row(conn.db, stmt));
    // An exact match on the stored bytes means that the U+FFFD belongs to the name itself.
    if (found) return {};
    return util::fail(
        fmt::format("El nombre «{}» no es UTF-8 válido; no se puede usar desde aquí.", name));
}

util::Result<std::vector<sql::ColumnInfo>> sqlite_list_columns(const SqliteHandle& handle,
                                                               const std::string& table) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    TRY_ASSIGN(Statement stmt,
               prepare_query(conn.db, "PRAGMA table_info(" + quote_identifier(table) + ")"));
    std::vector<sql::ColumnInfo> columns;
    for (;;) {
        TRY_ASSIGN(bool more, next_row(conn.db, stmt));
        if (!more) break;
        sql::ColumnInfo column;
        TRY_ASSIGN(column.name, read_name(stmt.get(), 1));
        TRY_ASSIGN(column.type, read_text(stmt.get(), 2));
        TRY_ASSIGN(std::int32_t notnull, read_int32(stmt.get(), 3));
        // The default is SQL expression text, so DEFAULT 'x' arrives with its quotes; a column
        // without a default gives an empty optional.
        TRY_ASSIGN(column.default_val, read_optional_text(stmt.get(), 4));
        TRY_ASSIGN(std::int32_t pk, read_int32(stmt.get(), 5));
        column.nullable = notnull == 0;
        // Each column of a composite key gets "PRI"; the position within the key is not kept.
        column.key = pk > 0 ? "PRI" : "";
        columns.push_back(std::move(column));
    }
    return columns;
}

util::Result<std::vector<sql::IndexInfo>> sqlite_list_indexes(const SqliteHandle& handle,
                                                              const std::string& table) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    TRY_ASSIGN(Statement list,
               prepare_query(conn.db, "PRAGMA index_list(" + quote_identifier(table) + ")"));
    std::vector<sql::IndexInfo> indexes;
    for (;;) {
        TRY_ASSIGN(bool more, next_row(conn.db, list));
        if (!more) break;
        sql::IndexInfo index;
        // Both forms are needed: index_info must be asked with the stored bytes, as a name with
        // replaced bytes would match no index.
        TRY_ASSIGN(std::string stored_name, read_text_as_stored(list.get(), 1));
        index.name = util::utf8_lossy(stored_name);
        TRY_ASSIGN(std::int32_t unique, read_int32(list.get(), 2));
        // A constant, because index_list reports no index type.
        index.index_type = "BTREE";
        index.unique = unique != 0;
        // The columns of one index: expressions and the row id have no name
        // and are left out; a failure here keeps what was read.
        if (auto info = prepare_query(conn.db,
                                      "PRAGMA index_info(" + quote_identifier(stored_name) + ")")) {
            for (;;) {
                auto step = next_row(conn.db, *info);
                if (!step || !*step) break;
                // An expression or the row id comes with a NULL name, which read_name refuses;
                // that failure is what skips it.
                if (auto name = read_name(info->get(), 2)) index.add_column(std::move(*name));
            }
        }
        indexes.push_back(std::move(index));
    }
    return indexes;
}

util::Result<std::vector<sql::ForeignKeyInfo>> sqlite_list_foreign_keys(const SqliteHandle& handle,
                                                                        const std::string& table) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    TRY_ASSIGN(Statement stmt,
               prepare_query(conn.db, "PRAGMA foreign_key_list(" + quote_identifier(table) + ")"));
    struct Key {
        sql::ForeignKeyInfo info;
        // Rows that name no parent column refer to the parent's primary key.
        std::vector<bool> implicit;
        std::string stored_parent;
    };
    // Ordered by id, which also fixes the order of the result.
    std::map<std::int32_t, Key> keys;
    for (;;) {
        TRY_ASSIGN(bool more, next_row(conn.db, stmt));
        if (!more) break;
        TRY_ASSIGN(std::int32_t id, read_int32(stmt.get(), 0));
        TRY_ASSIGN(std::string from, read_name(stmt.get(), 3));
        std::optional<std::string> to;
        if (sqlite3_column_type(stmt.get(), 4) != SQLITE_NULL) {
            TRY_ASSIGN(to, read_name(stmt.get(), 4));
        }
        TRY_ASSIGN(std::string parent, read_text_as_stored(stmt.get(), 2));
        TRY_ASSIGN(std::string on_update, read_text(stmt.get(), 5));
        TRY_ASSIGN(std::string on_delete, read_text(stmt.get(), 6));
        // The first row of an id sets the key's name, parent and actions; later rows of that id
        // only add their column pair.
        auto [it, created] = keys.try_emplace(id);
        Key& key = it->second;
        if (created) {
            key.info.name = fmt::format("fk_{}_{}", table, id);
            key.info.referenced_table = util::utf8_lossy(parent);
            // The stored form is kept for the primary-key lookup after the loop. The parent is
            // moved only here, after the lossy copy was taken from it.
            key.stored_parent = std::move(parent);
            key.info.on_update = std::move(on_update);
            key.info.on_delete = std::move(on_delete);
        }
        key.info.columns.push_back(std::move(from));
        // The three lists grow together, so index i means the same column pair in columns,
        // implicit and referenced_columns.
        key.implicit.push_back(!to.has_value());
        key.info.referenced_columns.push_back(to.value_or(""));
    }
    std::vector<sql::ForeignKeyInfo> result;
    for (auto& [id, key] : keys) {
        if (std::ranges::find(key.implicit, true) != key.implicit.end()) {
            // Runs under the lock already taken above, and only for keys that need it.
            const std::vector<std::string> pk = primary_key_columns(conn.db, key.stored_parent);
            for (std::size_t i = 0; i < key.implicit.size(); ++i) {
                // For FOREIGN KEY (a, b) REFERENCES p, where p has PRIMARY KEY (x, y), the names
                // "", "" become x, y. The bound on pk leaves the empty name when the parent has
                // fewer key columns or could not be read.
                if (key.implicit[i] && i < pk.size()) key.info.referenced_columns[i] = pk[i];
            }
        }
        result.push_back(std::move(key.info));
    }
    return result;
}

util::Result<std::string> sqlite_table_ddl(const SqliteHandle& handle, const std::string& table) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    // The comparison is exact, including case: "orders" does not find a table created as "Orders",
    // although SQLite would accept either spelling in a query. Views are not found either.
    TRY_ASSIGN(
        Statement stmt,
        prepare_query(conn.db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    if (sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        return util::fail(last_error(conn.db));
    }
    TRY_ASSIGN(bool found, next_row(conn.db, stmt));
    if (!found) return util::fail("Query returned no rows");
    TRY_ASSIGN(std::optional<std::string> sql, read_optional_text(stmt.get(), 0));
    if (!sql) return util::fail("DDL no disponible para la tabla");
    return std::move(*sql);
}

util::Result<sql::TableSizeStats> sqlite_table_stats(const SqliteHandle& handle,
                                                     const std::string& table) {
    SqliteConnection& conn = *handle.connection;
    std::lock_guard lock(conn.mutex);
    // COUNT(*) has to walk the table or one of its indexes, so on a large table the connection
    // stays locked for that long.
    TRY_ASSIGN(Statement count_stmt,
               prepare_query(conn.db, "SELECT COUNT(*) FROM " + quote_identifier(table)));
    TRY_ASSIGN(bool counted, next_row(conn.db, count_stmt));
    if (!counted) return util::fail("Query returned no rows");
    TRY_ASSIGN(std::int64_t rows, read_int64(count_stmt.get(), 0));

    // The size PRAGMAs count as 0 when they fail in any way.
    auto pragma_value = [&](const char* sql) -> std::int64_t {
        auto stmt = prepare_query(conn.db, sql);
        if (!stmt) return 0;
        auto row = next_row(conn.db, *stmt);
        if (!row || !*row) return 0;
        return read_int64(stmt->get(), 0).value_or(0);
    };
    // Both figures describe the main database as a whole, so total_bytes is the size of that
    // database and not of this table. With 1000 pages of 4096 bytes it is 4096000 for whichever
    // table is asked.
    const std::int64_t page_count = pragma_value("PRAGMA page_count");
    const std::int64_t page_size = pragma_value("PRAGMA page_size");

    sql::TableSizeStats stats;
    stats.name = table;
    stats.database = "main";
    stats.rows = rows > 0 ? static_cast<std::uint64_t>(rows) : 0;
    // Saturating product: a negative factor or overflow never wraps round.
    if (page_count > 0 && page_size > 0) {
        // The product is formed in 128 bits, where two positive 64-bit factors cannot overflow,
        // and is then capped at UINT64_MAX. The test for positive factors must come first, as a
        // negative one would turn into a huge unsigned value.
        const auto a =
            static_cast<unsigned __int128>(page_count) * static_cast<unsigned __int128>(page_size);
        stats.total_bytes = a > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(a);
    }
    return stats;
}

}  // namespace sqlite
