// MySQL text read token by token: lexemes as the statement reader takes
// them, and the words and names of a statement as the server reads them.
#include "sql/mysql_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sql::MysqlLexemeKind;

// Tests the two layers that read MySQL text. mysql_lexeme_at finds where the piece at an offset
// ends and of what kind it is, and whether more text could still change it; MysqlTokenReader walks
// a whole statement, skips blanks and plain comments, and gives out words, names, texts and other
// signs with their quoting undone. Both are driven by tables of cases whose labels become the test
// names, and a last test covers take_word.
struct LexemeCase {
    const char* name;
    std::string text;
    MysqlLexemeKind kind;
    // Offset in bytes, not characters, one past the last byte of the lexeme.
    std::size_t end;
    // False when text added behind could still change the lexeme, as with a lone "-" that may
    // begin a comment.
    bool closed;
    // True when the closing mark is missing. A lexeme can be neither closed nor unterminated: 'a'
    // at the end of the text is whole, but another quote would make it a doubled one.
    bool unterminated;
};

class Lexemes : public ::testing::TestWithParam<LexemeCase> {};

TEST_P(Lexemes, EndWhereTheServerEndsThem) {
    const LexemeCase& c = GetParam();
    // Reads from offset 0 with "//" as the statement delimiter, which is what ends the word in
    // "END// x" after three bytes.
    const sql::MysqlLexeme lexeme = sql::mysql_lexeme_at(c.text, 0, "//");
    EXPECT_EQ(lexeme.kind, c.kind);
    EXPECT_EQ(lexeme.end, c.end);
    EXPECT_EQ(lexeme.closed, c.closed);
    EXPECT_EQ(lexeme.unterminated, c.unterminated);
}

using K = MysqlLexemeKind;

// In 'a\'b''c' neither the escaped nor the doubled quote ends the text, so it runs to the ninth
// byte and end is 9. Backquotes know no escapes: `a\` ends at 4. Line comments and blanks take
// their line break with them, so " \t\n x" ends at 3 and leaves the second blank for the next
// lexeme.
INSTANTIATE_TEST_SUITE_P(
    Texts, Lexemes,
    ::testing::Values(
        LexemeCase{"text_with_escapes", "'a\\'b''c' x", K::text, 9, true, false},
        LexemeCase{"text_closed_at_the_end_may_be_doubled", "'a'", K::text, 3, false, false},
        LexemeCase{"text_unclosed", "'a\\'", K::text, 4, false, true},
        LexemeCase{"double_quoted", "\"a;b\" x", K::double_quoted, 5, true, false},
        LexemeCase{"backquoted_without_escapes", "`a\\` x", K::backquoted, 4, true, false},
        LexemeCase{"hash_comment", "# a;\nb", K::line_comment, 4, true, false},
        LexemeCase{"dash_comment", "-- a\nb", K::line_comment, 4, true, false},
        LexemeCase{"dash_comment_at_the_end", "--", K::line_comment, 2, false, false},
        LexemeCase{"dashes_before_a_digit", "--1", K::symbol, 1, true, false},
        LexemeCase{"dash_at_the_end_may_begin_a_comment", "-", K::symbol, 1, false, false},
        LexemeCase{"block_comment", "/* a; */x", K::comment, 8, true, false},
        LexemeCase{"block_comments_do_not_nest", "/* /* */ */", K::comment, 8, true, false},
        LexemeCase{"executable_comment", "/*!40101 SET x */;", K::executable_comment, 17, true,
                   false},
        LexemeCase{"mariadb_executable_comment", "/*M!100100 SET x */", K::executable_comment, 19,
                   true, false},
        LexemeCase{"comment_unclosed", "/* a", K::comment, 4, false, true},
        LexemeCase{"word_with_dollar_and_high_bytes", "a$\xC3\xA9\xFF_1 b", K::word, 7, true,
                   false},
        LexemeCase{"word_stops_at_the_delimiter", "END// x", K::word, 3, true, false},
        LexemeCase{"word_stops_at_unicode_white_space",
                   "a\xC2\xA0"
                   "b",
                   K::word, 1, true, false},
        LexemeCase{"blank_ends_with_its_line", " \t\n x", K::blank, 3, true, false},
        LexemeCase{"unicode_blank", "\xE3\x80\x80x", K::blank, 3, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TokensCase {
    // Used as the gtest name, so it may hold only letters, digits and underscores and must be
    // unique in the suite.
    const char* name;
    std::string statement;
    std::vector<std::string> words;  // kind letter and value: w word, n name, t text, o other
};

class Tokens : public ::testing::TestWithParam<TokensCase> {};

TEST_P(Tokens, ReadTheCodeOfTheStatement) {
    const TokensCase& c = GetParam();
    sql::MysqlTokenReader reader(c.statement);
    std::vector<std::string> got;
    // The end token stops the loop and is not recorded, so the expected lists do not mention it.
    for (sql::MysqlToken token = reader.next(); token.kind != sql::MysqlToken::Kind::end;
         token = reader.next()) {
        // A kind not named here falls through to "o:".
        const char* kind = token.kind == sql::MysqlToken::Kind::word          ? "w:"
                           : token.kind == sql::MysqlToken::Kind::quoted_name ? "n:"
                           : token.kind == sql::MysqlToken::Kind::text        ? "t:"
                                                                              : "o:";
        got.push_back(kind + token.value);
    }
    EXPECT_EQ(got, c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, Tokens,
    ::testing::Values(
        TokensCase{"comments_are_skipped", "USE -- a\n# b\n/* c */ `d``e`", {"w:USE", "n:d`e"}},
        TokensCase{"executable_comments_are_code",
                   "/*!40000 DROP DATABASE IF EXISTS `x`*/",
                   {"w:DROP", "w:DATABASE", "w:IF", "w:EXISTS", "n:x"}},
        TokensCase{"versions_of_five_and_six_digits",
                   "CREATE DATABASE /*!32312 IF NOT EXISTS*/ /*M!100100 `y`*/ ;",
                   {"w:CREATE", "w:DATABASE", "w:IF", "w:NOT", "w:EXISTS", "n:y", "o:;"}},
        TokensCase{"qualified_names", "`a`.`b` t.c", {"n:a", "o:.", "n:b", "w:t", "o:.", "w:c"}},
        TokensCase{"texts_and_double_quotes", "'x''y' \"p\"\"q\"", {"t:x'y", "n:p\"q"}},
        TokensCase{"unclosed_name_is_no_name", "USE `x", {"w:USE", "o:`x"}},
        TokensCase{"bytes_that_are_not_utf8", "USE \xFF\xFE", {"w:USE", "w:\xFF\xFE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MysqlTokenReader, TakesAWordInAnyCase) {
    sql::MysqlTokenReader reader("/*!50001 cReAtE*/ OR");
    // A word that does not match is left in place, so the next call can still take "create" from
    // inside the comment.
    EXPECT_FALSE(reader.take_word("drop"));
    EXPECT_TRUE(reader.take_word("create"));
    EXPECT_TRUE(reader.take_word("or"));
    // The end of the executable comment yields no token of its own, so nothing is left after the
    // two words.
    EXPECT_EQ(reader.next().kind, sql::MysqlToken::Kind::end);
}

}  // namespace
