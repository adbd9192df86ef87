#pragma once
// Real SQLite files for the tests of the SQLite layer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "sqlite/sqlite.h"
#include "support/invoke_process.h"
#include "util/json.h"

namespace sqlite_test {

// The program turns URI file names off before anything else; so do the tests.
class UriOffEnvironment : public ::testing::Environment {
public:
    void SetUp() override { sqlite::disable_uri_file_names(); }
};

// Writes a database file with `script` run on it, through a connection of
// its own that is closed again.
inline void make_database(const std::string& path, const std::string& script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The JSON answer of a result without its time, which no test can know.
inline util::Json without_time(const sql::QueryResult& result) {
    util::Json json = util::Json::parse(sql::query_result_json(result));
    EXPECT_TRUE(json["execution_ms"].is_number_unsigned());
    json.erase("execution_ms");
    return json;
}

}  // namespace sqlite_test
