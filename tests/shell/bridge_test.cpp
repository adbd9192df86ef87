// Messages from the page are untrusted: what parse_message accepts and how
// it refuses; answers reach the page as JS string literals that hold the
// payload exactly.

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "shell/window.h"

namespace {

using shell::bridge::parse_message;

TEST(BridgeMessages, WellFormedMessagesAreRead) {
    auto m = parse_message(R"({"id":7,"cmd":"list_databases","args":{"connectionId":"a"}})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->cmd, "list_databases");
    EXPECT_EQ(m->args, util::Json({{"connectionId", "a"}}));

    for (const char* text : {R"({"id":1,"cmd":"x"})", R"({"id":1,"cmd":"x","args":null})",
                             R"({"cmd":"x","id":9007199254740991,"extra":[1]})"}) {
        auto read = parse_message(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_TRUE(read->args.is_object()) << text;
        EXPECT_TRUE(read->args.empty()) << text;
    }
}

TEST(BridgeMessages, FaultsAreAnsweredWhenTheIdIsKnown) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;  // the page hears of the fault under this id
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"("text")", std::nullopt},
        {R"({"cmd":"x"})", std::nullopt},
        {R"({"id":-1,"cmd":"x"})", std::nullopt},
        {R"({"id":1.5,"cmd":"x"})", std::nullopt},
        {R"({"id":"1","cmd":"x"})", std::nullopt},
        {R"({"id":9007199254740992,"cmd":"x"})",
         std::nullopt},  // beyond what the page counts exactly
        {R"({"id":01,"cmd":"x"})", std::nullopt},
        {R"({"cmd":"x","id":1,"args":{"p":"\ud800"}})", std::nullopt},  // not the page's own form
        // Unreadable as a whole, but written the way the page's script
        // writes: answered, so the page's promise does not wait for ever.
        {R"({"id":1,"id":2,"cmd":"x"})", 1},                                   // repeated key
        {"{\"id\":1,\"cmd\":\"\xff\"}", 1},                                    // invalid UTF-8
        {R"({"id":12,"cmd":"read_text_file","args":{"path":"\ud800"}})", 12},  // lone surrogate
        {R"({"id":3})", 3},
        {R"({"id":3,"cmd":""})", 3},
        {R"({"id":3,"cmd":5})", 3},
        {R"({"id":3,"cmd":")" + std::string(300, 'a') + R"("})", 3},
    };
    for (const auto& c : cases) {
        auto read = parse_message(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().id, c.id) << c.text;
        EXPECT_FALSE(read.error().message.empty());
    }
    const std::string huge = R"({"id":42,"cmd":"x","args":{"s":")" +
                             std::string(shell::bridge::kMaxMessageBytes, 'a') + "\"}}";
    auto too_large = parse_message(huge);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().id, 42u);
    EXPECT_EQ(too_large.error().message, "message too large");
}

TEST(BridgeMessages, ArgumentsThatAreNotAnObjectAreLeftToTheCommandsOwner) {
    // An unknown name with bad arguments is answered as unknown, a known one
    // as having bad arguments: the message itself is read either way.
    for (const char* text :
         {R"({"id":3,"cmd":"x","args":[1]})", R"({"id":3,"cmd":"x","args":"a=b"})"}) {
        auto read = parse_message(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_FALSE(read->args.is_object()) << text;
    }
}

// The third argument of _resolve / second of _emit is a JSON string literal
// (which JS reads the same way); it must give back the payload unchanged.
std::string last_literal(const std::string& script) {
    const auto close = script.rfind(");");
    const auto open = script.rfind(",\"", close);
    return script.substr(open + 1, close - open - 1);
}

TEST(BridgeAnswers, PayloadsTravelAsExactStringLiterals) {
    const std::string payloads[] = {
        R"({"rows":[["a\"b","</script>"]]})",
        "plain message with 'quotes' and \"double\" and \\ backslash",
        "line\nbreak \u2028 separator \u2029 and \t tab",
        "",
    };
    for (const auto& payload : payloads) {
        for (bool ok : {true, false}) {
            const std::string script = shell::bridge::resolve_script(42, ok, payload);
            EXPECT_TRUE(script.starts_with(
                std::string(
                    "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._resolve(42,") +
                (ok ? "true," : "false,")))
                << script;
            auto parsed = util::parse_json(last_literal(script));
            ASSERT_TRUE(parsed.has_value()) << script;
            EXPECT_EQ(parsed->get<std::string>(), payload);
            // Nothing breaks out of the literal onto a new script line.
            EXPECT_EQ(script.find('\n'), std::string::npos);
        }
    }
    const std::string emitted =
        shell::bridge::emit_script("tessarond://connections-changed", "null");
    EXPECT_EQ(emitted,
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._emit(\"tessarond://"
              "connections-changed\","
              "\"null\");");
}

TEST(BridgeAnswers, InvalidUtf8BecomesReplacementCharacters) {
    const std::string script = shell::bridge::resolve_script(1, false, "bad \xff byte");
    auto parsed = util::parse_json(last_literal(script));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->get<std::string>(), "bad \xef\xbf\xbd byte");
}

TEST(BridgeScript, PluginScriptsComeOnlyWithTheirPlugins) {
    const std::string bare = shell::bridge::page_script({});
    const std::string full =
        shell::bridge::page_script({.shell_links = true, .native_dialogs = true});
    EXPECT_NE(bare.find("__TESSAROND_BRIDGE__"), std::string::npos);
    EXPECT_EQ(bare.find("plugin:shell|open"), std::string::npos);
    EXPECT_EQ(bare.find("window.confirm"), std::string::npos);
    EXPECT_NE(full.find("plugin:shell|open"), std::string::npos);
    EXPECT_NE(full.find("window.confirm"), std::string::npos);
}

TEST(ShellOpen, OnlyAddressesOfTheDefaultPatternAreOpened) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org", true},
        {"http://example.org/path?q=1", true},
        {"https://tessarond.example/api/download/windows", true},
        {"mailto:a@b", true},
        {"tel:123456", true},
        {"https://x", false},  // nothing after the host's first character
        {"/etc/passwd", false},
        {"file:///etc", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"HTTPS://example.org", false},
        {"https:///example.org", false},
        {"https://example.org\n--option", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(shell::may_open_externally(address), allowed) << address;
}

}  // namespace
