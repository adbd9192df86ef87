#pragma once
// Cutting a script into single statements, and the first-word tests that say
// whether a statement returns rows. The engines never receive more than one
// statement at a time, so the lexical rules of each engine decide where a
// statement ends:
//
//  - every dialect: '...' text with '' inside, "..." and `...` names,
//    -- line comments and /* */ block comments; one leading U+FEFF of the
//    script is dropped;
//  - Dialect::mysql: a backslash escapes the next character inside '...' and
//    "...", # starts a line comment, and -- starts one only when a blank or
//    a control character follows (SELECT 5--1 is a subtraction);
//    /*! ... */ and /*M! ... */ are code to the server, not comments;
//  - Dialect::postgres: $$...$$ and $tag$...$tag$ bodies, E'...' text with
//    backslash escapes, nested /* */ comments;
//  - Dialect::generic and Dialect::sqlite: no escape character.
//
// A statement is never cut inside a body that holds semicolons of its own:
//
//  - Dialect::mysql: a line "DELIMITER x" (any case, at the start of a line,
//    outside quotes and comments) makes x the end of a statement until the
//    next such line, as the mariadb client does; the line itself is no
//    statement. While the end is ";", the BEGIN ... END blocks of CREATE
//    PROCEDURE, FUNCTION, TRIGGER and EVENT, and a top-level
//    BEGIN NOT ATOMIC ... END, hold their semicolons (BEGIN and CASE open a
//    level, END closes one unless IF, LOOP, WHILE, REPEAT or FOR follows it);
//  - Dialect::sqlite: CREATE [TEMP] TRIGGER ... BEGIN ... END ends only at
//    the semicolon after that END, as sqlite3_complete decides;
//  - Dialect::postgres: CREATE [OR REPLACE] FUNCTION | PROCEDURE with a
//    BEGIN ATOMIC ... END body, as psql decides.
//
// Statements are trimmed of Unicode white space; empty statements and
// statements that hold only comments are dropped (there is nothing to run),
// so a script of comments alone gives an empty list like an empty script.
// The work is linear in the script's length.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

enum class Dialect { generic, mysql, postgres, sqlite };

// One statement of a script as it will be run, and the 1-based line of the
// script where its code begins: its first character that is neither blank
// nor part of a comment.
struct ScriptStatement {
    std::string text;
    std::size_t line = 1;

    bool operator==(const ScriptStatement&) const = default;
};

std::vector<ScriptStatement> split_script(std::string_view script, Dialect dialect);

// The texts of split_script alone.
std::vector<std::string> split_sql_statements(std::string_view script, Dialect dialect);

// The statement with leading white space and comments (by the dialect's
// rules) removed.
std::string_view skip_leading_comments(std::string_view statement, Dialect dialect);

// Row tests: after leading white space and comments, the lower-cased text
// begins with one of the engine's prefixes.
//  generic (PostgreSQL): select, with, explain, show, "table ", values
//  mysql:                select, with, show, explain, describe, "desc ", "table ", values
//  sqlite:               select, with, explain, pragma, values
// A prefix ending in a blank needs exactly that space ("desc\tt" is not one).
bool statement_returns_rows(std::string_view statement);
bool mysql_statement_returns_rows(std::string_view statement);
bool sqlite_statement_returns_rows(std::string_view statement);

// The test of a dialect: mysql and sqlite their own, generic and postgres
// the general one.
bool returns_rows(std::string_view statement, Dialect dialect);

}  // namespace sql
