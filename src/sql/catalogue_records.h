#pragma once
// The schema records that every engine's catalogue readers fill and the
// schema commands answer, with their JSON form (keys in this order).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace sql {

struct ColumnInfo {
    std::string name;
    std::string type;
    bool nullable = false;
    std::string key;
    std::optional<std::string> default_val;
    std::string extra;
    std::string comment;
    std::optional<std::string> charset;
    std::optional<std::string> collation;
};

struct IndexInfo {
    std::string name;
    std::string index_type;
    bool unique = false;
    std::vector<std::string> columns;
    std::string comment;
    // One entry per column, in the same order: the prefix length (null for
    // the whole column) and whether the part is sorted descending.
    std::vector<std::optional<std::uint64_t>> sub_parts;
    std::vector<bool> descending;
    // False for an index the optimizer is told to leave alone (MariaDB
    // IGNORED, MySQL INVISIBLE).
    bool visible = true;
    // The index method as the table's definition names it ("BTREE" or
    // "HASH"), empty where it names none: MySQL's catalogue reports BTREE
    // for a HASH index of InnoDB and its engine's default where none was
    // named, and a rewrite must say what the definition said.
    std::string declared_type;
    // The other options the definition gives the index after its parts
    // (KEY_BLOCK_SIZE=8, WITH PARSER `p`), written again as a statement
    // takes them; a rewrite that left them out would drop them.
    std::string declared_options;

    // Appends a part over the whole column, ascending.
    void add_column(std::string column) {
        columns.push_back(std::move(column));
        sub_parts.emplace_back();
        descending.push_back(false);
    }
};

struct ForeignKeyInfo {
    std::string name;
    std::vector<std::string> columns;
    std::string referenced_table;
    std::vector<std::string> referenced_columns;
    std::string on_update;
    std::string on_delete;
};

// The size of one table as the PostgreSQL and SQLite layers report it.
struct TableSizeStats {
    std::string name;
    std::string database;
    std::string comment;
    std::uint64_t rows = 0;
    std::uint64_t total_bytes = 0;
};

inline util::Json to_json(const ColumnInfo& c) {
    util::Json j = util::Json::object();
    j["name"] = c.name;
    j["type"] = c.type;
    j["nullable"] = c.nullable;
    j["key"] = c.key;
    j["default_val"] = util::json_or_null(c.default_val);
    j["extra"] = c.extra;
    j["comment"] = c.comment;
    j["charset"] = util::json_or_null(c.charset);
    j["collation"] = util::json_or_null(c.collation);
    return j;
}

inline util::Json to_json(const IndexInfo& i) {
    util::Json j = util::Json::object();
    j["name"] = i.name;
    j["index_type"] = i.index_type;
    j["unique"] = i.unique;
    j["columns"] = i.columns;
    j["comment"] = i.comment;
    util::Json sub_parts = util::Json::array();
    for (const auto& length : i.sub_parts) sub_parts.push_back(util::json_or_null(length));
    j["sub_parts"] = std::move(sub_parts);
    util::Json descending = util::Json::array();
    for (bool d : i.descending) descending.push_back(d);
    j["descending"] = std::move(descending);
    j["visible"] = i.visible;
    j["declared_type"] = i.declared_type;
    j["declared_options"] = i.declared_options;
    return j;
}

inline util::Json to_json(const ForeignKeyInfo& f) {
    util::Json j = util::Json::object();
    j["name"] = f.name;
    j["columns"] = f.columns;
    j["referenced_table"] = f.referenced_table;
    j["referenced_columns"] = f.referenced_columns;
    j["on_update"] = f.on_update;
    j["on_delete"] = f.on_delete;
    return j;
}

}  // namespace sql
