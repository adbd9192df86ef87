// The rows' JSON text and the answer built from it: escapes and UTF-8
// repairs per cell, texts far larger than one block, the answer taking the
// rows over, and the table form that the window's page reads instead.
#include "sql/query_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/param_names.h"

namespace {

using nlohmann::json;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string replacements(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += kReplacement;
    return out;
}

struct CellCase {
    const char* label;
    std::string text;
    std::string written;  // the cell in the JSON text
};

std::ostream& operator<<(std::ostream& out, const CellCase& c) {
    return out << test_support::quoted_text(c.text);
}

class RowsJsonCell : public testing::TestWithParam<CellCase> {};

TEST_P(RowsJsonCell, IsWrittenAsAJsonString) {
    sql::RowsJson rows;
    rows.begin_row();
    rows.cell(GetParam().text);
    rows.end_row();
    const std::string text = rows.text();
    EXPECT_EQ(text, "[[" + GetParam().written + "]]");
    EXPECT_EQ(rows.size(), text.size());
    EXPECT_TRUE(json::accept(text));
    // The older writer of single strings agrees.
    std::string alone;
    sql::append_json_string(alone, GetParam().text);
    EXPECT_EQ(alone, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RowsJsonCell,
    testing::Values(CellCase{"empty", "", R"("")"},
                    CellCase{"plain", "plain text 123", R"("plain text 123")"},
                    CellCase{"eight_plain_bytes", "exactly8", R"("exactly8")"},
                    CellCase{"quote_backslash_slash", "q\"b\\s/", R"("q\"b\\s/")"},
                    CellCase{"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    CellCase{"control_bytes", std::string("\0\x01\x1f\x7f", 4),
                             "\"\\u0000\\u0001\\u001f\x7f\""},
                    CellCase{"quote_after_a_long_run", "long run before \"a quote",
                             R"("long run before \"a quote")"},
                    CellCase{"escapes_inside_eight_bytes",
                             "abc\x01"
                             "defgh\"ijklmno\\p",
                             R"("abc\u0001defgh\"ijklmno\\p")"},
                    CellCase{"valid_utf8", "ñ €😀 mixed", "\"ñ €😀 mixed\""},
                    // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
                    CellCase{"lone_continuation", "a\x80z", "\"a" + kReplacement + "z\""},
                    CellCase{"overlong", "\xC0\xAF", "\"" + replacements(2) + "\""},
                    CellCase{"surrogate", "\xED\xA0\x80", "\"" + replacements(3) + "\""},
                    CellCase{"beyond_U_10FFFF", "\xF4\x90\x80\x80", "\"" + replacements(4) + "\""},
                    CellCase{"cut_at_the_end", "end \xE2\x82", "\"end " + kReplacement + "\""},
                    CellCase{"cut_four_byte", "\xF0\x9F\x98", "\"" + kReplacement + "\""},
                    CellCase{"never_valid_bytes", "\xFF\xFEx", "\"" + replacements(2) + "x\""}),
    test_support::case_names([](const CellCase& c) { return c.label; }));

// A text made of the pieces that each path of the writer takes: runs of
// plain characters of every length around 8, escapes, multi-byte characters
// and invalid bytes, in an order fixed by the seed.
std::string mixed_text(std::uint32_t& seed, std::size_t pieces) {
    static const std::string kPieces[] = {"a",    "plain",    "exactly8", "0123456789abcdefg",
                                          "\"",   "\\",       "\n",       {"\0", 1},
                                          "\x1f", "ñ",        "€",        "😀",
                                          "\x80", "\xE2\x82", "\xF0\x9F"};
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out += kPieces[(seed >> 16) % std::size(kPieces)];
    }
    return out;
}

// Where two long texts first differ (their common length when one is the
// start of the other, npos when they are equal): a failure names a place
// instead of printing megabytes.
std::size_t first_difference(const std::string& a, const std::string& b) {
    if (a == b) return std::string::npos;
    const auto [at, ignored] =
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
    return static_cast<std::size_t>(at - a.begin());
}

TEST(RowsJson, TextsLargerThanManyBlocksAreWrittenWhole) {
    sql::RowsJson rows;
    std::string expected = "[";
    std::uint32_t seed = 7;
    const auto add_row = [&](const std::vector<std::optional<std::string>>& cells) {
        if (rows.row_count() > 0) expected += ',';
        expected += '[';
        rows.begin_row();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) expected += ',';
            if (cells[i]) {
                rows.cell(*cells[i]);
                sql::append_json_string(expected, *cells[i]);
            } else {
                rows.null_cell();
                expected += "null";
            }
        }
        rows.end_row();
        expected += ']';
    };
    // Many small rows cross many block ends, at every offset a cell can have.
    for (int r = 0; r < 20000; ++r) {
        add_row({mixed_text(seed, r % 13), std::nullopt, mixed_text(seed, 3), std::string()});
    }
    // Single cells larger than a block, plain and made of escapes alone (each
    // byte six times as long written).
    add_row({std::string(3 * 1024 * 1024, 'x')});
    add_row({std::string(1024 * 1024, '\x01'), mixed_text(seed, 200000)});
    add_row({});
    expected += ']';

    EXPECT_EQ(rows.row_count(), 20003u);
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_EQ(first_difference(rows.text(), expected), std::string::npos);
    // text() left the rows as they were.
    std::string moved = "head:";
    rows.move_to(moved);
    EXPECT_EQ(first_difference(moved, "head:" + expected), std::string::npos);
    EXPECT_EQ(rows.row_count(), 0u);
    EXPECT_EQ(rows.text(), "[]");
}

TEST(RowsJson, CopiesAndMovesKeepTheirOwnText) {
    sql::RowsJson rows;
    for (int i = 0; i < 3000; ++i) {
        rows.begin_row();
        rows.cell("fila " + std::to_string(i));
        rows.end_row();
    }
    const std::string before = rows.text();

    sql::RowsJson copy = rows;
    copy.begin_row();
    copy.null_cell();
    copy.end_row();
    EXPECT_EQ(rows.text(), before);
    EXPECT_EQ(copy.text(), before.substr(0, before.size() - 1) + ",[null]]");
    EXPECT_EQ(copy.row_count(), 3001u);
    EXPECT_EQ(copy.size(), copy.text().size());

    sql::RowsJson moved = std::move(rows);
    EXPECT_EQ(moved.text(), before);
    moved.begin_row();
    moved.cell("más");
    moved.end_row();
    EXPECT_EQ(moved.text(), before.substr(0, before.size() - 1) + ",[\"más\"]]");

    sql::RowsJson empty;
    EXPECT_EQ(empty.text(), "[]");
    EXPECT_EQ(empty.size(), 2u);
    empty = copy;
    EXPECT_EQ(empty.text(), copy.text());
    empty = sql::RowsJson();
    EXPECT_EQ(empty.text(), "[]");
}

sql::QueryResult sample_result() {
    sql::QueryResult result;
    result.columns = {"id", "nombre \"n\"", "\xC3"};
    for (int i = 1; i <= 2; ++i) {
        result.rows_json.begin_row();
        result.rows_json.cell(std::to_string(i));
        result.rows_json.null_cell();
        result.rows_json.cell("ñ\t");
        result.rows_json.end_row();
    }
    result.rows_affected = 0;
    result.execution_ms = static_cast<sql::Millis>(~std::uint64_t{0}) * 10;
    result.is_select = true;
    return result;
}

TEST(QueryResultJson, TheAnswerHoldsColumnsRowsAndCounts) {
    const std::string expected =
        "{\"columns\":[\"id\",\"nombre \\\"n\\\"\",\"" + kReplacement +
        "\"],\"rows\":[[\"1\",null,\"ñ\\t\"],[\"2\",null,\"ñ\\t\"]],\"rows_affected\":0,"
        "\"execution_ms\":184467440737095516150,\"is_select\":true}";

    const sql::QueryResult kept = sample_result();
    EXPECT_EQ(sql::query_result_json(kept), expected);
    EXPECT_EQ(kept.rows_json.row_count(), 2u);  // answering a copy leaves the result

    sql::QueryResult taken = sample_result();
    EXPECT_EQ(sql::query_result_json(std::move(taken)), expected);

    sql::QueryResult changes;
    changes.rows_affected = 3;
    EXPECT_EQ(sql::query_result_json(std::move(changes)),
              R"({"columns":[],"rows":[],"rows_affected":3,"execution_ms":0,"is_select":false})");

    // A notice comes last, and only when there is one.
    sql::QueryResult noticed;
    noticed.rows_affected = 1;
    noticed.notice = "se deshizo \"todo\"\n";
    EXPECT_EQ(sql::query_result_json(std::move(noticed)),
              R"({"columns":[],"rows":[],"rows_affected":1,"execution_ms":0,"is_select":false,)"
              R"("notice":"se deshizo \"todo\"\n"})");
}

// Reads a table form back as the page does: the head's JSON with its rows
// put back in their place, each block's cells row by row.
struct ReadTable {
    std::string head;
    json value;
    std::size_t blocks = 0;
    std::vector<std::size_t> end_bytes;  // of each block
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    EXPECT_LE(at + 4, bytes.size());
    std::uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

ReadTable read_table(const std::string& bytes) {
    auto align = [](std::size_t n) { return (n + 3) / 4 * 4; };
    EXPECT_EQ(bytes.substr(0, 4), sql::kTableMagic);
    EXPECT_EQ(bytes.size() % 4, 0u);
    const std::size_t head_size = u32_at(bytes, 4);
    ReadTable out{bytes.substr(8, head_size), {}, 0, {}};
    std::size_t at = align(8 + head_size);
    const std::size_t rows = u32_at(bytes, at);
    const std::size_t width = u32_at(bytes, at + 4);
    const std::size_t block_rows = u32_at(bytes, at + 8);
    EXPECT_EQ(block_rows, sql::RowsJson::kBlockRows);
    at += 12;
    json table = json::array();
    for (std::size_t first = 0; first < rows; first += block_rows) {
        ++out.blocks;
        const std::size_t block_of = std::min(block_rows, rows - first);
        const std::size_t cells = block_of * width;
        const std::size_t size = u32_at(bytes, at);
        const std::size_t end_bytes = u32_at(bytes, at + 4);
        out.end_bytes.push_back(end_bytes);
        EXPECT_TRUE(end_bytes == 1 || end_bytes == 2 || end_bytes == 4) << end_bytes;
        // With narrow ends, each row's start comes first and the ends count from it.
        const std::size_t starts = at + 8;
        const std::size_t ends = starts + (end_bytes == 4 ? 0 : 4 * block_of);
        const std::size_t nulls = align(ends + end_bytes * cells);
        const std::size_t texts = align(nulls + (cells + 7) / 8);
        auto end_of = [&](std::size_t i) -> std::size_t {
            std::uint32_t v = 0;
            std::memcpy(&v, bytes.data() + ends + end_bytes * i, end_bytes);
            return end_bytes == 4 ? v : u32_at(bytes, starts + 4 * (i / width)) + v;
        };
        for (std::size_t i = 0; i < cells; ++i) {
            if (i % width == 0) table.push_back(json::array());
            const std::size_t start =
                i % width == 0 ? (end_bytes == 4 ? (i == 0 ? 0 : end_of(i - 1))
                                                 : u32_at(bytes, starts + 4 * (i / width)))
                               : end_of(i - 1);
            const std::size_t end = end_of(i);
            const bool null = (static_cast<unsigned char>(bytes[nulls + i / 8]) >> (i % 8)) & 1;
            EXPECT_LE(start, end);
            EXPECT_TRUE(!null || start == end);
            table.back().push_back(null ? json(nullptr)
                                        : json(bytes.substr(texts + start, end - start)));
        }
        EXPECT_EQ(cells == 0 ? 0 : end_of(cells - 1), size);
        at = align(texts + size);
    }
    if (width == 0) {
        for (std::size_t r = 0; r < rows; ++r) table.push_back(json::array());
    }
    EXPECT_EQ(at, bytes.size());
    out.value = json::parse(out.head);
    out.value["rows"] = table;
    return out;
}

// A result of `rows` rows of three cells: a number, a text with escapes and
// characters outside ASCII (every seventh row an invalid byte, repaired),
// and a null every fifth row.
sql::QueryResult numbered_rows(std::size_t rows) {
    sql::QueryResult result;
    result.columns = {"n", "texto", "quizá"};
    for (std::size_t r = 0; r < rows; ++r) {
        result.rows_json.begin_row();
        result.rows_json.cell(std::to_string(r));
        result.rows_json.cell(r % 7 == 0 ? "a\x80 \"q\"" : "ñ\t" + std::to_string(r * 31));
        if (r % 5 == 0) {
            result.rows_json.null_cell();
        } else {
            result.rows_json.cell("");
        }
        result.rows_json.end_row();
    }
    result.is_select = true;
    return result;
}

TEST(TableForm, ReadsBackAsTheJsonAnswer) {
    // One row, one block exactly, and blocks past it (the last one short).
    const std::size_t sizes[] = {1, sql::RowsJson::kBlockRows, sql::RowsJson::kBlockRows + 5};
    for (const std::size_t rows : sizes) {
        const std::string expected = sql::query_result_json(numbered_rows(rows));
        std::string form;
        {
            const sql::TableFormScope tables(0);
            form = sql::query_result_json(numbered_rows(rows));
        }
        ASSERT_TRUE(form.starts_with(sql::kTableMagic)) << rows;
        const ReadTable read = read_table(form);
        EXPECT_EQ(read.blocks, (rows + sql::RowsJson::kBlockRows - 1) / sql::RowsJson::kBlockRows);
        EXPECT_EQ(read.head, R"({"columns":["n","texto","quizá"],"rows":null,"rows_affected":0,)"
                             R"("execution_ms":0,"is_select":true})");
        EXPECT_TRUE(read.value == json::parse(expected)) << rows;
    }
}

TEST(TableForm, EachBlockWritesItsEndsAsNarrowAsItsWidestRowAllows) {
    // Two blocks: the first with one row of a digit and `long_text` bytes
    // (its widest), the second of short rows alone.
    struct Case {
        std::size_t long_text;
        std::size_t first_block_end_bytes;
    };
    const Case cases[] = {{0, 1}, {254, 1}, {255, 2}, {65534, 2}, {65535, 4}};
    for (const Case& c : cases) {
        auto rows = [&c] {
            sql::QueryResult out;
            out.columns = {"n", "texto", "nada"};
            // Rows of a short number, the text (its row's widest cell) and a null.
            for (std::size_t r = 0; r < sql::RowsJson::kBlockRows + 3; ++r) {
                out.rows_json.begin_row();
                out.rows_json.cell(std::to_string(r % 10));
                out.rows_json.cell(r == 7 ? std::string(c.long_text, 'x') : "ñ");
                out.rows_json.null_cell();
                out.rows_json.end_row();
            }
            return out;
        };
        const sql::QueryResult result = rows();
        const std::string expected = sql::query_result_json(result);
        std::string form;
        {
            const sql::TableFormScope tables(0);
            form = sql::query_result_json(result);
        }
        const ReadTable read = read_table(form);
        EXPECT_EQ(read.end_bytes, (std::vector<std::size_t>{c.first_block_end_bytes, 1}))
            << c.long_text;
        EXPECT_TRUE(read.value == json::parse(expected)) << c.long_text;
    }
}

TEST(TableForm, OnlyALargeEvenAnswerInsideTheScopeTakesIt) {
    const std::string small = sql::query_result_json(numbered_rows(3));
    struct Case {
        const char* label;
        std::optional<std::size_t> above;
        bool table;
    };
    const Case cases[] = {
        {"no scope", std::nullopt, false},
        {"larger than the limit", small.size() - 1, true},
        {"as large as the limit", small.size(), false},
    };
    for (const Case& c : cases) {
        const sql::TableFormScope tables(c.above);
        const std::string answer = sql::query_result_json(numbered_rows(3));
        EXPECT_EQ(answer.starts_with(sql::kTableMagic), c.table) << c.label;
        if (!c.table) {
            EXPECT_EQ(answer, small) << c.label;
        }
    }

    // Rows of different lengths have no table form; neither have rows without
    // cells but for their count (they read back as they are either way).
    const sql::TableFormScope tables(0);
    sql::QueryResult ragged;
    ragged.rows_json.begin_row();
    ragged.rows_json.cell("a");
    ragged.rows_json.end_row();
    ragged.rows_json.begin_row();
    ragged.rows_json.end_row();
    EXPECT_EQ(sql::query_result_json(std::move(ragged)),
              R"({"columns":[],"rows":[["a"],[]],"rows_affected":0,"execution_ms":0,)"
              R"("is_select":false})");
    sql::QueryResult empty_rows;
    for (int i = 0; i < 3; ++i) {
        empty_rows.rows_json.begin_row();
        empty_rows.rows_json.end_row();
    }
    const std::string form = sql::query_result_json(std::move(empty_rows));
    ASSERT_TRUE(form.starts_with(sql::kTableMagic));
    EXPECT_EQ(read_table(form).value["rows"], json::parse("[[],[],[]]"));

    // A scope inside another gives the outer one back when it ends.
    {
        const sql::TableFormScope inner(std::nullopt);
        EXPECT_EQ(sql::query_result_json(numbered_rows(3)), small);
    }
    EXPECT_TRUE(sql::query_result_json(numbered_rows(3)).starts_with(sql::kTableMagic));
}

}  // namespace
