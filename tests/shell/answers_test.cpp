// Large answers held for the page: the reserved paths it may ask for, each
// part handed out once, and the bound on what is held.

#include "shell/answers.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/bridge.h"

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
    EXPECT_EQ(
        shell::bridge::fetch_script(7, kToken),
        "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._fetch(7,\"" + kToken + "\",4);");
    const std::string script = shell::bridge::page_script({});
    EXPECT_NE(script.find("\"app://localhost/.bridge/answer/\""), std::string::npos);
}

}  // namespace
