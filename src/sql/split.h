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
// Statements are trimmed of Unicode white space; empty statements and
// statements that hold only comments are dropped (there is nothing to run),
// so a script of comments alone gives an empty list like an empty script.

#include <string>
#include <string_view>
#include <vector>

namespace sql {

enum class Dialect { generic, mysql, postgres, sqlite };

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
