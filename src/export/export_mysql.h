#pragma once
// The MySQL/MariaDB side of the export. Private to src/export.

#include <cstdint>
#include <string>
#include <vector>

#include "export/dump_format.h"
#include "mysql_driver/mysql.h"
#include "util/result.h"

namespace sql_export::detail {

struct DumpJob {
    std::string database;
    std::vector<std::string> tables;  // the export list, in its order
    bool drop_database = false;
    bool create_database = false;
    bool drop_table = false;
    bool create_table = false;
    std::string data_mode;
    std::uint32_t max_insert_kb = 0;
};

// Writes the whole dump through `writer`, on a client connection of its own
// that reads every table in one consistent snapshot. Any failure to read
// rows, at the start of a table or in the middle, fails the dump.
util::Status write_mysql_dump(const mysql_driver::MysqlTarget& target, const DumpJob& job,
                              DumpWriter& writer);

}  // namespace sql_export::detail
