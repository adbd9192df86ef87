/*
 * Checks, decodes and rewrites UTF-8 text, and prints floating-point numbers without an exponent.
 * The UTF-8 work rests on examine, which judges the bytes at one offset; its callers either stop
 * on a bad verdict or step on by the reported length, which is at least 1, so their loops end.
 * decode_valid runs after a valid verdict and does no checking itself. The trimming functions
 * decode through utf8_next and return views into the caller's text, so that text must outlive the
 * result, while the case functions and utf8_lossy build new strings. No function here keeps state
 * between calls.
 */
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "util/lower_case_table.h"

namespace util {
namespace {

// What lies at one offset of a byte string: a valid sequence of `length`
// bytes, or an invalid subpart of `length` bytes, or a sequence cut short by
// the end of the text.
struct Sequence {
    enum class Kind { valid, invalid, incomplete };
    Kind kind;
    std::size_t length;
};

// Needs offset < bytes.size(). The lead byte settles both the length and the range allowed for the
// second byte; bytes after the second may be anything in 80..BF.
Sequence examine(std::string_view bytes, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80) return {Sequence::Kind::valid, 1};
    std::size_t need = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are left out because they could only spell code points below U+0080, which have a
    // one-byte form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead == 0xE0) {
        need = 3;
        // E0 A0 80 is U+0800, the first code point that needs three bytes; a lower second byte
        // would be an overlong form.
        second_low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 3;
    } else if (lead == 0xED) {  // no surrogates
        need = 3;
        second_high = 0x9F;
    } else if (lead == 0xF0) {
        need = 4;
        // F0 90 80 80 is U+10000, the first code point that needs four bytes.
        second_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 4;
    } else if (lead == 0xF4) {  // nothing above U+10FFFF
        need = 4;
        second_high = 0x8F;
    } else {
        // A stray continuation byte (80..BF), C0, C1 and F5..FF cannot start a sequence, so each
        // counts as an invalid subpart of its own.
        return {Sequence::Kind::invalid, 1};
    }
    for (std::size_t k = 1; k < need; ++k) {
        // Tested before the byte is read. E2 82 at the end of the text stops at k = 2 and is
        // incomplete, not invalid.
        if (offset + k >= bytes.size()) return {Sequence::Kind::incomplete, k};
        const auto byte = static_cast<unsigned char>(bytes[offset + k]);
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        // The byte that breaks the sequence is not counted: E2 82 41 gives length 2, and the
        // caller then meets 41 as an ordinary "A".
        if (byte < low || byte > high) return {Sequence::Kind::invalid, k};
    }
    return {Sequence::Kind::valid, need};
}

// Joins the payload bits of a sequence that examine found valid, with the length it gave. E2 82
// AC: 2 << 12, 2 << 6 and 2C make U+20AC.
char32_t decode_valid(std::string_view bytes, std::size_t offset, std::size_t length) {
    const auto byte = [&](std::size_t k) {
        // Goes through unsigned char because a plain char may be signed, and bytes from 80 up
        // would then be sign-extended into the high bits.
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[offset + k]));
    };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Status validate_utf8(std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const Sequence seq = examine(bytes, offset);
        switch (seq.kind) {
            case Sequence::Kind::valid:
                offset += seq.length;
                break;
            case Sequence::Kind::invalid:
                return fail(fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                                        seq.length, offset));
            case Sequence::Kind::incomplete:
                return fail(fmt::format("incomplete utf-8 byte sequence from index {}", offset));
        }
    }
    return {};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // A first estimate, not a bound: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const Sequence seq = examine(bytes, offset);
        if (seq.kind == Sequence::Kind::valid) {
            out.append(bytes.substr(offset, seq.length));
        } else {
            out.append(kReplacement);
        }
        // Steps over a whole bad subpart at once, so E2 82 41 becomes one U+FFFD and "A", not two
        // replacements.
        offset += seq.length;
    }
    return out;
}

std::optional<char32_t> utf8_next(std::string_view text, std::size_t& offset) {
    if (offset >= text.size()) return std::nullopt;
    const Sequence seq = examine(text, offset);
    // End of text and bad bytes give the same empty result; a caller tells them apart by comparing
    // offset with the size.
    if (seq.kind != Sequence::Kind::valid) return std::nullopt;
    const char32_t code_point = decode_valid(text, offset, seq.length);
    offset += seq.length;
    return code_point;
}

// Does not check cp. U+20AC takes the three-byte branch: E0 | 2, 80 | 02, 80 | 2C, that is E2 82
// AC.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Binary search over kLowerRuns, which must stay sorted by first. A code point that no run covers
// comes back unchanged.
char32_t to_lower_simple(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const detail::LowerRun* begin = detail::kLowerRuns;
    const detail::LowerRun* end = detail::kLowerRuns + detail::kLowerRunCount;
    // The last run that starts at or before cp.
    const detail::LowerRun* run = std::upper_bound(
        begin, end, cp, [](char32_t value, const detail::LowerRun& r) { return value < r.first; });
    // cp lies before the first run; stepping back from here would leave the table.
    if (run == begin) return cp;
    --run;
    // Runs may skip code points: with first 0x100 and stride 2, 0x102 is mapped but 0x101 is
    // returned as it is.
    if (cp > run->last || (cp - run->first) % run->stride != 0) return cp;
    // Added in signed 64 bits so that a negative delta does not wrap.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta);
}

std::string to_lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        // ASCII is handled here without decoding or any table search.
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++offset;
            continue;
        }
        const Sequence seq = examine(text, offset);
        if (seq.kind != Sequence::Kind::valid) {
            out.append(text.substr(offset, seq.length));
            offset += seq.length;
            continue;
        }
        const char32_t cp = decode_valid(text, offset, seq.length);
        offset += seq.length;
        // Looked up before the simple mapping because a special entry can lower one code point to
        // several, which to_lower_simple cannot express.
        const detail::LowerSpecial* special = std::find_if(
            detail::kLowerSpecials, detail::kLowerSpecials + detail::kLowerSpecialCount,
            [cp](const detail::LowerSpecial& s) { return s.code_point == cp; });
        if (special != detail::kLowerSpecials + detail::kLowerSpecialCount) {
            for (std::size_t k = 0; k < special->length; ++k) utf8_append(out, special->lower[k]);
        } else {
            utf8_append(out, to_lower_simple(cp));
        }
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte sequences lie outside A..Z whether char is signed or not, so UTF-8
        // text stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Decodes with a copy, so offset still points at the first character to keep when the loop
        // breaks.
        std::size_t next = offset;
        const std::optional<char32_t> cp = utf8_next(text, next);
        if (!cp || !is_unicode_white_space(*cp)) break;
        offset = next;
    }
    return text.substr(offset);
}

std::string_view trim_unicode_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the lead byte of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        const std::optional<char32_t> cp = utf8_next(text, next);
        // The sequence must end exactly at end. For bytes 20 80, start steps back to the blank,
        // which decodes with next = 1 while end = 2, so the stray byte stops the trimming.
        if (!cp || next != end || !is_unicode_white_space(*cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
    return trim_unicode_end(trim_unicode_start(text));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

namespace {

// The shortest digits that read back as the same value (std::to_chars in
// scientific form finds them), written out in positional notation: the
// digits, then zeros up to the decimal point or after "0." down to them.
template <typename Float>
std::string shortest_positional(Float value) {
    // Handled first because the text of a non-finite value has no "e" to split at below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // "-d.ddddddddddddddddde-324" at most.
    std::array<char, 64> buffer{};
    const std::to_chars_result written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                       value, std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars accepts no plus sign; with it left in, "+21" would leave exponent at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // The decimal point stands after `point` digits.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // 1e-07 has digits "1" and exponent -7, so point is -6: "0.", six zeros, then "1".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        // 1e+21 has one digit and point 22, so 21 zeros follow.
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        // 2.5e+00 has digits "25" and point 1, giving "2", ".", "5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

std::string format_double(double value) { return shortest_positional(value); }

// Must stay a float down to std::to_chars: widened to double, 0.1f would print as
// 0.10000000149011612.
std::string format_float(float value) { return shortest_positional(value); }

std::string format_double_with_point(double value) {
    std::string text = format_double(value);
    // The finiteness test keeps ".0" off "inf" and "NaN", which hold no point either.
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace util
