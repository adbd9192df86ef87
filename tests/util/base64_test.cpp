/*
 * Checks the Base64 codec in both directions, with the decoder held to strict input and to exact
 * fault texts. A table of cases feeds one parameterised test, which compares either the decoded
 * bytes or the message, depending on the row's flag. A separate test fixes the encoder's padding
 * and sends generated byte strings through both functions, so each is also checked against the
 * other.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/param_names.h"

namespace {

// Built from the iterator range, so zero bytes are kept and do not end the text.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Both texts are C strings and end at the first zero byte, so a row cannot expect decoded data
// that contains one; the round trip below covers that value.
struct DecodeCase {
    const char* input;
    const char* expected;  // the decoded bytes, or the fault text
    bool ok;
};

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << "{input: " << test_support::quoted_text(c.input) << (c.ok ? ", bytes: " : ", fault: ")
        << test_support::quoted_text(c.expected) << "}";
}

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesBytesOrTheFault) {
    const DecodeCase& c = GetParam();
    auto decoded = util::base64_decode(c.input);
    if (c.ok) {
        // ASSERT stops the test here, because reading the value of a failed result on the next
        // line would not be valid.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(as_text(*decoded), c.expected);
    } else {
        ASSERT_FALSE(decoded.has_value()) << "decoded to " << as_text(*decoded);
        EXPECT_EQ(decoded.error().message(), c.expected);
    }
}

// Leftover bits must be zero: in "aGl=" the l has the value 37, binary 100101, and its low two
// bits are not used by the second byte, so it is refused at offset 2. A misplaced "=" is reported
// ahead of a bad length, as "AAAA=" shows against "AAAAA".
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(
        DecodeCase{"aGk=", "hi", true}, DecodeCase{"", "", true}, DecodeCase{"aA==", "h", true},
        DecodeCase{"aGVsbG8gd29ybGQ=", "hello world", true}, DecodeCase{"+/8=", "\xfb\xff", true},
        DecodeCase{"aGk", "Invalid padding", false}, DecodeCase{"aA=", "Invalid padding", false},
        DecodeCase{"aA", "Invalid padding", false}, DecodeCase{"aGk==", "Invalid padding", false},
        DecodeCase{"aGl=", "Invalid last symbol 108, offset 2.", false},
        DecodeCase{"aB==", "Invalid last symbol 66, offset 1.", false},
        DecodeCase{"V2DPAPI:AAAA", "Invalid symbol 58, offset 7.", false},
        // The "=" comes before the line break, so it is the fault.
        DecodeCase{"aGk=\naGk=", "Invalid symbol 61, offset 3.", false},
        DecodeCase{"aGk=aGk=", "Invalid symbol 61, offset 3.", false},
        DecodeCase{" aGk=", "Invalid symbol 32, offset 0.", false},
        DecodeCase{"aGk=\n", "Invalid symbol 61, offset 3.", false},
        DecodeCase{"aG\nk=", "Invalid symbol 10, offset 2.", false},
        DecodeCase{"aGk-", "Invalid symbol 45, offset 3.", false},
        DecodeCase{"A", "Invalid input length: 1", false},
        DecodeCase{"AAAAA", "Invalid input length: 5", false},
        DecodeCase{"====", "Invalid symbol 61, offset 0.", false},
        DecodeCase{"A===", "Invalid symbol 61, offset 1.", false},
        DecodeCase{"AAAA=", "Invalid symbol 61, offset 4.", false}),
    test_support::case_names([](const DecodeCase& c) { return c.input; }));

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
    EXPECT_EQ(util::base64_encode(std::string_view("")), "");
    EXPECT_EQ(util::base64_encode(std::string_view("h")), "aA==");
    EXPECT_EQ(util::base64_encode(std::string_view("hi")), "aGk=");
    EXPECT_EQ(util::base64_encode(std::string_view("hi!")), "aGkh");
    // The lengths cover each remainder modulo 3, hence each padding form, and from 256 bytes on
    // the data holds every byte value. Past that, 255 - i wraps round to 255 again.
    for (std::size_t length = 0; length < 260; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i);
        const std::string text = util::base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = util::base64_decode(text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, bytes) << "length " << length;
    }
}

}  // namespace
