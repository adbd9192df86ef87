// UTF-8 validation, lossy decoding, lower-casing and White_Space trimming.
//
// Input: any bytes.
// Properties:
//  - validation agrees with a decoder written here from the bits of each
//    sequence (no overlong form, no surrogate, nothing past U+10FFFF), on
//    the verdict and on the fault text's index and length;
//  - the lossy form replaces exactly the same parts with U+FFFD;
//  - valid text decodes code point by code point and encodes back whole;
//  - lower-casing keeps text valid, changes nothing a second time, copies
//    invalid bytes as they are and lower-cases ASCII as ASCII;
//  - trimming removes only White_Space code points, from the ends only.

#include "util/text.h"

#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"

namespace {

// Whether bytes[at, at + k) can begin a well-formed sequence of `length`
// bytes: filled up with the least or the greatest continuation bytes, one
// of the two completions is a valid code point.
bool extendable(std::string_view bytes, std::size_t at, std::size_t k, std::size_t length) {
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    for (const unsigned char fill : {0x80, 0xBF}) {
        char32_t cp = static_cast<unsigned char>(bytes[at]) & kLeadBits[length];
        bool continuation = true;
        for (std::size_t j = 1; j < length; ++j) {
            const auto byte = j < k ? static_cast<unsigned char>(bytes[at + j]) : fill;
            continuation = continuation && (byte & 0xC0) == 0x80;
            cp = (cp << 6) | (byte & 0x3F);
        }
        if (continuation && cp >= kLeast[length] && !(cp >= 0xD800 && cp <= 0xDFFF) &&
            cp <= 0x10FFFF)
            return true;
    }
    return false;
}

struct Expected {
    std::optional<std::string> fault;  // validate_utf8's text
    std::string lossy;
};

Expected reference(std::string_view bytes) {
    Expected out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
        }
        std::size_t k = 0;  // the longest prefix that still begins a sequence
        while (length > 0 && k < length && i + k < bytes.size() &&
               extendable(bytes, i, k + 1, length))
            ++k;
        if (length > 0 && k == length) {
            out.lossy.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        if (!out.fault) {
            out.fault = k > 0 && i + k == bytes.size()
                            ? fmt::format("incomplete utf-8 byte sequence from index {}", i)
                            : fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                                          k == 0 ? 1 : k, i);
        }
        out.lossy.append("\xEF\xBF\xBD");
        i += k == 0 ? 1 : k;
    }
    return out;
}

bool white_space(char32_t cp) {
    static constexpr char32_t kAll[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t w : kAll) {
        if (cp == w) return true;
    }
    return false;
}

// Whether the whole text decodes into White_Space code points.
bool only_white_space(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto cp = util::utf8_next(text, offset);
        if (!cp || !white_space(*cp)) return false;
    }
    return true;
}

void check_trim(std::string_view text) {
    const std::string_view start = util::trim_unicode_start(text);
    FUZZ_CHECK(
        text.ends_with(start) && only_white_space(text.substr(0, text.size() - start.size())),
        "trimming the start of {} gave {}", fuzz::shown(text), fuzz::shown(start));
    std::size_t offset = 0;
    const auto first = util::utf8_next(start, offset);
    FUZZ_CHECK(!first || !white_space(*first), "{} still starts with white space",
               fuzz::shown(start));

    const std::string_view end = util::trim_unicode_end(text);
    FUZZ_CHECK(text.starts_with(end) && only_white_space(text.substr(end.size())),
               "trimming the end of {} gave {}", fuzz::shown(text), fuzz::shown(end));
    for (std::size_t back = 1; back <= 4 && back <= end.size(); ++back) {
        std::size_t at = end.size() - back;
        const auto last = util::utf8_next(end, at);
        if (last && at == end.size()) {
            FUZZ_CHECK(!white_space(*last), "{} still ends with white space", fuzz::shown(end));
            break;
        }
    }
    FUZZ_CHECK(util::trim_unicode(text) == util::trim_unicode_end(start), "trim of {}",
               fuzz::shown(text));
    FUZZ_CHECK(util::is_blank(text) == util::trim_unicode(text).empty(), "is_blank of {}",
               fuzz::shown(text));
}

}  // namespace

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    const Expected expected = reference(text);

    const auto valid = util::validate_utf8(text);
    FUZZ_CHECK(valid.has_value() == !expected.fault, "validity of {}: {}", fuzz::shown(text),
               valid ? "valid" : valid.error().message());
    if (!valid) {
        FUZZ_CHECK(valid.error().message() == *expected.fault, "{} instead of {} for {}",
                   valid.error().message(), *expected.fault, fuzz::shown(text));
    }
    const std::string lossy = util::utf8_lossy(text);
    FUZZ_CHECK(lossy == expected.lossy, "lossy form of {}: {}", fuzz::shown(text),
               fuzz::shown(lossy));

    // Decoding stops at the first invalid byte; before it every code point
    // encodes back to its bytes.
    std::string encoded;
    std::size_t offset = 0;
    while (const auto cp = util::utf8_next(text, offset)) util::utf8_append(encoded, *cp);
    FUZZ_CHECK(text.substr(0, offset) == encoded, "code points of {}", fuzz::shown(text));
    FUZZ_CHECK((offset == text.size()) == valid.has_value(), "decoding of {} stopped at {}",
               fuzz::shown(text), offset);

    const std::string lower = util::to_lower_unicode(text);
    FUZZ_CHECK(util::validate_utf8(lower).has_value() == valid.has_value(),
               "lower-casing {} gave {}", fuzz::shown(text), fuzz::shown(lower));
    FUZZ_CHECK(util::to_lower_unicode(lower) == lower, "lower-casing {} twice", fuzz::shown(text));
    FUZZ_CHECK(util::utf8_lossy(lower) == util::to_lower_unicode(lossy),
               "lower-casing {} changed its invalid bytes: {}", fuzz::shown(text),
               fuzz::shown(lower));
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) FUZZ_CHECK(lower == util::to_lower_ascii(text), "ASCII {}", fuzz::shown(text));

    check_trim(text);
    return 0;
}
