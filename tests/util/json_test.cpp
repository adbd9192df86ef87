/*
 * Pins down the exact behaviour of the strict JSON reader, the typed value readers, the fault
 * wording and the two writers. Input text goes through parse_json_strict, either directly where a
 * failure is expected or through the local parse helper where success is. The type tests then hand
 * the parsed value to the json_as_ readers and compare whole messages, so a changed word in a
 * fault text fails here. Strings too long for the usual route are checked by running the library's
 * own parser beside the strict one. The tests share no state and can run in any order.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/param_names.h"
#include "util/text.h"

namespace {

using util::Json;

// For text that has to parse. EXPECT is used because ASSERT can't appear in a function that
// returns a value, so after a failure the test goes on with a null Json. The streamed message is
// evaluated only when the check fails, which is why error() may be named here at all.
Json parse(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
    return parsed.value_or(Json());
}

TEST(ParseStrict, KeepsKeyOrderAndNumberKinds) {
    // The keys are out of alphabetical order on purpose: a sorted map would dump "a" first.
    // 18446744073709551615 is 2^64 - 1, which a signed integer can't hold and a double would
    // round, so seeing it unchanged in the dump proves it was kept as an unsigned integer.
    const Json value =
        parse(R"({"b": 1, "a": -1, "c": 2.5, "d": 18446744073709551615, "e": [true, null, "x"]})");
    EXPECT_EQ(value.dump(),
              R"({"b":1,"a":-1,"c":2.5,"d":18446744073709551615,"e":[true,null,"x"]})");
    // is_number_integer is also true for unsigned values, so the stricter unsigned check is made
    // on "b", and the general one is left for the negative "a".
    EXPECT_TRUE(value["b"].is_number_unsigned());
    EXPECT_TRUE(value["a"].is_number_integer());
    EXPECT_TRUE(value["c"].is_number_float());
    // A fraction or an exponent makes the number a float even when its value is whole. The typed
    // readers rely on this to refuse 3306.0 where an integer is wanted.
    EXPECT_TRUE(parse("1.0").is_number_float());
    EXPECT_TRUE(parse("1e2").is_number_float());
}

// One text with a repeated key and the three things the error must say about it.
struct RepeatCase {
    const char* text;
    const char* message;
    // The outermost object key on the way to the repeat, equal to key_path's first entry when the
    // document is an object. It is nullopt when the document is an array, since no key leads
    // there.
    std::optional<std::string> top_level_key;
    // Object keys from the outside in, ending with the repeated key. Array positions leave no
    // entry: a repeat of k inside params[0].x gives params, x, k.
    std::vector<std::string> key_path;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RepeatCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << "{text: " << test_support::quoted_text(c.text)
        << ", message: " << test_support::quoted_text(c.message) << ", top_level_key: "
        << (c.top_level_key ? test_support::quoted_text(*c.top_level_key) : "nullopt")
        << ", key_path: " << test_support::quoted_list(c.key_path) << "}";
}

class ParseRepeat : public testing::TestWithParam<RepeatCase> {};

TEST_P(ParseRepeat, FailsOnARepeatedKeyAnywhere) {
    auto parsed = util::parse_json_strict(GetParam().text);
    // Has to be an ASSERT: the lines below read error(), which exists only when parsing failed.
    // The dump shows what was wrongly accepted.
    ASSERT_FALSE(parsed.has_value()) << parsed->dump();
    EXPECT_EQ(parsed.error().message, GetParam().message);
    EXPECT_EQ(parsed.error().top_level_key, GetParam().top_level_key);
    EXPECT_EQ(parsed.error().key_path, GetParam().key_path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRepeat,
    testing::Values(
        RepeatCase{R"({"path": "a", "path": "b"})", "duplicate field `path`", "path", {"path"}},
        // The repeated key itself, not the member read just before it.
        RepeatCase{R"({"a": 1, "b": 2, "a": 3})", "duplicate field `a`", "a", {"a"}},
        RepeatCase{R"({"cmd": 1, "input": {"name": "a", "host": "h", "name": "b"}})",
                   "duplicate field `name`",
                   "input",
                   {"input", "name"}},
        RepeatCase{R"({"id": 1, "args": {"input": {"port": 1, "port": 2}}})",
                   "duplicate field `port`",
                   "args",
                   {"args", "input", "port"}},
        RepeatCase{R"({"params": [{"x": {"k": 1, "k": 2}}]})",
                   "duplicate field `k`",
                   "params",
                   {"params", "x", "k"}},
        RepeatCase{R"([{"id": "1", "id": "2"}])", "duplicate field `id`", std::nullopt, {"id"}},
        // The same key in sibling objects is no repeat; the third object repeats.
        RepeatCase{R"([{"a": 1}, {"a": 2}, {"a": 3, "a": 3}])",
                   "duplicate field `a`",
                   std::nullopt,
                   {"a"}},
        // The path follows the member being read, not earlier siblings.
        RepeatCase{R"({"a": {}, "b": {"c": {}, "d": {"e": 1, "e": 1}}})",
                   "duplicate field `e`",
                   "b",
                   {"b", "d", "e"}}),
    test_support::case_names([](const RepeatCase& c) { return c.text; }));

// Keys are compared within one object at a time. Neither an enclosing object nor a sibling in the
// same array makes "a" a repeat.
TEST(ParseStrict, SameKeyAtDifferentLevelsIsFine) {
    const Json value = parse(R"({"a": {"a": {"a": 1}}, "b": [{"a": 1}, {"a": 2}]})");
    EXPECT_EQ(value["a"]["a"]["a"], 1);
    EXPECT_EQ(value["b"][1]["a"], 2);
}

TEST(ParseStrict, RejectsWhatIsNotOneJsonValue) {
    // Covers no value at all, two values, trailing commas, a comment, single quotes, a cut-off
    // literal, a byte order mark, a byte that is not UTF-8, missing brackets and colons, a leading
    // zero and NaN. The library by itself skips a leading byte order mark, so that refusal has to
    // come from the strict reader.
    for (const char* text : {"", "   ", "[1] [2]", "[1,]", "{\"a\":1,}", "// c\n1", "'x'", "nul",
                             "\xEF\xBB\xBF[]", "\"\xFF\"", "[1, 2", "{\"a\" 1}", "01", "NaN"}) {
        auto parsed = util::parse_json_strict(text);
        EXPECT_FALSE(parsed.has_value()) << text;
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
            EXPECT_TRUE(parsed.error().message.starts_with("parse error at line 1, column "))
                << parsed.error().message;
            // The library quotes the last text it read in its message, and for the \xFF case that
            // includes the bad byte. The message must have been repaired before it is handed out,
            // or this check fails.
            EXPECT_TRUE(util::validate_utf8(parsed.error().message).has_value())
                << parsed.error().message;
        }
    }
    // White space on either side of the single value is allowed, newline included.
    EXPECT_TRUE(util::parse_json_strict(" \n[1]\t ").has_value());
}

// The library's reader stops at a NUL byte as at the end of the text.
TEST(ParseStrict, RejectsANulByteAfterTheValue) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {"1\0garbage"sv, "parse error at line 1, column 2: "},
        {"{\"id\":1,\"cmd\":\"x\"}\0{\"id\":2}"sv, "parse error at line 1, column 19: "},
        {"[1]\n \0"sv, "parse error at line 2, column 2: "},
        {"[1,\0 2]"sv, "parse error at line 1, column 4: "},
        {"\"a\0\""sv, "parse error at line 1, column 3: "},
    };
    for (const auto& [text, start] : cases) {
        auto parsed = util::parse_json_strict(text);
        ASSERT_FALSE(parsed.has_value()) << parsed->dump();
        // Just the start is compared, as the position is what matters here and the rest of the
        // wording is left free.
        EXPECT_TRUE(parsed.error().message.starts_with(start))
            << text << ": " << parsed.error().message;
    }
}

TEST(ParseStrict, LimitsNesting) {
    // Exactly kJsonMaxDepth arrays inside one another must still be accepted, so the limit is
    // inclusive.
    const std::string ok =
        std::string(util::kJsonMaxDepth, '[') + std::string(util::kJsonMaxDepth, ']');
    EXPECT_TRUE(util::parse_json_strict(ok).has_value());
    // The brackets are never closed, so reading to the end would give a parse error instead.
    // Getting the recursion message shows that the depth is checked on the way down, before the
    // nesting can use up the stack.
    const std::string deep(100000, '[');
    auto parsed = util::parse_json_strict(deep);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
}

// Long string values are read outside the library; what they read as, and
// every fault in them, is what the library itself reads and tells.
TEST(ParseStrict, LongStringsReadAsTheLibraryReadsThem) {
    // 71680 plain ASCII bytes. The pad has to stay longer than whatever length sends a string
    // outside the library, or the comparison below would set the library against itself.
    const std::string pad(70 * 1024, 'x');
    // The pad comes first, so that each escape or fault sits at the far end of a long string. The
    // third text uses the pad as a key as well as a value. The faults inside are a high surrogate
    // without its partner, a low one alone, an unknown escape, a bad hex digit, a raw control
    // byte, a broken two-byte sequence and a surrogate encoded as UTF-8.
    const std::vector<std::string> texts = {
        R"({"cmd":"execute_query","args":{"sql":")" + pad + R"(","n":1}})",
        R"({"a":[")" + pad + R"(\n\t\"\\\/\b\f\r\u00e9\u0000\ud83d\ude00 é€😀", "short", ")" + pad +
            R"("]})",
        R"({")" + pad + R"(":1, "b":")" + pad + R"("})",
        // Faults inside them.
        R"({"a":")" + pad + R"(\ud800"})",
        R"({"a":")" + pad + R"(\udc00x"})",
        R"({"a":")" + pad + R"(\x"})",
        R"({"a":")" + pad + R"(\u12g4"})",
        R"({"a":")" + pad + "\x01" + R"("})",
        R"({"a":")" + pad + "\xC3\x28" + R"("})",
        R"({"a":")" + pad + "\xED\xA0\x80" + R"("})",
        // Faults outside them, and a repeated key.
        R"({"a":")" + pad + R"(" "b":1})",
        R"({"a":")" + pad + R"(", "a":2})",
        R"({"a":")" + pad,
    };
    for (const std::string& text : texts) {
        // Shows just the last 80 bytes, where the cases differ, instead of 70 KB of padding. The
        // size test keeps the unsigned subtraction from wrapping on a shorter text.
        SCOPED_TRACE(text.substr(text.size() > 80 ? text.size() - 80 : 0));
        // Stays empty when the library accepts the text, and so selects the branch below.
        std::optional<std::string> library_fault;
        Json library;
        try {
            library = Json::parse(text);
        } catch (const Json::parse_error& e) {
            std::string what = e.what();
            library_fault = util::utf8_lossy(what.substr(what.find("] ") + 2));
        }
        auto parsed = util::parse_json_strict(text);
        if (library_fault) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message, *library_fault);
        } else if (!parsed) {
            // The library takes a repeated key and keeps the last value, so this is the one
            // allowed difference: text it accepts and the strict reader refuses.
            EXPECT_EQ(parsed.error().message, "duplicate field `a`");
        } else {
            EXPECT_EQ(*parsed, library);
        }
    }
}

// Nothing is timed; the cost shows in how long the test runs. A repeat check that compared each
// key with all earlier ones would need about 200 million comparisons for 20000 keys.
TEST(ParseStrict, LargeObjectStaysLinear) {
    std::string text = "{";
    // Builds {"k0":0,"k1":1, and so on. The first pass, with i equal to 0, leaves out the comma.
    for (int i = 0; i < 20000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    const Json value = parse(text);
    EXPECT_EQ(value.size(), 20000u);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value["k19999"], 19999);
}

// One JSON value and what each of four readers must say about it: "ok", or the whole fault
// message.
struct TypeCase {
    const char* json;
    const char* text;
    const char* u64;
    const char* u16;
    const char* boolean;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    using test_support::quoted_text;
    *os << "{json: " << quoted_text(c.json) << ", text: " << quoted_text(c.text)
        << ", u64: " << quoted_text(c.u64) << ", u16: " << quoted_text(c.u16)
        << ", boolean: " << quoted_text(c.boolean) << "}";
}

// Used by the TEST_P below. The plain TEST(TypeRules, ...) cases don't use this fixture, and the
// Cases/ prefix makes theirs a separate suite; gtest refuses two fixture classes within one.
class TypeRules : public testing::TestWithParam<TypeCase> {};

// Takes a result of whatever value type, so one comparison covers success and failure alike. It
// calls message() as a function, so it doesn't fit the parse errors above, where message is a
// field.
std::string outcome(const auto& result) {
    return result ? std::string("ok") : result.error().message();
}

TEST_P(TypeRules, ExactTypesWithOneVocabulary) {
    const TypeCase& c = GetParam();
    const Json value = parse(c.json);
    EXPECT_EQ(outcome(util::json_as_text(value)), c.text) << c.json;
    EXPECT_EQ(outcome(util::json_as_u64(value)), c.u64) << c.json;
    EXPECT_EQ(outcome(util::json_as_u16(value)), c.u16) << c.json;
    EXPECT_EQ(outcome(util::json_as_bool(value)), c.boolean) << c.json;
}

// Two kinds of fault are told apart. A value of the wrong JSON kind is an "invalid type", while an
// integer that doesn't fit the target is an "invalid value". So -1 is an invalid type for a string
// but an invalid value for u64. 70000 fits u64 and not u16, whose largest value is 65535. Floats
// are refused even when whole, and are shown as read: 1e3 appears as 1000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypeRules,
    testing::Values(TypeCase{"2.5", "invalid type: floating point `2.5`, expected a string",
                             "invalid type: floating point `2.5`, expected u64",
                             "invalid type: floating point `2.5`, expected u16",
                             "invalid type: floating point `2.5`, expected a boolean"},
                    TypeCase{"-1", "invalid type: integer `-1`, expected a string",
                             "invalid value: integer `-1`, expected u64",
                             "invalid value: integer `-1`, expected u16",
                             "invalid type: integer `-1`, expected a boolean"},
                    TypeCase{"\"3\"", "ok", "invalid type: string \"3\", expected u64",
                             "invalid type: string \"3\", expected u16",
                             "invalid type: string \"3\", expected a boolean"},
                    TypeCase{"70000", "invalid type: integer `70000`, expected a string", "ok",
                             "invalid value: integer `70000`, expected u16",
                             "invalid type: integer `70000`, expected a boolean"},
                    TypeCase{"65535", "invalid type: integer `65535`, expected a string", "ok",
                             "ok", "invalid type: integer `65535`, expected a boolean"},
                    TypeCase{"3306.0", "invalid type: floating point `3306.0`, expected a string",
                             "invalid type: floating point `3306.0`, expected u64",
                             "invalid type: floating point `3306.0`, expected u16",
                             "invalid type: floating point `3306.0`, expected a boolean"},
                    TypeCase{"1e3", "invalid type: floating point `1000.0`, expected a string",
                             "invalid type: floating point `1000.0`, expected u64",
                             "invalid type: floating point `1000.0`, expected u16",
                             "invalid type: floating point `1000.0`, expected a boolean"},
                    TypeCase{"18446744073709551615",
                             "invalid type: integer `18446744073709551615`, expected a string",
                             "ok", "invalid value: integer `18446744073709551615`, expected u16",
                             "invalid type: integer `18446744073709551615`, expected a boolean"},
                    TypeCase{"null", "invalid type: null, expected a string",
                             "invalid type: null, expected u64", "invalid type: null, expected u16",
                             "invalid type: null, expected a boolean"},
                    TypeCase{"true", "invalid type: boolean `true`, expected a string",
                             "invalid type: boolean `true`, expected u64",
                             "invalid type: boolean `true`, expected u16", "ok"},
                    TypeCase{"{}", "invalid type: map, expected a string",
                             "invalid type: map, expected u64", "invalid type: map, expected u16",
                             "invalid type: map, expected a boolean"},
                    TypeCase{"[]", "invalid type: sequence, expected a string",
                             "invalid type: sequence, expected u64",
                             "invalid type: sequence, expected u16",
                             "invalid type: sequence, expected a boolean"}),
    test_support::case_names([](const TypeCase& c) { return c.json; }));

TEST(TypeRules, U32TakesTheWholeUnsignedRangeAndNoMore) {
    // 4294967295 is 2^32 - 1, the largest u32, and the next integer up must fail. The -1 case
    // guards against a conversion that would wrap it to that same largest value.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "ok"},
        {"70000", "ok"},
        {"4294967295", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"2.5", "invalid type: floating point `2.5`, expected u32"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32"},
        {"\"3\"", "invalid type: string \"3\", expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
        {"[]", "invalid type: sequence, expected u32"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(outcome(util::json_as_u32(parse(json))), expected) << json;
    }
    // "ok" alone wouldn't show a value that was changed on the way, so the upper end is also read
    // back.
    EXPECT_EQ(util::json_as_u32(parse("4294967295")).value(), 4294967295u);
}

TEST(TypeRules, ValuesComeThroughUnchanged) {
    EXPECT_EQ(util::json_as_u64(parse("18446744073709551615")).value(), 18446744073709551615ull);
    EXPECT_EQ(util::json_as_u16(parse("0")).value(), 0);
    EXPECT_EQ(util::json_as_text(parse(R"("a\u00f1\n")")).value(), "a\xC3\xB1\n");
    // Looks at the value held, not at whether there is one: reading false is a success.
    EXPECT_FALSE(util::json_as_bool(parse("false")).value());
}

TEST(Describe, QuotesStringsTheWayFaultTextsShowThem) {
    EXPECT_EQ(util::describe_unexpected(Json("3306")), "string \"3306\"");
    EXPECT_EQ(util::describe_unexpected(Json("a\"b\\c\nd\te\x01")),
              "string \"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    EXPECT_EQ(util::describe_unexpected(Json("se\xC3\xB1or")), "string \"se\xC3\xB1or\"");
    EXPECT_EQ(util::describe_unexpected(Json(5)), "integer `5`");
    EXPECT_EQ(util::describe_unexpected(Json(false)), "boolean `false`");
}

TEST(Write, CompactAndPrettyNeverThrowOnBadUtf8) {
    Json value = Json::object();
    // The literal is split because a hex escape takes as many hex digits as follow, and b is one:
    // "\xFFb" would be a single, too large escape.
    value["name"] =
        "a\xFF"
        "b";
    value["list"] = Json::array({1, "x\xE2\x82"});
    value["empty"] = Json::array();
    // With its default settings the library's dump throws on bytes that are not UTF-8. Here each
    // bad stretch becomes one U+FFFD, bytes EF BF BD: \xFF gives one, and so does the cut-off pair
    // E2 82.
    EXPECT_EQ(util::json_compact(value),
              "{\"name\":\"a\xEF\xBF\xBD"
              "b\",\"list\":[1,\"x\xEF\xBF\xBD\"],\"empty\":[]}");
    // Nested levels are indented by two spaces each, and an empty array stays [] on one line.
    EXPECT_EQ(util::json_pretty(value),
              "{\n  \"name\": \"a\xEF\xBF\xBD"
              "b\",\n  \"list\": [\n    1,\n    \"x\xEF\xBF\xBD\"\n  ],\n"
              "  \"empty\": []\n}");
    // A slash, the DEL byte and letters outside ASCII are written without escapes.
    EXPECT_EQ(util::json_compact(Json("\xC3\xB1/\x7f")), "\"\xC3\xB1/\x7f\"");
    EXPECT_EQ(util::json_pretty(Json::array()), "[]");
}

}  // namespace
