// The splitter and the row tests, per dialect, as one table of scripts.
#include "sql/split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/param_names.h"

namespace {

using sql::Dialect;
using Statements = std::vector<std::string>;

// Scripts go through the splitter and single statements through the row tests, each from a table
// whose entries become tests of their own. A table entry carries its input and the expected
// answer; the parameterised test calls the sql function and compares, and PrintTo makes a failing
// entry readable. The plain tests at the end cover what the tables have no field for: the line of
// each statement and the skipping of leading comments. A new rule for a dialect usually needs just
// one more entry.
struct SplitCase {
    // Handed to case_names to name the test, so it should say which rule the entry pins.
    const char* name;
    // The same text can split differently: "SELECT 5--1; SELECT 2" is one statement in generic,
    // where the dashes open a comment, and two in MySQL.
    Dialect dialect;
    // May hold lines meant for the MySQL client. A DELIMITER line changes the terminator and
    // yields no statement, so under "$$" the text "SELECT 1; SELECT 2$$" stays one. It counts just
    // when no statement is pending and nothing but blanks precede it on its line; comments on
    // earlier lines don't matter. Its argument may be quoted, and the rest of the line is ignored.
    // Without an argument it is plain text. A USE line ends with the line even without a
    // semicolon, unless the name is on the next line.
    std::string script;
    // In script order, without terminators or outer white space, Unicode blanks included. A
    // comment before code stays with its statement, while one with no code after it is dropped, so
    // a script of comments gives an empty list. An unclosed quote or comment runs to the end of
    // the script and is kept: "SELECT 'abc;" keeps its semicolon.
    Statements expected;
};

// The switch has no default, so compilers that check enum switches can warn when a dialect is
// added without a name here.
const char* dialect_name(Dialect dialect) {
    switch (dialect) {
        case Dialect::generic:
            return "generic";
        case Dialect::mysql:
            return "mysql";
        case Dialect::postgres:
            return "postgres";
        case Dialect::sqlite:
            return "sqlite";
    }
    // Reached just by a value outside the enumerators; without it the function would end without
    // returning, which is undefined behaviour.
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase. Otherwise a failing parameter may be shown as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << "{dialect: " << dialect_name(c.dialect)
        << ", script: " << test_support::quoted_text(c.script)
        << ", statements: " << test_support::quoted_list(c.expected) << "}";
}

// Ties the parameter type to the suite; TEST_P and INSTANTIATE_TEST_SUITE_P must both name this
// class.
class SplitTable : public ::testing::TestWithParam<SplitCase> {};

// The whole list is compared, so a missing cut, an extra one or a stray blank fails alike. The
// script is added to the message unescaped, to be read with its real line breaks.
TEST_P(SplitTable, Splits) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(sql::split_sql_statements(c.script, c.dialect), c.expected) << c.script;
}

constexpr Dialect G = Dialect::generic;
constexpr Dialect M = Dialect::mysql;
// "$$" and "$body$" open a string that just the same tag closes, so "$$;" inside "$body$" ends
// nothing. "$1" is a parameter, and a dollar inside a name such as a$b$ opens no string.
// Backslashes escape in E'...' but not in '...'. Block comments nest. Semicolons inside
// parentheses don't cut, as a rule may hold several commands; an unmatched ")" must not upset that
// count, so "SELECT 1); SELECT 2" still gives two. BEGIN ATOMIC opens a body, whereas "BEGIN;" is
// a statement by itself.
constexpr Dialect P = Dialect::postgres;
// Square brackets quote a name, so [it's] opens no string and [a;b] isn't cut; on Postgres they
// are ordinary, as in ARRAY[1]. Trigger bodies are kept whole, also after TEMPORARY or EXPLAIN,
// and the END of a CASE inside them doesn't close the body.
constexpr Dialect S = Dialect::sqlite;

// In a body, just the END that pairs with the opening BEGIN lets the next semicolon cut: "BEGIN
// SELECT 1; SELECT 2; END; CALL p()" has three semicolons and is cut at the third. Each IF, CASE,
// LOOP, WHILE, REPEAT or FOR block needs its own END, and one of them may be the whole body.
// Look-alikes must not count: the function IF(a > 0, a, 0), a parameter or variable called begin,
// a column called end. In "CASE ... 1 END FOR UPDATE" the END closes the CASE expression, and the
// FOR after it belongs to the query.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SplitTable,
    ::testing::Values(
        SplitCase{"two_statements", G, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"empty", G, "", {}}, SplitCase{"blank_and_semicolons", G, " ;\n; \t;", {}},
        SplitCase{"unicode_white_space_trimmed", G, "\u3000SELECT 1\u00a0;\u2028", {"SELECT 1"}},
        SplitCase{"bom_dropped", S, "\xEF\xBB\xBFSELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"only_first_bom", G, "\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
        SplitCase{
            "semicolon_in_quotes", G, "SELECT ';', \";\", `;`; X", {"SELECT ';', \";\", `;`", "X"}},
        SplitCase{"doubled_quotes_stay_inside", G, "SELECT 'a''b;c'; X", {"SELECT 'a''b;c'", "X"}},
        SplitCase{"doubled_double_quotes", S, "SELECT \"a\"\";\"; X", {"SELECT \"a\"\";\"", "X"}},
        SplitCase{"backslash_ordinary_generic",
                  G,
                  "SELECT 'a\\'; SELECT 'b'",
                  {"SELECT 'a\\'", "SELECT 'b'"}},
        SplitCase{
            "backslash_ordinary_sqlite", S, "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
        SplitCase{"backslash_escapes_mysql",
                  M,
                  "INSERT INTO t VALUES ('O\\'Brien');\nINSERT INTO t VALUES ('x');",
                  {"INSERT INTO t VALUES ('O\\'Brien')", "INSERT INTO t VALUES ('x')"}},
        SplitCase{"backslash_escapes_mysql_double",
                  M,
                  "SELECT \"a\\\";\"; X",
                  {"SELECT \"a\\\";\"", "X"}},
        SplitCase{
            "backslash_before_backslash_mysql", M, "SELECT 'a\\\\'; X", {"SELECT 'a\\\\'", "X"}},
        SplitCase{"backquote_no_escape_mysql", M, "SELECT `a\\`; X", {"SELECT `a\\`", "X"}},
        SplitCase{"line_comment_keeps_semicolon",
                  G,
                  "SELECT 1 -- a;b\n, 2; X",
                  {"SELECT 1 -- a;b\n, 2", "X"}},
        SplitCase{
            "block_comment_keeps_semicolon", G, "SELECT /* ; */ 1;X", {"SELECT /* ; */ 1", "X"}},
        SplitCase{"block_comment_two_stars", G, "SELECT 1 /* c **/; X", {"SELECT 1 /* c **/", "X"}},
        SplitCase{"trailing_comment_dropped", G, "UPDATE t SET x=1; -- fin", {"UPDATE t SET x=1"}},
        SplitCase{"comments_alone", G, "/* only */ -- and this\n", {}},
        SplitCase{"comment_before_code_kept", G, "-- listado\nSELECT 1", {"-- listado\nSELECT 1"}},
        SplitCase{
            "hash_is_code_generic", G, "SELECT 1 # x; SELECT 2", {"SELECT 1 # x", "SELECT 2"}},
        SplitCase{"hash_comment_mysql",
                  M,
                  "SELECT 1 # x; y\n; SELECT 2",
                  {"SELECT 1 # x; y", "SELECT 2"}},
        SplitCase{"hash_comment_alone_mysql", M, "SELECT 1; # fin", {"SELECT 1"}},
        SplitCase{
            "dashes_after_digit_generic", G, "SELECT 5--1; SELECT 2", {"SELECT 5--1; SELECT 2"}},
        SplitCase{
            "dashes_need_blank_mysql", M, "SELECT 5--1; SELECT 2", {"SELECT 5--1", "SELECT 2"}},
        SplitCase{"dash_comment_mysql", M, "SELECT 1 -- x;\n; X", {"SELECT 1 -- x;", "X"}},
        SplitCase{"single_hyphen", G, "SELECT 3-1; X", {"SELECT 3-1", "X"}},
        SplitCase{"executable_comment_mysql_kept",
                  M,
                  "/*!40101 SET NAMES utf8 */; X",
                  {"/*!40101 SET NAMES utf8 */", "X"}},
        SplitCase{"executable_comment_generic_dropped", G, "/*!40101 SET NAMES utf8 */; X", {"X"}},
        SplitCase{"dollar_body_postgres",
                  P,
                  "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql; "
                  "SELECT f()",
                  {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql",
                   "SELECT f()"}},
        SplitCase{"dollar_tag_postgres",
                  P,
                  "DO $body$ BEGIN PERFORM '$$;'; END $body$; SELECT 2",
                  {"DO $body$ BEGIN PERFORM '$$;'; END $body$", "SELECT 2"}},
        SplitCase{"dollar_ignored_generic", G, "SELECT $$a;b$$", {"SELECT $$a", "b$$"}},
        SplitCase{
            "dollar_parameter_postgres", P, "SELECT $1; SELECT $2", {"SELECT $1", "SELECT $2"}},
        SplitCase{
            "dollar_in_name_postgres", P, "SELECT a$b$; SELECT 2", {"SELECT a$b$", "SELECT 2"}},
        SplitCase{"escape_string_postgres", P, "SELECT E'it\\'s;'; X", {"SELECT E'it\\'s;'", "X"}},
        SplitCase{"plain_string_postgres", P, "SELECT 'a\\'; X", {"SELECT 'a\\'", "X"}},
        SplitCase{"nested_comment_postgres",
                  P,
                  "SELECT /* a /* b */ ; */ 1; X",
                  {"SELECT /* a /* b */ ; */ 1", "X"}},
        SplitCase{"open_quote_at_end", G, "SELECT 1; SELECT 'abc;", {"SELECT 1", "SELECT 'abc;"}},
        SplitCase{"open_block_comment_at_end",
                  G,
                  "SELECT 1; SELECT 2 /* x",
                  {"SELECT 1", "SELECT 2 /* x"}},
        SplitCase{"crlf_line_comment", G, "SELECT 1 -- a\r\n; X", {"SELECT 1 -- a", "X"}},
        SplitCase{
            "multibyte_passes", G, "SELECT 'ñ;€'; SELECT '😀'", {"SELECT 'ñ;€'", "SELECT '😀'"}},
        // Bodies that hold semicolons of their own stay whole.
        SplitCase{"sqlite_trigger",
                  S,
                  "CREATE TRIGGER t1r1 UPDATE ON t1 BEGIN SELECT 1; END; SELECT 2",
                  {"CREATE TRIGGER t1r1 UPDATE ON t1 BEGIN SELECT 1; END", "SELECT 2"}},
        SplitCase{"sqlite_temp_trigger_with_case",
                  S,
                  "create temporary trigger tr after insert on t begin\n"
                  "  update t set a = case when new.a > 1 then 1 end;\n"
                  "  insert into u values (new.a); -- ; end\n"
                  "end;\nINSERT INTO t VALUES (1)",
                  {"create temporary trigger tr after insert on t begin\n"
                   "  update t set a = case when new.a > 1 then 1 end;\n"
                   "  insert into u values (new.a); -- ; end\n"
                   "end",
                   "INSERT INTO t VALUES (1)"}},
        SplitCase{"sqlite_explain_trigger",
                  S,
                  "EXPLAIN CREATE TRIGGER tr DELETE ON t BEGIN SELECT 1; END; SELECT 2",
                  {"EXPLAIN CREATE TRIGGER tr DELETE ON t BEGIN SELECT 1; END", "SELECT 2"}},
        SplitCase{
            "sqlite_end_elsewhere",
            S,
            "CREATE TABLE t (\"end\" INT); SELECT CASE WHEN 1 THEN 2 END; BEGIN; END",
            {"CREATE TABLE t (\"end\" INT)", "SELECT CASE WHEN 1 THEN 2 END", "BEGIN", "END"}},
        SplitCase{"mysql_procedure",
                  M,
                  "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END; CALL p()",
                  {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "CALL p()"}},
        SplitCase{"mysql_nested_blocks",
                  M,
                  "CREATE DEFINER=`root`@`localhost` PROCEDURE p(IN x INT, begin INT)\n"
                  "outer_block: BEGIN\n"
                  "  DECLARE y INT DEFAULT 0;\n"
                  "  IF x > 0 THEN SET y = 1; ELSEIF x < 0 THEN SET y = -1; END IF;\n"
                  "  CASE x WHEN 1 THEN SET y = 10; ELSE BEGIN SET y = 20; END; END CASE;\n"
                  "  SET y = CASE WHEN y > 5 THEN 1 ELSE 0 END;\n"
                  "  SET @end = (CASE WHEN y THEN 1 END);\n"
                  "  inner_loop: LOOP LEAVE inner_loop; END LOOP inner_loop;\n"
                  "  WHILE y < 3 DO SET y = y + 1; END WHILE;\n"
                  "  REPEAT SET y = y - 1; UNTIL y <= 0 END REPEAT;\n"
                  "  FOR i IN 1..2 DO SELECT t.end FROM t; END FOR;\n"
                  "  SELECT y;\n"
                  "END outer_block;\nCALL p(1, 2)",
                  {"CREATE DEFINER=`root`@`localhost` PROCEDURE p(IN x INT, begin INT)\n"
                   "outer_block: BEGIN\n"
                   "  DECLARE y INT DEFAULT 0;\n"
                   "  IF x > 0 THEN SET y = 1; ELSEIF x < 0 THEN SET y = -1; END IF;\n"
                   "  CASE x WHEN 1 THEN SET y = 10; ELSE BEGIN SET y = 20; END; END CASE;\n"
                   "  SET y = CASE WHEN y > 5 THEN 1 ELSE 0 END;\n"
                   "  SET @end = (CASE WHEN y THEN 1 END);\n"
                   "  inner_loop: LOOP LEAVE inner_loop; END LOOP inner_loop;\n"
                   "  WHILE y < 3 DO SET y = y + 1; END WHILE;\n"
                   "  REPEAT SET y = y - 1; UNTIL y <= 0 END REPEAT;\n"
                   "  FOR i IN 1..2 DO SELECT t.end FROM t; END FOR;\n"
                   "  SELECT y;\n"
                   "END outer_block",
                   "CALL p(1, 2)"}},
        SplitCase{"mysql_function_definer_current_user",
                  M,
                  "CREATE OR REPLACE DEFINER = CURRENT_USER() FUNCTION f(a INT) RETURNS INT "
                  "BEGIN RETURN IF(a > 0, a, 0); END; SELECT f(1)",
                  {"CREATE OR REPLACE DEFINER = CURRENT_USER() FUNCTION f(a INT) RETURNS INT "
                   "BEGIN RETURN IF(a > 0, a, 0); END",
                   "SELECT f(1)"}},
        SplitCase{"mysql_trigger_bare_definer",
                  M,
                  "create definer=root@localhost trigger tr before insert on t for each row "
                  "begin set new.a = 1; set new.b = 2; end; X",
                  {"create definer=root@localhost trigger tr before insert on t for each row "
                   "begin set new.a = 1; set new.b = 2; end",
                   "X"}},
        SplitCase{"mysql_event",
                  M,
                  "CREATE DEFINER='u'@'%' EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN "
                  "DELETE FROM t; INSERT INTO t VALUES (1); END; X",
                  {"CREATE DEFINER='u'@'%' EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN "
                   "DELETE FROM t; INSERT INTO t VALUES (1); END",
                   "X"}},
        SplitCase{"mysql_routine_without_block",
                  M,
                  "CREATE PROCEDURE p() SELECT 1; SELECT 2",
                  {"CREATE PROCEDURE p() SELECT 1", "SELECT 2"}},
        SplitCase{"mysql_case_statement_body",
                  M,
                  "CREATE PROCEDURE p(x INT) CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END "
                  "CASE; X",
                  {"CREATE PROCEDURE p(x INT) CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE",
                   "X"}},
        SplitCase{"mysql_begin_not_atomic",
                  M,
                  "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
                  {"BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
        SplitCase{"mysql_transaction",
                  M,
                  "BEGIN; INSERT INTO t VALUES (1); COMMIT; BEGIN WORK; ROLLBACK",
                  {"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT", "BEGIN WORK", "ROLLBACK"}},
        SplitCase{"mysql_end_and_case_outside_bodies",
                  M,
                  "SELECT end FROM t; SELECT CASE WHEN 1 THEN 'a' END; DROP TABLE IF EXISTS t; "
                  "CREATE TABLE begin (end INT); X",
                  {"SELECT end FROM t", "SELECT CASE WHEN 1 THEN 'a' END", "DROP TABLE IF EXISTS t",
                   "CREATE TABLE begin (end INT)", "X"}},
        SplitCase{"mysql_delimiter",
                  M,
                  "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END //\nDELIMITER ;\n"
                  "CALL p();",
                  {"CREATE PROCEDURE p() BEGIN SELECT 1; END", "CALL p()"}},
        SplitCase{"mysql_delimiter_any_case",
                  M,
                  "  delimiter $$\nCREATE FUNCTION f() RETURNS INT RETURN 1$$ SELECT 1; SELECT "
                  "2$$\r\nDeLiMiTeR ;\nSELECT 3",
                  {"CREATE FUNCTION f() RETURNS INT RETURN 1", "SELECT 1; SELECT 2", "SELECT 3"}},
        SplitCase{"mysql_delimiter_of_a_dump",
                  M,
                  "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`%`*/ /*!50003 "
                  "TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 1; END */;;\n"
                  "DELIMITER ;\nSELECT 1",
                  {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`%`*/ /*!50003 TRIGGER tr BEFORE "
                   "INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 1; END */",
                   "SELECT 1"}},
        SplitCase{"mysql_delimiter_line_while_a_statement_is_pending_is_text",
                  M,
                  "SELECT 1\nDELIMITER '//' the rest is not read\nSELECT 2//",
                  {"SELECT 1\nDELIMITER '//' the rest is not read\nSELECT 2//"}},
        SplitCase{"mysql_delimiter_word_inside_a_statement",
                  M,
                  "CREATE TABLE t4 (\n  id INT,\n  delimiter VARCHAR(5)\n);\nSELECT 1",
                  {"CREATE TABLE t4 (\n  id INT,\n  delimiter VARCHAR(5)\n)", "SELECT 1"}},
        SplitCase{"mysql_delimiter_after_lines_of_comments",
                  M,
                  "SELECT 1;\n-- c\n/* d */\n  DELIMITER '//' the rest is not read\nSELECT 2//\n"
                  "DELIMITER ;\nSELECT 3",
                  {"SELECT 1", "SELECT 2", "SELECT 3"}},
        SplitCase{"mysql_delimiter_after_a_comment_on_its_line_is_text",
                  M,
                  "/* c */ DELIMITER //\nSELECT 2//",
                  {"/* c */ DELIMITER //\nSELECT 2//"}},
        SplitCase{
            "mysql_use_lines",
            M,
            "use a\nSELECT 1;\n  USE `x;y`\nuse b; SELECT 2;\nUSE c -- d;\nSELECT 3",
            {"use a", "SELECT 1", "USE `x;y`", "use b", "SELECT 2", "USE c -- d;", "SELECT 3"}},
        SplitCase{"mysql_use_inside_a_statement",
                  M,
                  "SELECT 1 AS\nuse\nFROM t; DO 1; use\nx;",
                  {"SELECT 1 AS\nuse\nFROM t", "DO 1", "use\nx"}},
        SplitCase{"mysql_delimiter_in_quotes_and_comments",
                  M,
                  "SELECT '\nDELIMITER //\n'; /*\nDELIMITER //\n*/ SELECT 2; -- x\nSELECT 3",
                  {"SELECT '\nDELIMITER //\n'", "/*\nDELIMITER //\n*/ SELECT 2", "-- x\nSELECT 3"}},
        SplitCase{"mysql_delimiter_mid_line_is_text",
                  M,
                  "SELECT 1 DELIMITER //; SELECT 2",
                  {"SELECT 1 DELIMITER //", "SELECT 2"}},
        SplitCase{"mysql_delimiter_without_argument",
                  M,
                  "DELIMITER \nSELECT 1; SELECT 2",
                  {"DELIMITER \nSELECT 1", "SELECT 2"}},
        SplitCase{"delimiter_generic", G, "DELIMITER //\nSELECT 1//", {"DELIMITER //\nSELECT 1//"}},
        SplitCase{"mysql_end_as_a_name_inside_a_body",
                  M,
                  "CREATE PROCEDURE p() BEGIN UPDATE periods SET end = NOW() WHERE id = 1; "
                  "SELECT 1; END;\nCALL p()",
                  {"CREATE PROCEDURE p() BEGIN UPDATE periods SET end = NOW() WHERE id = 1; "
                   "SELECT 1; END",
                   "CALL p()"}},
        SplitCase{"mysql_begin_as_a_variable",
                  M,
                  "CREATE PROCEDURE p() BEGIN DECLARE begin INT; SET begin = 1; END; SELECT 2",
                  {"CREATE PROCEDURE p() BEGIN DECLARE begin INT; SET begin = 1; END", "SELECT 2"}},
        SplitCase{"mysql_case_expression_ends_before_any_word",
                  M,
                  "CREATE PROCEDURE p() BEGIN SELECT a FROM t WHERE CASE WHEN a > 0 THEN 1 END "
                  "FOR UPDATE; END; SELECT 3",
                  {"CREATE PROCEDURE p() BEGIN SELECT a FROM t WHERE CASE WHEN a > 0 THEN 1 END "
                   "FOR UPDATE; END",
                   "SELECT 3"}},
        SplitCase{
            "mysql_bodies_of_one_compound_statement",
            M,
            "CREATE PROCEDURE p(x INT) IF x > 0 THEN SELECT 1; ELSE SELECT 2; END IF;\n"
            "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a "
            "= 0; END IF;\n"
            "CREATE PROCEDURE q() l: LOOP LEAVE l; END LOOP l;\n"
            "CREATE PROCEDURE r() WHILE @a < 3 DO SET @a = @a + 1; END WHILE;\n"
            "CREATE PROCEDURE s() REPEAT SET @a = @a - 1; UNTIL @a < 0 END REPEAT;\n"
            "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO IF 1 THEN SELECT 1; END IF;\n"
            "SELECT 4",
            {"CREATE PROCEDURE p(x INT) IF x > 0 THEN SELECT 1; ELSE SELECT 2; END IF",
             "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a "
             "= 0; END IF",
             "CREATE PROCEDURE q() l: LOOP LEAVE l; END LOOP l",
             "CREATE PROCEDURE r() WHILE @a < 3 DO SET @a = @a + 1; END WHILE",
             "CREATE PROCEDURE s() REPEAT SET @a = @a - 1; UNTIL @a < 0 END REPEAT",
             "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO IF 1 THEN SELECT 1; END IF", "SELECT 4"}},
        SplitCase{"mysql_characteristics_end_the_header",
                  M,
                  "CREATE FUNCTION f(x INT) RETURNS VARCHAR(10) CHARSET utf8mb4 COMMENT 'if; "
                  "begin' LANGUAGE SQL NOT DETERMINISTIC READS SQL DATA SQL SECURITY INVOKER "
                  "BEGIN RETURN 'a'; END; CREATE FUNCTION g(x INT) RETURNS INT DETERMINISTIC "
                  "RETURN CASE WHEN x > 0 THEN 1 ELSE 0 END; SELECT f(1)",
                  {"CREATE FUNCTION f(x INT) RETURNS VARCHAR(10) CHARSET utf8mb4 COMMENT 'if; "
                   "begin' LANGUAGE SQL NOT DETERMINISTIC READS SQL DATA SQL SECURITY INVOKER "
                   "BEGIN RETURN 'a'; END",
                   "CREATE FUNCTION g(x INT) RETURNS INT DETERMINISTIC RETURN CASE WHEN x > 0 "
                   "THEN 1 ELSE 0 END",
                   "SELECT f(1)"}},
        SplitCase{"mysql_handlers_and_trigger_order",
                  M,
                  "CREATE PROCEDURE h() BEGIN DECLARE EXIT HANDLER FOR SQLEXCEPTION, SQLSTATE "
                  "VALUE '23000' BEGIN ROLLBACK; END; DECLARE CONTINUE HANDLER FOR NOT FOUND SET "
                  "@done = 1; INSERT INTO t VALUES (1); END; CREATE TRIGGER t2 BEFORE INSERT ON t "
                  "FOR EACH ROW FOLLOWS `t1` BEGIN SET NEW.a = 1; END; SELECT 6",
                  {"CREATE PROCEDURE h() BEGIN DECLARE EXIT HANDLER FOR SQLEXCEPTION, SQLSTATE "
                   "VALUE '23000' BEGIN ROLLBACK; END; DECLARE CONTINUE HANDLER FOR NOT FOUND SET "
                   "@done = 1; INSERT INTO t VALUES (1); END",
                   "CREATE TRIGGER t2 BEFORE INSERT ON t FOR EACH ROW FOLLOWS `t1` BEGIN SET NEW.a "
                   "= 1; END",
                   "SELECT 6"}},
        SplitCase{"mysql_for_loop_and_labels_in_a_compound_statement",
                  M,
                  "BEGIN NOT ATOMIC x: FOR i IN 1..3 DO CASE WHEN i = 2 THEN ITERATE x; ELSE "
                  "SELECT i; END CASE; END FOR x; END; SELECT 9",
                  {"BEGIN NOT ATOMIC x: FOR i IN 1..3 DO CASE WHEN i = 2 THEN ITERATE x; ELSE "
                   "SELECT i; END CASE; END FOR x; END",
                   "SELECT 9"}},
        SplitCase{"sqlite_bracketed_names",
                  S,
                  "SELECT 1 AS [it's]; DELETE FROM t; SELECT 'x'; SELECT 1 AS [a--b]; CREATE "
                  "TABLE [a;b](c); CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO [end;x] "
                  "VALUES ('['); END; SELECT 4",
                  {"SELECT 1 AS [it's]", "DELETE FROM t", "SELECT 'x'", "SELECT 1 AS [a--b]",
                   "CREATE TABLE [a;b](c)",
                   "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO [end;x] VALUES ('['); "
                   "END",
                   "SELECT 4"}},
        SplitCase{"brackets_elsewhere_are_no_names",
                  P,
                  "SELECT ARRAY[1]; SELECT '[';",
                  {"SELECT ARRAY[1]", "SELECT '['"}},
        SplitCase{"postgres_semicolons_inside_parentheses",
                  P,
                  "CREATE RULE r AS ON INSERT TO rt DO ALSO (INSERT INTO ra VALUES (1); INSERT "
                  "INTO rb VALUES (2)); SELECT ')'; SELECT 1); SELECT 2",
                  {"CREATE RULE r AS ON INSERT TO rt DO ALSO (INSERT INTO ra VALUES (1); INSERT "
                   "INTO rb VALUES (2))",
                   "SELECT ')'", "SELECT 1)", "SELECT 2"}},
        SplitCase{"postgres_begin_atomic",
                  P,
                  "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT "
                  "CASE WHEN true THEN 2 END; END; SELECT f()",
                  {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT "
                   "CASE WHEN true THEN 2 END; END",
                   "SELECT f()"}},
        SplitCase{"postgres_procedure_atomic",
                  P,
                  "create or replace procedure p(begin int) language sql begin atomic insert "
                  "into t values (1); end; call p(1)",
                  {"create or replace procedure p(begin int) language sql begin atomic insert "
                   "into t values (1); end",
                   "call p(1)"}},
        SplitCase{"postgres_transaction",
                  P,
                  "BEGIN; SELECT CASE WHEN true THEN 1 END; COMMIT",
                  {"BEGIN", "SELECT CASE WHEN true THEN 1 END", "COMMIT"}}),
    test_support::case_names([](const SplitCase& c) { return c.name; }));

// One expected answer per classifier. Postgres has no field because it must answer as generic
// does; if the two ever differ, a field has to be added and the check in Classify changed.
struct RowCase {
    // Also the source of the test's name, through case_names.
    const char* statement;
    bool generic;
    bool mysql;
    bool sqlite;
};

// Shows the text quoted, so that a tab or line break, which decides some entries, can be seen in a
// failure.
void PrintTo(const RowCase& c, std::ostream* os) {
    const auto rows = [](bool yes) { return yes ? "rows" : "no rows"; };
    *os << "{statement: " << test_support::quoted_text(c.statement)
        << ", generic: " << rows(c.generic) << ", mysql: " << rows(c.mysql)
        << ", sqlite: " << rows(c.sqlite) << "}";
}

class RowTests : public ::testing::TestWithParam<RowCase> {};

// Four calls on one text, all with EXPECT, so a single run shows every dialect that disagrees.
TEST_P(RowTests, Classify) {
    const RowCase& c = GetParam();
    EXPECT_EQ(sql::statement_returns_rows(c.statement), c.generic) << "generic: " << c.statement;
    // The function that takes a dialect is held to the answer of the one that takes none.
    EXPECT_EQ(sql::returns_rows(c.statement, Dialect::postgres), c.generic)
        << "postgres: " << c.statement;
    EXPECT_EQ(sql::mysql_statement_returns_rows(c.statement), c.mysql) << "mysql: " << c.statement;
    EXPECT_EQ(sql::sqlite_statement_returns_rows(c.statement), c.sqlite)
        << "sqlite: " << c.statement;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RowTests,
    ::testing::Values(
        RowCase{"SELECT 1", true, true, true}, RowCase{"  \n\tsElEcT 1", true, true, true},
        RowCase{"selection", true, true, true},
        RowCase{"WITH x AS (SELECT 1) SELECT * FROM x", true, true, true},
        RowCase{"EXPLAIN SELECT 1", true, true, true}, RowCase{"SHOW TABLES", true, true, false},
        RowCase{"DESC t", false, true, false}, RowCase{"desc\tt", false, false, false},
        RowCase{"DESCRIBE t", false, true, false},
        RowCase{"PRAGMA table_info(t)", false, false, true}, RowCase{"TABLE t", true, true, false},
        RowCase{"TABLE", false, false, false}, RowCase{"table\nt", false, false, false},
        RowCase{"tablex", false, false, false}, RowCase{"VALUES (1)", true, true, true},
        RowCase{"(SELECT 1)", false, false, false},
        RowCase{"INSERT INTO t VALUES (1)", false, false, false},
        RowCase{"-- listado\nSELECT 1", true, true, true},
        RowCase{"/* a */ /* b */\n SELECT 1", true, true, true},
        RowCase{"# c\nSELECT 1", false, true, false}, RowCase{"--x\nSELECT 1", true, false, true},
        RowCase{"\u00a0\u2003SELECT 1", true, true, true}),
    test_support::case_names([](const RowCase& c) { return c.statement; }));

// The line is that of the first code, not of the comment kept before it, so that an error points
// to the statement itself.
TEST(SplitScript, LineOfEachStatementsCode) {
    using sql::ScriptStatement;
    EXPECT_EQ(sql::split_script("-- intro\nSELECT 1;\n\n  /* c\n */\n  SELECT\n 2; SELECT 3", G),
              (std::vector<ScriptStatement>{
                  {"-- intro\nSELECT 1", 2}, {"/* c\n */\n  SELECT\n 2", 6}, {"SELECT 3", 7}}));
    // The byte order mark is dropped from the text and moves no line, and "\r\n" counts as one
    // line break, not two.
    EXPECT_EQ(sql::split_script("\xEF\xBB\xBFSELECT 1;\r\nSELECT 2", S),
              (std::vector<ScriptStatement>{{"SELECT 1", 1}, {"SELECT 2", 2}}));
    EXPECT_EQ(sql::split_script("DELIMITER //\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND//\n"
                                "DELIMITER ;\n# c\nCALL p();",
                                M),
              (std::vector<ScriptStatement>{{"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND", 2},
                                            {"# c\nCALL p()", 8}}));
    // The variant without lines must give the same texts.
    EXPECT_EQ(sql::split_sql_statements("SELECT 1;\nSELECT 2", G),
              (Statements{"SELECT 1", "SELECT 2"}));
}

// What is skipped must match what the splitter takes for a comment in the same dialect, or the
// first word of a statement would be misjudged.
TEST(SkipLeadingComments, NestedOnPostgresOnly) {
    EXPECT_EQ(sql::skip_leading_comments("/* a /* b */ c */ SELECT 1", Dialect::postgres),
              "SELECT 1");
    EXPECT_EQ(sql::skip_leading_comments("/* a /* b */ c */ SELECT 1", Dialect::generic),
              "c */ SELECT 1");
    // MySQL runs the content of this comment, so it comes back untouched instead of leaving an
    // empty text.
    EXPECT_EQ(sql::skip_leading_comments("/*!40101 SET x=1 */", Dialect::mysql),
              "/*!40101 SET x=1 */");
}

}  // namespace
