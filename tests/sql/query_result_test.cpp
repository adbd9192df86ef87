// The rows' JSON text and the answer built from it: escapes and UTF-8
// repairs per cell, texts far larger than one block, and the answer taking
// the rows over.
#include "sql/query_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
}

}  // namespace
