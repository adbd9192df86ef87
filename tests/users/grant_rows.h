#pragma once
// Rows of the grant tables as the client library gives them, built by the
// tests that feed the readers what a server would answer.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mysql_driver/mysql.h"

namespace users_test {

// A row with these columns and values (nullopt: SQL NULL).
inline mysql_driver::MysqlRow row(
    std::vector<std::pair<std::string, std::optional<std::string>>> cells) {
    auto names = std::make_shared<std::vector<std::string>>();
    mysql_driver::MysqlRow out;
    for (auto& [name, value] : cells) {
        names->push_back(name);
        out.cells.push_back(std::move(value));
    }
    out.columns = std::move(names);
    return out;
}

}  // namespace users_test
