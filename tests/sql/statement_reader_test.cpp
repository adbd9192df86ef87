// Reading a script one statement at a time, from its text and from blocks
// of every size, against the splitter's reading of the whole text.
#include "sql/statement_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using sql::Dialect;
using sql::ScriptStatement;

// Bytes handed out at most `block` at a time, counting how many were asked
// for so far.
struct Blocks {
    std::string bytes;
    std::size_t block = 1;
    // Both the offset of the next byte and the total handed out; it never passes bytes.size().
    std::size_t given = 0;

    // The callable keeps a raw pointer to this object, so the Blocks must stay at its address and
    // outlive the reader built on it. Once the bytes run out, each further call returns 0, which
    // is how the end of the input is told.
    sql::ReadBlock reader() {
        return [this](std::span<char> buffer) -> util::Result<std::size_t> {
            // The smallest of three limits: with a block of 5, a buffer of 64 and 15 of 18 bytes
            // given, n is 3. The last limit also keeps the subtraction from wrapping below zero on
            // a later call.
            const std::size_t n = std::min({block, buffer.size(), bytes.size() - given});
            std::memcpy(buffer.data(), bytes.data() + given, n);
            given += n;
            return n;
        };
    }
};

// Drains the reader to its end. A failed read is recorded as a test failure and ends the loop with
// the statements got so far, so the caller's comparison still runs.
std::vector<ScriptStatement> read_all(sql::StatementReader reader) {
    std::vector<ScriptStatement> out;
    for (;;) {
        auto next = reader.next();
        EXPECT_TRUE(next.has_value()) << next.error().message();
        // The order matters: next holds an error or an optional, and the optional may be looked at
        // only when there is no error. An empty optional marks the end of the script.
        if (!next || !*next) return out;
        out.push_back(std::move(**next));
    }
}

struct ReaderCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and use only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    Dialect dialect;
    std::string script;
};

class ReadInBlocks : public ::testing::TestWithParam<ReaderCase> {};

// Every token that reads on past one byte, cut at every place by the block
// sizes: the statements and their lines are those of the whole text.
TEST_P(ReadInBlocks, GivesTheStatementsOfTheWholeText) {
    const ReaderCase& c = GetParam();
    const std::vector<ScriptStatement> whole = sql::split_script(c.script, c.dialect);
    // Two empty lists compare equal, so a script from which nothing was split would let the checks
    // below pass without testing anything.
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(read_all(sql::StatementReader(c.script, c.dialect)), whole);
    // A block of 1 puts a cut after each byte, even inside a UTF-8 character or a two-byte
    // delimiter. A block of 4096 holds any of these scripts whole except the long last one.
    for (const std::size_t block : {1, 2, 3, 5, 7, 64, 65, 4096}) {
        // The count in given is not rewound by reading, so each block size gets a Blocks of its
        // own. It is a named object because the reader points to it while read_all runs.
        Blocks blocks{c.script, block};
        EXPECT_EQ(read_all(sql::StatementReader(blocks.reader(), c.dialect)), whole)
            << "blocks of " << block;
    }
}

std::string long_text(std::size_t n, char c) { return std::string(n, c); }

// In the byte cases a literal is split where a hex escape meets a letter from A to F: "\x80"
// followed directly by BEGIN would take B and E as more digits. In the last case the quoted text
// alone is 200000 bytes, far beyond each block size, and 70002 newlines come before SELECT 3, so a
// line count lost between blocks would show there.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadInBlocks,
    ::testing::Values(
        ReaderCase{"byte_order_mark", Dialect::mysql, "\xEF\xBB\xBFSELECT 1;\nSELECT 2"},
        ReaderCase{"texts_and_comments", Dialect::mysql,
                   "SELECT 'a;b' /* ; */ -- ;\n, \"c;d\", `e;f`; # x;\nSELECT 5--1;\nSELECT 2"},
        ReaderCase{"delimiter_lines", Dialect::mysql,
                   "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END //\n"
                   "   delimiter ;\nSELECT 2;\nDELIMITER " +
                       long_text(100, '$') + "\nSELECT 3" + long_text(15, '$') + "\n"},
        ReaderCase{"stored_program", Dialect::mysql,
                   "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a = 1; "
                   "SET @b = 2; END;\nSELECT 1"},
        ReaderCase{"executable_comments", Dialect::mysql,
                   "/*!40101 SET NAMES utf8 */;\n/*M!100100 SET @x = 1 */;\nSELECT 1"},
        ReaderCase{"dollar_bodies", Dialect::postgres,
                   "CREATE FUNCTION f() RETURNS int AS $" + long_text(90, 't') + "$ SELECT 1; $" +
                       long_text(90, 't') + "$ LANGUAGE sql;\nSELECT $$;$$; SELECT E'\\';'"},
        ReaderCase{"nested_comments", Dialect::postgres, "/* a /* ; */ ; */ SELECT 1; SELECT 2"},
        ReaderCase{"trigger", Dialect::sqlite,
                   "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  INSERT INTO log VALUES (1);\n"
                   "END;\nSELECT 'x;y'"},
        ReaderCase{"unicode_blanks", Dialect::mysql,
                   "\xE2\x80\x83SELECT 1;\xC2\xA0\nCREATE PROCEDURE p()\xE3\x80\x80"
                   "BEGIN SELECT 1; END;"},
        ReaderCase{"bytes_that_are_not_utf8", Dialect::sqlite,
                   "SELECT '\xFF\xFE;\xC3';\n\x80\x81 SELECT 2; SELECT \xE2\x80"},
        ReaderCase{"a_statement_longer_than_a_block", Dialect::sqlite,
                   "SELECT '" + long_text(200000, 'x') + "';\nSELECT 2;\n" +
                       long_text(70000, '\n') + "SELECT 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many statements read in large blocks: what is read ahead of a statement
// stays within a block or two of it, so memory follows the statement, not
// the script.
TEST(StatementReader, ReadsNoFurtherAheadThanItNeeds) {
    std::string script;
    // Each line is at most 30 bytes: 22 up to the parenthesis, up to 5 digits, and 3 to close. The
    // whole script comes to 1488890 bytes.
    for (int i = 0; i < 50000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    Blocks blocks{script, 1 << 16};
    sql::StatementReader reader(blocks.reader(), Dialect::mysql);
    std::size_t taken = 0;
    for (;;) {
        auto next = reader.next();
        ASSERT_TRUE(next.has_value());
        if (!*next) break;
        ++taken;
        // Allows 40 bytes for each statement taken, more than the 30 it can use, plus two blocks.
        // After the first statement the limit is 40 + 131072 = 131112 bytes, so a reader that
        // loaded the whole script up front would fail at once.
        EXPECT_LE(blocks.given, taken * 40 + 2 * (1 << 16));
    }
    // Together with the limit above, this shows that the reading was spread out and still reached
    // the last byte.
    EXPECT_EQ(blocks.given, script.size());
}

TEST(StatementReader, FailsWhereTheBytesCannotBeRead) {
    std::size_t calls = 0;
    sql::StatementReader reader(
        [&calls](std::span<char> buffer) -> util::Result<std::size_t> {
            // The first call succeeds and each later one fails, so the error can only come up once
            // the reader asks for more than the first 18 bytes.
            if (calls++ > 0) return util::fail("Input/output error");
            const std::string_view first = "SELECT 1; SELECT 2";
            std::memcpy(buffer.data(), first.data(), first.size());
            return first.size();
        },
        Dialect::sqlite);
    // The last statement may go on past the bytes read so far: it is never
    // taken as ended, and the failure is told.
    for (;;) {
        // The loop has no normal end: it is left by the expected error or by the fatal check on an
        // empty optional.
        auto next = reader.next();
        if (!next) {
            EXPECT_EQ(next.error().message(), "Input/output error");
            return;
        }
        ASSERT_TRUE(next->has_value()) << "the end of the script was taken as read";
        // SELECT 1 is closed by its semicolon and may be given out before the failure. SELECT 2
        // has none, so receiving it would fail here.
        EXPECT_EQ((*next)->text, "SELECT 1");
    }
}

TEST(StatementReader, LinesCountFromTheFirstLineGiven) {
    const std::string script = "SELECT 1;\n\n-- c\nSELECT 2";
    // The third argument is the number of the script's first line. SELECT 1 is on 40, the blank
    // line is 41, the comment 42 and SELECT 2 is on 43: a statement's line is where its own text
    // starts, not where the comment before it does.
    sql::TextStatements statements(script, Dialect::mysql, 40);
    auto first = statements.next();
    auto second = statements.next();
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*first)->line, 40u);
    EXPECT_EQ((*second)->line, 43u);
}

TEST(StatementStreams, CountWhateverHasBeenReadAndStartAgain) {
    // Holds three statements: the empty one between the two semicolons and the comment are not
    // counted.
    const std::string script = "SELECT 1; SELECT 2;; -- c\n SELECT 3";
    std::vector<std::unique_ptr<sql::StatementStream>> streams;
    streams.push_back(std::make_unique<sql::TextStatements>(script, Dialect::sqlite));
    // Shared because the opener below is kept by the stream while the readers it makes point into
    // this object; the captured pointer keeps it alive at one address.
    auto blocks = std::make_shared<Blocks>(Blocks{script, 4});
    streams.push_back(std::make_unique<sql::BlockStatements>(
        [blocks]() -> util::Result<sql::ReadBlock> {
            // Each opening rewinds the one shared Blocks, so a new reader starts at the first
            // byte.
            blocks->given = 0;
            return blocks->reader();
        },
        Dialect::sqlite));
    for (auto& stream : streams) {
        auto first = stream->next();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->text, "SELECT 1");
        // The count covers the whole script though one statement has been read, and it must not
        // move the stream: the next read still gives SELECT 2.
        EXPECT_EQ(stream->count(), 3u);
        auto second = stream->next();
        ASSERT_TRUE(second && *second);
        EXPECT_EQ((*second)->text, "SELECT 2");
        // A separate stream that starts at the first statement, although this one has already
        // given two.
        const std::unique_ptr<sql::StatementStream> again = stream->again();
        auto from_start = again->next();
        ASSERT_TRUE(from_start && *from_start);
        EXPECT_EQ((*from_start)->text, "SELECT 1");
    }
}

}  // namespace
