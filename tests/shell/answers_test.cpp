// Large answers held for the page: the reserved paths it may ask for, each
// part handed out once, and the bound on what is held.

#include "shell/answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "shell/bridge.h"
#include "util/json.h"

namespace {

using namespace shell::answers;

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(HeldAnswerPaths, OnlyAWellFormedTokenAndPartAreRead) {
    static_assert(kAnswerParts == 4);
    struct Case {
        std::string path;
        std::optional<std::size_t> part;  // nothing: not an answer's address
    };
    const Case cases[] = {
        {"/.bridge/answer/" + kToken + "/0", 0},
        {"/.bridge/answer/" + kToken + "/3", 3},
        {"/.bridge/answer/" + kToken + "/4", std::nullopt},  // beyond the parts
        {"/.bridge/answer/" + kToken + "/00", std::nullopt},
        {"/.bridge/answer/" + kToken + "/-1", std::nullopt},
        {"/.bridge/answer/" + kToken + "/", std::nullopt},
        {"/.bridge/answer/" + kToken, std::nullopt},
        {"/.bridge/answer/" + kToken + "/0/", std::nullopt},
        {"/.bridge/answer/0123456789ABCDEF0123456789ABCDEF/0", std::nullopt},  // upper case
        {"/.bridge/answer/" + kToken.substr(1) + "/0", std::nullopt},          // short
        {"/.bridge/answer/" + kToken + "0/0", std::nullopt},                   // long
        {"/.bridge/answer/../" + kToken + "/0", std::nullopt},
        {"/.bridge/answer//0", std::nullopt},
        {"/.bridge/answer/", std::nullopt},
        {"/.bridge/answe/" + kToken + "/0", std::nullopt},
        {"/assets/.bridge/answer/" + kToken + "/0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto address = parse_answer_path(c.path);
        ASSERT_EQ(address.has_value(), c.part.has_value()) << c.path;
        if (!address) continue;
        EXPECT_EQ(address->token, kToken) << c.path;
        EXPECT_EQ(address->part, *c.part) << c.path;
    }
    // Everything below the prefix is kept from the front end's fallback page.
    EXPECT_TRUE(is_answer_path("/.bridge/answer/"));
    EXPECT_TRUE(is_answer_path("/.bridge/answer/x"));
    EXPECT_FALSE(is_answer_path("/.bridge/answe"));
    EXPECT_FALSE(is_answer_path("/index.html"));
}

TEST(HeldAnswerPaths, TokensAreRandomAndWellFormed) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto token = new_token();
        ASSERT_TRUE(token.has_value());
        auto address = parse_answer_path(std::string(kAnswerPathPrefix) + *token + "/0");
        ASSERT_TRUE(address.has_value()) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 100u);
}

std::string take_all(HeldAnswers& held, const std::string& token) {
    std::string whole;
    for (std::size_t part = 0; part < kAnswerParts; ++part) {
        auto slice = held.take(token, part);
        EXPECT_TRUE(slice.has_value()) << token << " part " << part;
        if (slice) whole += slice->bytes();
    }
    return whole;
}

TEST(HeldAnswers, PartsCoverTheBodyAndAreHandedOutOnce) {
    // Sizes around the part boundaries, including bodies smaller than the
    // number of parts; the parts are fetched in any order.
    for (std::size_t size : {0, 1, 3, 4, 5, 7, 8, 1000, 1001, 1002, 1003}) {
        HeldAnswers held;
        std::string body;
        for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('a' + i % 26);
        held.hold(kToken, body);
        EXPECT_EQ(held.held_bytes(), size);

        std::string parts[kAnswerParts];
        for (std::size_t part : {2, 0, 3, 1}) {
            auto slice = held.take(kToken, part);
            ASSERT_TRUE(slice.has_value()) << "size " << size << " part " << part;
            parts[part] = slice->bytes();
            EXPECT_FALSE(held.take(kToken, part).has_value()) << "twice: size " << size;
            EXPECT_EQ(held.count(), part == 1 ? 0u : 1u) << "size " << size;
        }
        EXPECT_EQ(parts[0] + parts[1] + parts[2] + parts[3], body);
        EXPECT_EQ(held.held_bytes(), 0u);
    }

    HeldAnswers held;
    const std::string body = R"({"rows":[["ñ","x"]]})" + std::string(1001, 'z');
    held.hold(kToken, body);
    held.hold("ffffffffffffffffffffffffffffffff", "other");
    EXPECT_EQ(take_all(held, kToken), body);
    // The last part forgets the answer; the other one stays.
    EXPECT_EQ(held.count(), 1u);
    EXPECT_EQ(held.held_bytes(), 5u);
    EXPECT_FALSE(held.take(kToken, 0).has_value());
    EXPECT_FALSE(held.take(kToken, kAnswerParts).has_value());
    EXPECT_FALSE(held.take("0123456789abcdef0123456789abcdee", 0).has_value());
}

TEST(HeldAnswers, HeldBytesAreBounded) {
    HeldAnswers held(100);
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const std::string c = "cccccccccccccccccccccccccccccccccc";
    held.hold(a, std::string(40, '1'));
    held.hold(b, std::string(40, '2'));
    EXPECT_EQ(held.held_bytes(), 80u);
    // Over the bound: the oldest goes, the newest always stays.
    held.hold(c, std::string(40, '3'));
    EXPECT_EQ(held.count(), 2u);
    EXPECT_EQ(held.held_bytes(), 80u);
    EXPECT_FALSE(held.take(a, 0).has_value());
    EXPECT_TRUE(held.take(b, 0).has_value());

    held.hold(a, std::string(500, '4'));
    EXPECT_EQ(held.count(), 1u);
    EXPECT_EQ(take_all(held, a), std::string(500, '4'));
    EXPECT_EQ(held.held_bytes(), 0u);

    // A slice handed out keeps its bytes after the answer is dropped.
    held.hold(b, "0123456789abcdef");
    auto slice = held.take(b, 1);
    held.clear();
    EXPECT_EQ(held.count(), 0u);
    EXPECT_EQ(held.held_bytes(), 0u);
    ASSERT_TRUE(slice.has_value());
    EXPECT_EQ(slice->bytes(), "4567");
}

TEST(HeldAnswers, ThePageIsToldTheTokenAndItsParts) {
    EXPECT_EQ(shell::bridge::fetch_script(7, kToken),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._fetch(7,\"" + kToken +
                  "\",4,\"json\");");
    EXPECT_EQ(shell::bridge::fetch_script(8, kToken, shell::bridge::AnswerForm::table),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._fetch(8,\"" + kToken +
                  "\",4,\"table\");");
    const std::string script = shell::bridge::page_script({});
    EXPECT_NE(script.find("\"app://localhost/.bridge/answer/\""), std::string::npos);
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
