/*
 * Checks the text helpers against fixed bytes: UTF-8 validation and repair, lower-casing, trimming
 * and number formatting. Most cases are tables of input and expected output, with bytes outside
 * ASCII written as hex escapes so that the source's encoding can't change them. Two checks don't
 * rest on hand-written answers: the lower-case table is compared with the C library's over the
 * whole code point range, and formatted doubles are parsed back. One test switches the process
 * locale, as the results must not depend on it.
 */
#include "util/text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "support/param_names.h"

namespace {

// One byte string, with what validation says about it and what the repaired text must be. The
// strings are std::string so that a NUL inside them is kept.
struct Utf8Case {
    std::string bytes;
    const char* fault;  // nullptr: valid
    std::string lossy;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << "{bytes: " << test_support::quoted_text(c.bytes)
        << ", fault: " << test_support::quoted_text(c.fault)
        << ", lossy: " << test_support::quoted_text(c.lossy) << "}";
}

class Utf8 : public testing::TestWithParam<Utf8Case> {};

// Both functions get the same bytes, so that they have to agree on what is valid: where there is
// no fault, the repaired text in the table equals the input.
TEST_P(Utf8, ValidatesAndReplacesMaximalSubparts) {
    const Utf8Case& c = GetParam();
    auto valid = util::validate_utf8(c.bytes);
    if (c.fault == nullptr) {
        EXPECT_TRUE(valid.has_value()) << valid.error().message();
    } else {
        ASSERT_FALSE(valid.has_value());
        EXPECT_EQ(valid.error().message(), c.fault);
    }
    EXPECT_EQ(util::utf8_lossy(c.bytes), c.lossy);
}

// The length in a fault is the longest start of a sequence that could still have become valid, and
// it is replaced by one U+FFFD. E2 82 41 has two such bytes, then A is read afresh. In E0 80 80
// the second byte is already out of range after E0, so the three bytes are replaced one by one. A
// text that merely ends too early is "incomplete" instead of "invalid".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    testing::Values(
        Utf8Case{"", nullptr, ""},
        Utf8Case{"contrase\xC3\xB1"
                 "a",
                 nullptr,
                 "contrase\xC3\xB1"
                 "a"},
        Utf8Case{"\xF0\x9F\x98\x80", nullptr, "\xF0\x9F\x98\x80"},
        Utf8Case{"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1", "a\xEF\xBF\xBD"},
        Utf8Case{"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0",
                 "\xEF\xBF\xBD"
                 "A"},
        Utf8Case{"a\xE2\x82", "incomplete utf-8 byte sequence from index 1", "a\xEF\xBF\xBD"},
        // Latin-1 "é" followed by a letter.
        Utf8Case{"caf\xE9s", "invalid utf-8 sequence of 1 bytes from index 3", "caf\xEF\xBF\xBDs"},
        // Overlong forms, surrogates and code points above U+10FFFF.
        Utf8Case{"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf8Case{"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf8Case{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf8Case{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf8Case{"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0",
                 "\xEF\xBF\xBDx"},
        Utf8Case{"\xF0\x9F", "incomplete utf-8 byte sequence from index 0", "\xEF\xBF\xBD"},
        Utf8Case{std::string("a\0b", 3), nullptr, std::string("a\0b", 3)}),
    test_support::case_names([](const Utf8Case& c) { return c.bytes; }));

struct LowerCase {
    const char* input;
    const char* full;
};

void PrintTo(const LowerCase& c, std::ostream* os) {
    *os << "{input: " << test_support::quoted_text(c.input)
        << ", lower: " << test_support::quoted_text(c.full) << "}";
}

class Lower : public testing::TestWithParam<LowerCase> {};

// The result may differ in length from the input, so the mapping can't be done in place: U+0130
// grows from two bytes to three, and the Kelvin sign shrinks from three to one.
TEST_P(Lower, MapsEveryCodePointWithoutLocale) {
    EXPECT_EQ(util::to_lower_unicode(GetParam().input), GetParam().full);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lower,
    testing::Values(LowerCase{"SQLITE", "sqlite"}, LowerCase{"PostgreSQL", "postgresql"},
                    LowerCase{"\xC4\xB0", "i\xCC\x87"},                 // U+0130 -> i + U+0307
                    LowerCase{"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
                    LowerCase{"\xE2\x84\xA6", "\xCF\x89"},              // OHM SIGN -> omega
                    LowerCase{"\xC3\x84RZTE", "\xC3\xA4rzte"},          // Ä
                    LowerCase{"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // no final-sigma context
                    LowerCase{"\xC3\x9F", "\xC3\x9F"},  // ß has no lower-case change
                    LowerCase{"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // Cyrillic
                    LowerCase{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret U+10400
                    LowerCase{"\xC7\x85", "\xC7\x86"},                  // title-case Dž
                    LowerCase{"A\xFF"
                              "B",
                              "a\xFF"
                              "b"},  // invalid bytes kept
                    LowerCase{"DUMP.SQL", "dump.sql"}),
    test_support::case_names([](const LowerCase& c) { return c.input; }));

TEST(Lower, DoesNotFollowTheProcessLocale) {
    // The only locales here are C and C.UTF-8; either must give the same.
    const char* previous = std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(util::to_lower_unicode("I\xC4\xB0"), "ii\xCC\x87");
    std::setlocale(LC_ALL, previous ? previous : "C");
}

TEST(Lower, TableAgreesWithTheCLibraryOnEveryCodePoint) {
    // glibc's C.UTF-8 carries the same Unicode version's simple mappings: an
    // independent check of the generated table and its run compression.
    locale_t c_utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // newlocale returns null where C.UTF-8 isn't installed, and towlower_l must not be called with
    // that, so the test ends here.
    ASSERT_NE(c_utf8, static_cast<locale_t>(nullptr));
    int differences = 0;
    // 0x110000 is one past the last code point. Without the 2048 surrogates skipped below, 1112064
    // code points are compared.
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        const auto expected = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), c_utf8));
        // The count goes up for each mismatch, but just the first ten are printed, so that a
        // broken table doesn't flood the log. The simple mapping gives one code point for one, as
        // the C function does, so U+0130's two-part form plays no role here.
        if (util::to_lower_simple(cp) != expected && ++differences <= 10) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << " -> "
                          << static_cast<unsigned>(util::to_lower_simple(cp)) << ", C library "
                          << static_cast<unsigned>(expected);
        }
    }
    freelocale(c_utf8);
    EXPECT_EQ(differences, 0);
}

TEST(Lower, AsciiOnlyLeavesOtherLettersAlone) {
    // The Unicode version would change both Ä and the Kelvin sign; here their bytes must come
    // through as they are.
    EXPECT_EQ(util::to_lower_ascii("PNG.\xC3\x84\xE2\x84\xAA"), "png.\xC3\x84\xE2\x84\xAA");
    EXPECT_EQ(util::to_upper_ascii("create unique"), "CREATE UNIQUE");
}

TEST(Trim, RemovesEachOfTheWhiteSpaceCodePoints) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                              0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                              0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                              0x2029, 0x202F, 0x205F, 0x3000};
    // Catches an entry lost or added while editing the table, before the test even runs.
    static_assert(sizeof(white) / sizeof(white[0]) == 25);
    // The code point goes on both ends, since trimming from the back has to find the start of a
    // multi-byte sequence: U+0085 is C2 85. The space within "x y" must stay.
    for (char32_t cp : white) {
        std::string padded;
        util::utf8_append(padded, cp);
        padded += "x y";
        util::utf8_append(padded, cp);
        EXPECT_EQ(util::trim_unicode(padded), "x y") << std::hex << static_cast<unsigned>(cp);
    }
    // Not White_Space: ZERO WIDTH SPACE, BOM, MONGOLIAN VOWEL SEPARATOR.
    for (char32_t cp : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}}) {
        std::string padded;
        util::utf8_append(padded, cp);
        EXPECT_EQ(util::trim_unicode(padded), padded);
        EXPECT_FALSE(util::is_unicode_white_space(cp));
    }
}

TEST(Trim, KeepsInnerSpaceAndStopsAtInvalidBytes) {
    // The trailing U+3000 ends in the bytes 80 80, the same as the stray bytes two checks below.
    // Trimming from the back therefore has to decode the whole sequence and can't judge by the
    // last bytes.
    EXPECT_EQ(util::trim_unicode(" \t/tmp/my script.sql\n\xE3\x80\x80"), "/tmp/my script.sql");
    // An invalid byte counts as content, so it stops the trimming and is neither removed nor
    // replaced.
    EXPECT_EQ(util::trim_unicode(" \xFF "), "\xFF");
    EXPECT_EQ(util::trim_unicode(" \x80\x80 "), "\x80\x80");
    EXPECT_EQ(util::trim_unicode("   "), "");
    EXPECT_TRUE(util::is_blank(" \xC2\xA0\n"));
    EXPECT_FALSE(util::is_blank(" a "));
}

// The expected text in both styles. They differ just for whole finite numbers, where with_point
// adds ".0".
struct FloatCase {
    double value;
    std::string plain;
    std::string with_point;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
    // Shortest round-trip form, so the printout is the exact value.
    char value[64];
    // to_chars writes no terminating NUL, so the text is bounded by the returned end pointer. 64
    // bytes are ample, as this form uses an exponent for very large and very small values.
    const auto end = std::to_chars(value, value + sizeof value, c.value).ptr;
    *os << "{value: " << std::string_view(value, end)
        << ", plain: " << test_support::quoted_text(c.plain)
        << ", with_point: " << test_support::quoted_text(c.with_point) << "}";
}

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestWithoutExponent) {
    EXPECT_EQ(util::format_double(GetParam().value), GetParam().plain);
    EXPECT_EQ(util::format_double_with_point(GetParam().value), GetParam().with_point);
}

// 18446744073709551616 shows the rule: the shortest digits that read back to the same double are
// 18446744073709552, and zeros fill the remaining three places. Negative zero keeps its sign.
// Infinities and NaN get no ".0". The names take just the first 40 characters, because 1e300 alone
// is 301 characters long.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatText,
    testing::Values(
        FloatCase{3306.0, "3306", "3306.0"}, FloatCase{2.5, "2.5", "2.5"},
        FloatCase{-1.0, "-1", "-1.0"}, FloatCase{-0.0, "-0", "-0.0"}, FloatCase{0.1, "0.1", "0.1"},
        FloatCase{1e21, "1000000000000000000000", "1000000000000000000000.0"},
        FloatCase{1.5e-7, "0.00000015", "0.00000015"}, FloatCase{70000.5, "70000.5", "70000.5"},
        // Shortest digits, then zeros: not the exact binary value.
        FloatCase{1e300, "1" + std::string(300, '0'), "1" + std::string(300, '0') + ".0"},
        FloatCase{18446744073709551616.0, "18446744073709552000", "18446744073709552000.0"},
        FloatCase{-1.8446744073709552e19, "-18446744073709552000", "-18446744073709552000.0"},
        FloatCase{1.2345e22, "12345000000000000000000", "12345000000000000000000.0"},
        FloatCase{123.456, "123.456", "123.456"}, FloatCase{1e-7, "0.0000001", "0.0000001"},
        FloatCase{std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5",
                  "0." + std::string(323, '0') + "5"},
        FloatCase{std::numeric_limits<double>::infinity(), "inf", "inf"},
        FloatCase{-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
        FloatCase{std::nan(""), "NaN", "NaN"}),
    test_support::case_names([](const FloatCase& c) { return c.plain.substr(0, 40); }));

// A single-precision value by its own shortest digits, not by those of the
// double it widens to (0.1f is 0.100000001490116... as a double).
TEST(FloatText, SinglePrecisionTakesItsOwnShortestDigits) {
    // The largest float is 34028235 followed by 31 zeros, 39 digits in all. 1e20f isn't exactly
    // 10^20, but those digits are enough to read it back as the same float.
    const std::pair<float, std::string> cases[] = {
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {16777216.0f, "16777216"},
        {1e20f, "100000000000000000000"},
        {std::numeric_limits<float>::max(), "34028235" + std::string(31, '0')},
        {std::numeric_limits<float>::denorm_min(), "0." + std::string(44, '0') + "1"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(util::format_float(value), text);
}

TEST(FloatText, ExtremesFitAndReadBack) {
    // The longest text here is that of the negative smallest double: a sign, "0.", 323 zeros and a
    // 5, which makes 327 characters. 0.30000000000000004 needs all 17 of its digits, or it would
    // read back as its neighbour 0.3.
    for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                         std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::denorm_min(), 0.30000000000000004}) {
        const std::string text = util::format_double(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        double back = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        // from_chars stops quietly at the first character it can't use, so the end pointer is
        // checked to be sure that the whole text was read.
        EXPECT_EQ(read.ptr, text.data() + text.size()) << text;
        EXPECT_EQ(back, value) << text;
    }
}

}  // namespace
