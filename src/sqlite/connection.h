#pragma once
// Inside the SQLite layer: the shared connection, statements that finalise
// themselves, and typed column reads for the catalogue queries.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"
#include "util/result.h"

namespace sqlite {

struct SqliteConnection {
    explicit SqliteConnection(sqlite3* handle) : db(handle) {}
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() {
        // Every statement is finalised before its operation returns, so the
        // close always succeeds.
        sqlite3_close(db);
    }

    std::mutex mutex;
    sqlite3* db;
    // Set by a time-out while a script runs; SQLite's progress callback reads
    // it, so a stop that lands between two statements is not lost.
    std::atomic<bool> stop_requested{false};
};

// The connection's current error text.
std::string last_error(sqlite3* db);

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            sqlite3_finalize(stmt_);
            stmt_ = std::exchange(other.stmt_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Prepares one statement (no flags); a text of comments alone gives an empty
// Statement.
util::Result<Statement> prepare(sqlite3* db, std::string_view sql);

// Typed reads of a result column.
util::Result<std::string> read_text(sqlite3_stmt* stmt, int index);
util::Result<std::optional<std::string>> read_optional_text(sqlite3_stmt* stmt, int index);
util::Result<std::int64_t> read_int64(sqlite3_stmt* stmt, int index);
util::Result<std::int32_t> read_int32(sqlite3_stmt* stmt, int index);

// A name as a quoted identifier: "..." with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace sqlite
