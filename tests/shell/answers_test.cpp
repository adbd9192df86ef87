// Large answers on their way to the page: the scripts that push them, and
// the table form of a query's rows.

#include "shell/answers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shell/bridge.h"
#include "util/json.h"

namespace {

using namespace shell::answers;

// The scripts that push a large answer: its size and form first, then each
// piece, which the function takes as its argument.
TEST(AnswerPieces, ThePageIsToldTheSizeAndFormAndThenGetsEachPiece) {
    EXPECT_EQ(shell::bridge::begin_script(7, 12, shell::bridge::AnswerForm::json),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._begin(7,12,\"json\");");
    EXPECT_EQ(shell::bridge::begin_script(8, 3, shell::bridge::AnswerForm::table),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._begin(8,3,\"table\");");
    EXPECT_EQ(shell::bridge::piece_function(9),
              "return window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._piece(9,piece);");
}

// Reads a table form back as the page does: the head's JSON with its rows
// put back in their place.
struct ReadTable {
    std::string head;
    util::Json value;
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    EXPECT_LE(at + 4, bytes.size());
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

ReadTable read_table(const std::string& bytes) {
    auto align = [](std::size_t n) { return (n + 3) / 4 * 4; };
    EXPECT_EQ(bytes.substr(0, 4), kTableMagic);
    EXPECT_EQ(bytes.size() % 4, 0u);
    const std::size_t head_size = u32_at(bytes, 4);
    ReadTable out{bytes.substr(8, head_size), {}};
    std::size_t at = align(8 + head_size);
    const std::size_t rows = u32_at(bytes, at);
    const std::size_t width = u32_at(bytes, at + 4);
    at += 8;
    util::Json table = util::Json::array();
    for (std::size_t r = 0; r < rows; ++r) table.push_back(util::Json::array());
    for (std::size_t c = 0; c < width; ++c) {
        const std::size_t size = u32_at(bytes, at);
        const std::size_t ends = at + 4;
        const std::size_t nulls = ends + 4 * rows;
        const std::size_t texts = align(nulls + (rows + 7) / 8);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t start = r == 0 ? 0 : u32_at(bytes, ends + 4 * (r - 1));
            const std::size_t end = u32_at(bytes, ends + 4 * r);
            const bool null = (static_cast<unsigned char>(bytes[nulls + r / 8]) >> (r % 8)) & 1;
            EXPECT_LE(start, end);
            EXPECT_TRUE(!null || start == end);
            table[r].push_back(null ? util::Json(nullptr)
                                    : util::Json(bytes.substr(texts + start, end - start)));
        }
        EXPECT_EQ(rows == 0 ? 0 : u32_at(bytes, ends + 4 * (rows - 1)), size);
        at = align(texts + size);
    }
    EXPECT_EQ(at, bytes.size());
    out.value = util::Json::parse(out.head);
    out.value["rows"] = table;
    return out;
}

TEST(TableForm, CellsComeOutExactlyAsJsonReadsThem) {
    struct Case {
        std::string json;
        std::string head;  // the answer's text with null for its rows
    };
    const std::string tail =
        R"(,"rows_affected":18446744073709551615,"execution_ms":3,"is_select":true})";
    const Case cases[] = {
        {R"({"columns":["a","b"],"rows":[["1",null],["",""],[null,"x"]])" + tail,
         R"({"columns":["a","b"],"rows":null)" + tail},
        // Escapes of every kind, characters beyond the first plane in both
        // forms, a leading byte-order mark and raw UTF-8.
        {R"({"columns":["t"],"rows":[["q\"b\\s\/\b\f\n\r\t\u0001\u00e9\u2028"],)"
         R"(["\ud83d\ude00 \uD83D\uDE00 😀"],["\ufeffbom"],["ñandú « »"]],"is_select":true})",
         R"({"columns":["t"],"rows":null,"is_select":true})"},
        // No rows, rows without cells, the rows first, spaces between tokens.
        {R"({"columns":[],"rows":[],"is_select":true})",
         R"({"columns":[],"rows":null,"is_select":true})"},
        {R"({"rows":[[],[]],"columns":[]})", R"({"rows":null,"columns":[]})"},
        {" { \"meta\" : { \"k\" : [1, -2.5e3, true, false, null, \"x]\"] } ,\n"
         "  \"rows\" : [ [ \"a\" , null ] ,\t[\"b\",\"c\"] ] } ",
         " { \"meta\" : { \"k\" : [1, -2.5e3, true, false, null, \"x]\"] } ,\n  \"rows\" : null "
         "} "},
    };
    for (const auto& c : cases) {
        auto form = table_form(c.json);
        ASSERT_TRUE(form.has_value()) << c.json;
        const ReadTable read = read_table(*form);
        EXPECT_EQ(read.head, c.head);
        EXPECT_EQ(read.value, util::Json::parse(c.json)) << c.json;
    }

    // Nulls across more than one byte of null bits, and long texts.
    std::string json = R"({"rows":[)";
    util::Json expected = util::Json::array();
    for (int r = 0; r < 37; ++r) {
        const std::string text(static_cast<std::size_t>(r * 101), static_cast<char>('a' + r % 26));
        json += (r ? "," : "") + std::string(r % 3 == 0 ? "[null," : "[\"" + text + "\",") + "\"" +
                std::to_string(r) + "\"]";
        expected.push_back(
            {r % 3 == 0 ? util::Json(nullptr) : util::Json(text), std::to_string(r)});
    }
    json += "]}";
    auto form = table_form(json);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(read_table(*form).value["rows"], expected);
}

TEST(TableForm, AnythingElseStaysJson) {
    const char* cases[] = {
        R"({"columns":["a"]})",           // no rows
        R"({"rows":{"a":1}})",            // not a list
        R"({"rows":["a"]})",              // a row that is not a list
        R"({"rows":[["a"],["b","c"]]})",  // rows of different lengths
        R"({"rows":[["a","b"],["c"]]})",
        R"({"rows":[[1]]})",  // a number cell
        R"({"rows":[[true]]})",
        R"({"rows":[[["a"]]]})",
        R"({"rows":[["\ud800"]]})",  // lone surrogates
        R"({"rows":[["\udc00x"]]})",
        R"({"rows":[["\ud800\u0041"]]})",
        "{\"rows\":[[\"a\x01\"]]}",  // a raw control character
        R"({"rows":[["\x"]]})",      // an unknown escape
        R"({"rows":[["\u12"]]})",
        R"({"rows":[],"rows":[]})",  // a repeated key
        R"({"rows":[["a"]]} x)",     // text after the object
        R"({"rows":[["a"]],})",
        R"({"rows":[["a"])",  // cut short
        R"([["a"]])",         // not an object
        R"("rows")",
        "",
    };
    for (const char* json : cases) EXPECT_FALSE(table_form(json).has_value()) << json;
}

}  // namespace
