#pragma once
// UTF-8 validation, lossy decoding and the Unicode text rules (full lower-case
// mapping, White_Space trimming) that do not depend on the process locale,
// and the one way numbers with a fraction are written in messages and cells.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// Faults: "invalid utf-8 sequence of {n} bytes from index {i}",
// "incomplete utf-8 byte sequence from index {i}". {i} is the length of the
// valid prefix; {n} the length of the maximal invalid subpart there
// (1 to 3); "incomplete" when the text ends inside a sequence that was
// valid so far.
Status validate_utf8(std::string_view bytes);

// Replaces every maximal invalid subpart (and an incomplete tail) with
// U+FFFD; valid text is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// Decodes one code point at `offset` of valid UTF-8 and advances `offset`;
// nothing (and `offset` untouched) when the bytes there are not valid UTF-8.
std::optional<char32_t> utf8_next(std::string_view text, std::size_t& offset);
// Appends the UTF-8 form of a Unicode scalar value.
void utf8_append(std::string& out, char32_t code_point);

// Full Unicode lower-case mapping (Lowercase_Mapping: U+0130 becomes "i̇",
// U+212A "k"), unconditional: no locale tailoring and no Final_Sigma
// context, so "SQLITE" is "sqlite" whatever the user's language. Bytes that
// are not valid UTF-8 are copied unchanged.
std::string to_lower_unicode(std::string_view text);
char32_t to_lower_simple(char32_t code_point);
// ASCII letters only.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Unicode White_Space (25 code points: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t code_point);
// Removes Unicode White_Space from both ends.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view text);

// Shortest text that reads back as the same double, in positional notation
// (never an exponent): 2.5 -> "2.5", 2.0 -> "2", 1e21 -> "1000000000000000000000",
// 1e300 -> "1" and 300 zeros (not the binary value's exact expansion),
// 1e-7 -> "0.0000001", -0.0 -> "-0"; "inf", "-inf", "NaN" for the
// non-finite values.
std::string format_double(double value);
// The same for a single-precision value: the shortest text that reads back
// as the same float (0.1f -> "0.1").
std::string format_float(float value);
// The same with ".0" added to a finite whole value, as the reader's fault
// texts show a floating-point number: 3306.0 -> "3306.0", 2.5 -> "2.5".
std::string format_double_with_point(double value);

}  // namespace util
