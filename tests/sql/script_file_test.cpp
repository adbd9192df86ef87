// The reader of a script file in blocks: it cuts where split_script cuts,
// whatever the blocks, and reads psql's lines and COPY data of a pg_dump file.
#include "sql/script_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sql::Dialect;
using sql::ScriptFileReader;
using sql::ScriptStatement;

// A file given out in reads of at most `step` bytes, so that blocks end
// anywhere.
sql::ReadBlock reading(const std::string& content, std::size_t step) {
    // The offset lives on the heap because the closure is const when called and could not change a
    // captured number; copies of the closure also go on from the same place. The content is
    // captured by value, so it outlives the caller's string.
    auto at = std::make_shared<std::size_t>(0);
    return [content, step, at](std::span<char> into) -> util::Result<std::size_t> {
        // The smallest of the step, the room offered and what is left. Eight bytes in steps of 3,
        // given enough room, come as 3, 3 and 2.
        const std::size_t n = std::min({step, into.size(), content.size() - *at});
        std::memcpy(into.data(), content.data() + *at, n);
        *at += n;
        // Once the content is used up this is 0, which stands for the end of the file.
        return n;
    };
}

// Failures are noted with EXPECT, since the ASSERT macros return without a value and can't be used
// in a function that returns one.
std::vector<ScriptStatement> read_all(const std::string& content, Dialect dialect,
                                      std::size_t block) {
    ScriptFileReader reader(reading(content, block), dialect, false);
    std::vector<ScriptStatement> out;
    for (;;) {
        auto item = reader.next();
        EXPECT_TRUE(item.has_value());
        // An empty result is an error and an empty item inside a good result is the end; either
        // one must stop the loop before the item is read.
        if (!item || !*item) break;
        out.push_back((*item)->statement);
    }
    // At the end the reader must have counted each byte, also those in no statement, such as a
    // byte order mark or the last line break.
    EXPECT_EQ(reader.bytes_read(), content.size());
    return out;
}

// The name becomes part of the test's name, so it must be unique in the list and hold just
// letters, digits and underscores.
struct Script {
    const char* name;
    Dialect dialect;
    std::string text;
};

// Prints the name alone, as one text has over 200000 bytes and another isn't valid UTF-8.
void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class ReaderCutsAsSplitter : public testing::TestWithParam<Script> {};

// The cuts of split_script on the whole text are the expected value, so a change in the splitter's
// rules needs no change here, but the reader has to follow it.
TEST_P(ReaderCutsAsSplitter, InBlocksOfAnySize) {
    const Script& script = GetParam();
    const std::vector<ScriptStatement> whole = sql::split_script(script.text, script.dialect);
    // Small blocks break a byte order mark, a "\r\n", a "//" or a "$body$" in two. 70000 makes the
    // long statement span at least three reads, and 1 << 20 exceeds the length of each script.
    for (std::size_t block : {1, 2, 3, 5, 8, 13, 64, 70000, 1 << 20}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(read_all(script.text, script.dialect, block), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReaderCutsAsSplitter,
    testing::Values(
        Script{"plain", Dialect::mysql, "SELECT 1;\nSELECT 2;\n\nSELECT 3"},
        Script{"bom_and_comments", Dialect::mysql,
               "\xEF\xBB\xBF-- head\n/* a; b */ SELECT 1; # x;\nSELECT 'a;\nb';"},
        Script{"delimiter_lines", Dialect::mysql,
               "SELECT 1;\nDELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\n"
               "DELIMITER ;\nSELECT 2;"},
        Script{"bodies", Dialect::mysql,
               "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN SET @x = 1; SET @y = 2; "
               "END;\nBEGIN NOT ATOMIC SELECT 1; SELECT 2; END;\nSELECT 3;"},
        Script{"binary_bytes", Dialect::mysql,
               std::string("INSERT INTO t VALUES ('\xff\xfe\\';\x01\x80');\nSELECT 'x';")},
        Script{"long_statement", Dialect::mysql,
               "INSERT INTO t VALUES ('" + std::string(200000, 'x') + "');\nSELECT 1;"},
        Script{"dollar_bodies", Dialect::postgres,
               "CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql;\n"
               "SELECT $$a;b$$;"},
        Script{"crlf", Dialect::postgres, "SELECT 1;\r\nSELECT 2;\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pg_dump file: its \restrict lines, a COPY with its data up to "\.", and
// the statements after it.
TEST(ScriptFileReader, ReadsPsqlLinesAndCopyData) {
    // COPY rows are raw bytes: the semicolon in "x;y" ends nothing, and "\\N" and "\\t" come back
    // undecoded. One end marker is followed by "\n" and the other by "\r\n", and both must be
    // recognised.
    const std::string dump =
        "--\n-- dump\n--\n\n\\restrict k3y\n\nSET a = 1;\n"
        "COPY public.t (a, b) FROM stdin;\n"
        "1\tx;y\n2\t\\N\n3\ta\\\\b\\tc\r\n\\.\n"
        "SELECT 2;\n"
        "COPY public.u (a) FROM stdin;\n"
        "\\.\r\n"
        "\\unrestrict k3y\n";
    for (std::size_t block : {1, 4, 7, 1 << 20}) {
        SCOPED_TRACE(block);
        ScriptFileReader reader(reading(dump, block), Dialect::postgres, true);
        std::vector<std::string> seen;
        for (;;) {
            auto item = reader.next();
            ASSERT_TRUE(item.has_value());
            if (!*item) break;
            const auto& [statement, meta] = **item;
            seen.push_back((meta ? "meta " : "") + statement.text + " @" +
                           std::to_string(statement.line));
            // The data is drained up to the empty piece before next() is called again. Pieces are
            // joined, since where they end may vary with the block size.
            if (statement.text.starts_with("COPY")) {
                std::string data;
                for (;;) {
                    auto piece = reader.next_data();
                    ASSERT_TRUE(piece.has_value());
                    if (piece->empty()) break;
                    data += *piece;
                }
                seen.push_back("data " + data);
            }
        }
        EXPECT_THAT(seen, testing::ElementsAre("meta \\restrict k3y @5", "SET a = 1 @7",
                                               "COPY public.t (a, b) FROM stdin @8",
                                               "data 1\tx;y\n2\t\\N\n3\ta\\\\b\\tc\r\n",
                                               "SELECT 2 @13", "COPY public.u (a) FROM stdin @14",
                                               "data ", "meta \\unrestrict k3y @16"));
    }
}

}  // namespace
