#pragma once
// The MySQL/MariaDB statements that take a script away from the database it
// is run in: USE x, CREATE [OR REPLACE] DATABASE|SCHEMA [IF NOT EXISTS] x and
// DROP DATABASE|SCHEMA [IF EXISTS] x. A script imported into one database
// that holds them for another one (a dump written with its own USE) would
// switch to, create or drop that other database instead.
//
// Statements are read by the server's lexical rules: white space and
// comments anywhere between the words, keywords in any case, names plain or
// between backquotes (`` inside for one) or double quotes, and /*! ... */ and
// /*M! ... */ read as the code they are, whatever version they name (a dump
// writes /*!40000 DROP DATABASE IF EXISTS `x`*/ and CREATE DATABASE
// /*!32312 IF NOT EXISTS*/ `x`). Names are compared exactly.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/split.h"
#include "sql/statement_reader.h"

namespace sql {

enum class DatabaseChange { use, create, drop };

// "USE", "CREATE DATABASE" or "DROP DATABASE".
std::string_view database_change_name(DatabaseChange change);

struct DatabaseStatement {
    DatabaseChange change = DatabaseChange::use;
    std::string database;
    friend bool operator==(const DatabaseStatement&, const DatabaseStatement&) = default;
};

// What one statement of a script does to a database, when it is one of the
// three kinds; nothing for every other statement.
std::optional<DatabaseStatement> mysql_database_statement(std::string_view statement);

// A database other than the chosen one that a script switches to, creates or
// drops, with what it does to it: each kind once, in the order USE, CREATE
// DATABASE, DROP DATABASE.
struct OtherDatabase {
    std::string database;
    std::vector<DatabaseChange> changes;
    friend bool operator==(const OtherDatabase&, const OtherDatabase&) = default;
};

// The other databases of split statements, in the order the script first
// names them.
std::vector<OtherDatabase> other_databases(std::span<const std::string> statements,
                                           std::string_view chosen);

// The statements without those that switch to, create or drop a database
// other than `chosen`, in their order.
std::vector<std::string> statements_kept_in(std::vector<std::string> statements,
                                            std::string_view chosen);
std::vector<ScriptStatement> statements_kept_in(std::vector<ScriptStatement> statements,
                                                std::string_view chosen);

// The statements of `all` without those, read one at a time. `all` must
// outlive it.
class StatementsKeptIn final : public StatementStream {
public:
    StatementsKeptIn(StatementStream& all, std::string chosen);
    util::Result<std::optional<ScriptStatement>> next() override;
    util::Result<std::size_t> count() override;
    std::unique_ptr<StatementStream> again() const override;

private:
    StatementStream& all_;
    std::unique_ptr<StatementStream> owned_;  // a stream of its own, for again()
    std::string chosen_;
    std::optional<std::size_t> count_;
};

}  // namespace sql
