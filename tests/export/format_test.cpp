// The pieces of the dump's text and the statement batching, without a server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/dump_format.h"
#include "export/output.h"
#include "support/files.h"
#include "support/invoke_process.h"

namespace {

using namespace sql_export::detail;

// An output that keeps what it is given.
class Collect final : public Output {
public:
    util::Status write(std::string_view bytes) override {
        text.append(bytes);
        return {};
    }
    std::string text;
};

TEST(DumpText, ValuesIdentifiersAndStatements) {
    const std::pair<std::string, std::string> identifiers[] = {
        {"t", "`t`"}, {"we`ird", "`we``ird`"}, {"", "``"}, {"o'b\\x", "`o'b\\x`"}};
    for (const auto& [name, quoted] : identifiers) EXPECT_EQ(quote_identifier(name), quoted);
    EXPECT_EQ(quote_literal("o'b\\x"), "'o\\'b\\\\x'");

    struct ValueCase {
        std::string bytes;
        bool binary;
        std::string written;
    };
    const ValueCase values[] = {
        {"O'Brien\\x", false, "'O\\'Brien\\\\x'"},
        {std::string("\0\t\n\r", 4), false, "'\\0\\t\\n\\r'"},
        {"42", false, "'42'"},
        {"", false, "''"},
        {"NULL", false, "'NULL'"},
        {"''\\\\", false, "'\\'\\'\\\\\\\\'"},  // escapes side by side
        {"long text with one quote at its end'", false, "'long text with one quote at its end\\''"},
        {"\nstarts and ends with escapes\t", false, "'\\nstarts and ends with escapes\\t'"},
        {"\xF0\x9F\x98\x80", false, "'\xF0\x9F\x98\x80'"},  // bytes as sent
        {"\xFF\xFE", false, "'\xFF\xFE'"},                  // never decoded
        {std::string("\xFF\x00\xFE\x01", 4), true, "0xFF00FE01"},
        {"", true, "''"},
        {"\x0F\xF0\x9A\xA9 and text", true, "0x0FF09AA920616E642074657874"},
    };
    for (const auto& c : values) {
        std::string out;
        append_value(out, c.bytes, c.binary);
        EXPECT_EQ(out, c.written) << c.written;
        // After what the row already holds, which stays.
        std::string row = "('1', ";
        append_value(row, c.bytes, c.binary);
        EXPECT_EQ(row, "('1', " + c.written) << c.written;
    }

    const std::pair<std::string, std::string> creates[] = {
        {"CREATE TABLE t (a int)", "CREATE TABLE t (a int);\n\n"},
        {"CREATE TABLE t (a int);\n", "CREATE TABLE t (a int);\n\n\n"},
        {"CREATE TABLE t (a int)\n", "CREATE TABLE t (a int)\n;\n\n"},
        {"", ";\n\n"},
    };
    for (const auto& [ddl, written] : creates) EXPECT_EQ(create_statement(ddl), written);

    EXPECT_EQ(insert_verb("replace"), "REPLACE INTO");
    EXPECT_EQ(insert_verb("insert_ignore"), "INSERT IGNORE INTO");
    for (const char* mode : {"insert", "truncate", "Replace", "anything"})
        EXPECT_EQ(insert_verb(mode), "INSERT INTO") << mode;

    EXPECT_EQ(zip_entry_name("../x"), ".._x.sql");
    EXPECT_EQ(zip_entry_name("a\\b/c"), "a_b_c.sql");
    EXPECT_EQ(kHeader.size(), 132u);
}

// Binary values of every byte, at lengths on both sides of the pieces the
// encoder takes at a time, against the digits written one byte at a time.
// Whatever a comment carries stays on its one line: no byte of it can end
// the line, and what is not a control byte is kept as it came.
TEST(DumpText, ACommentStaysOnItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"`nope\nDROP TABLE keep;\n--x`", "`nope\\nDROP TABLE keep;\\n--x`"},
        {"a\r\nb\rc", "a\\r\\nb\\rc"},
        {std::string("\0\t\x01\x1B\x1F\x7F", 6), "\\x00\\x09\\x01\\x1B\\x1F\\x7F"},
        {"\x0B\x0C", "\\x0B\\x0C"},  // vertical tab, form feed
        {"Table 'd.t' doesn't exist", "Table 'd.t' doesn't exist"},
        {"back\\slash \\n kept", "back\\slash \\n kept"},
        {"\xC3\xB1 \xE2\x80\xA8 \xFF", "\xC3\xB1 \xE2\x80\xA8 \xFF"},  // bytes of 0x80 and up
        {" ~", " ~"},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(comment_text(text), written) << written;
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
    EXPECT_EQ(comment_text(every_byte).find_first_of("\n\r"), std::string::npos);
}

TEST(DumpText, BinaryValuesOfEveryByteAndLength) {
    const auto reference = [](std::string_view bytes) {
        std::string hex = "0x";
        for (const char byte : bytes)
            hex += fmt::format("{:02X}", static_cast<unsigned char>(byte));
        return hex;
    };
    for (const std::size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 255, 256, 257, 1031}) {
        for (const unsigned start : {0u, 9u, 0xF0u}) {
            std::string bytes(length, '\0');
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<char>((start + i * 7) & 0xFF);
            std::string row = "(1, ";
            append_value(row, bytes, true);
            EXPECT_EQ(row, "(1, " + reference(bytes)) << length << " from " << start;
        }
    }
    std::string every;
    for (unsigned byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    std::string written;
    append_value(written, every, true);
    EXPECT_EQ(written, reference(every));
}

TEST(DumpText, ColumnKinds) {
    for (const char* type :
         {"blob", "LONGBLOB", "varbinary", "binary", "bit", "point", "geometry", "multipolygon"})
        EXPECT_TRUE(is_binary_type(type)) << type;
    for (const char* type : {"int", "varchar", "text", "date", "json", "decimal"})
        EXPECT_FALSE(is_binary_type(type)) << type;
    for (const char* extra : {"VIRTUAL GENERATED", "STORED GENERATED",
                              "VIRTUAL GENERATED, INVISIBLE", "STORED GENERATED, INVISIBLE"})
        EXPECT_TRUE(is_generated_column(extra)) << extra;
    for (const char* extra : {"", "auto_increment", "INVISIBLE", "DEFAULT_GENERATED",
                              "DEFAULT_GENERATED on update CURRENT_TIMESTAMP"})
        EXPECT_FALSE(is_generated_column(extra)) << extra;
}

// Rows per INSERT statement for rows of the given lengths.
std::vector<int> statement_sizes(const std::vector<std::size_t>& row_lengths, std::uint32_t kb) {
    Collect out;
    DumpWriter writer(out, 64);  // a small buffer: the writer flushes often
    InsertWriter inserts(writer, "INSERT INTO `t` (`a`) VALUES\n", kb);
    for (std::size_t length : row_lengths) EXPECT_TRUE(inserts.add_row(std::string(length, 'x')));
    EXPECT_TRUE(inserts.finish());
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(writer.bytes_written(), out.text.size());
    std::vector<int> sizes;
    std::size_t at = 0;
    while ((at = out.text.find("VALUES\n", at)) != std::string::npos) {
        const std::size_t end = out.text.find(";\n\n", at);
        const std::string body = out.text.substr(at, end - at);
        sizes.push_back(1 + static_cast<int>(std::count(body.begin(), body.end(), ',')));
        at = end;
    }
    return sizes;
}

TEST(DumpText, InsertStatementsAreBoundedWithoutSplittingRows) {
    struct Case {
        std::vector<std::size_t> rows;
        std::uint32_t kb;
        std::vector<int> statements;
    };
    const Case cases[] = {
        {std::vector<std::size_t>(7, 340), 1, {3, 2, 2}},  // 340 + 342 + 342 = 1024 fits
        {std::vector<std::size_t>(7, 340), 0, {7}},        // no bound
        {{5000}, 1, {1}},                                  // longer than the bound: alone
        {{10, 5000, 10}, 1, {1, 1, 1}},
        {{}, 1, {}},  // no row, no statement
    };
    for (const auto& c : cases) EXPECT_EQ(statement_sizes(c.rows, c.kb), c.statements);

    // Rows written in place through a small buffer, whose first rows of a
    // statement make room for its first line: the text of the statements
    // above, row for row.
    {
        const std::string head = "INSERT INTO `t` (`a`) VALUES\n";
        Collect out;
        DumpWriter writer(out, 64);
        InsertWriter inserts(writer, head, 1);
        std::string expected;
        const std::vector<int> statements = {3, 2, 2};
        int row_number = 0;
        for (const int rows : statements) {
            expected += head;
            for (int r = 0; r < rows; ++r, ++row_number) {
                const std::string row =
                    "(" + std::string(338, static_cast<char>('a' + row_number)) + ")";
                inserts.begin_row().append(row);
                ASSERT_TRUE(inserts.end_row());
                expected += (r > 0 ? ",\n" : "") + row;
            }
            expected += ";\n\n";
        }
        ASSERT_TRUE(inserts.finish());
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(out.text, expected);
        EXPECT_EQ(writer.bytes_written(), expected.size());
    }

    Collect out;
    DumpWriter writer(out);
    InsertWriter inserts(writer, "INSERT INTO `t` (`a`) VALUES\n", 0);
    ASSERT_TRUE(inserts.add_row("('1')"));
    ASSERT_TRUE(inserts.add_row("(NULL)"));
    ASSERT_TRUE(inserts.finish());
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(out.text, "INSERT INTO `t` (`a`) VALUES\n('1'),\n(NULL);\n\n");
}

// The archive holds exactly the pieces written, in order, whatever their
// sizes: small ones, ones of the writer's buffer size and ones too large to
// be handed over without a copy.
TEST(DumpOutput, TheZipEntryHoldsEveryPieceInOrder) {
    test_support::TempDir dir;
    const std::string path = dir / "dump.zip";
    auto output = open_zip_output(path, "db.sql");
    ASSERT_TRUE(output) << output.error().message();

    std::string expected;
    std::uint32_t seed = 11;
    const auto piece = [&seed](std::size_t size) {
        std::string text(size, ' ');
        for (char& c : text) {
            seed = seed * 1103515245 + 12345;
            c = static_cast<char>('a' + (seed >> 16) % 26);
        }
        return text;
    };
    for (const std::size_t size : {std::size_t{5}, std::size_t{1} << 20, std::size_t{0},
                                   std::size_t{6} << 20, std::size_t{1} << 20, std::size_t{17}}) {
        const std::string text = piece(size);
        ASSERT_TRUE((*output)->write(text));
        expected += text;
    }
    for (int i = 0; i < 200; ++i) {
        const std::string text = piece(4000 + i);
        ASSERT_TRUE((*output)->write(text));
        expected += text;
    }
    ASSERT_TRUE((*output)->finish());

    const std::string unpacked = dir / "db.sql";
    ASSERT_EQ(std::system(("unzip -p '" + path + "' db.sql > '" + unpacked + "'").c_str()), 0);
    const std::string got = test_support::read_file(unpacked);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// An archive dropped unfinished leaves nothing at its path.
TEST(DumpOutput, AnUnfinishedZipLeavesNoFile) {
    test_support::TempDir dir;
    const std::string path = dir / "dump.zip";
    {
        auto output = open_zip_output(path, "db.sql");
        ASSERT_TRUE(output) << output.error().message();
        ASSERT_TRUE((*output)->write(std::string(3 << 20, 'x')));
    }
    EXPECT_TRUE(test_support::folder_entries(dir.path()).empty());
}

}  // namespace
