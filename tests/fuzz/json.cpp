// The strict JSON parser.
//
// Input: any text.
// Properties:
//  - it accepts exactly what a reader of the JSON grammar written here
//    accepts with the parser's own rules (strings valid UTF-8 without lone
//    surrogates, numbers that fit a double, at most kJsonMaxDepth levels,
//    no key twice in one object);
//  - a repeated key fails with its name and the path of keys to it;
//  - an accepted value written out (compact and pretty) reads back equal;
//  - every fault text is valid UTF-8.

#include "util/json.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/text.h"

namespace {

// The reader's answer: accepted, refused, or refused for a repeated key.
struct Verdict {
    // It starts as accepted, so a failed read that still shows accepted means a plain grammar
    // fault, which run() turns into refused.
    enum class Kind { accepted, refused, duplicate } kind = Kind::accepted;
    // Keys from the root down to the repeated one, which comes last; array levels add nothing. For
    // {"a":[{"b":1,"b":2}]} it holds "a", "b". Filled only for a duplicate.
    std::vector<std::string> key_path;
    // Judged by the first byte after white space, so it is set even when the rest does not read.
    bool root_is_object = false;
};

// A recursive descent reader with one function per grammar rule. Each rule starts with i_ on its
// first byte and, when it returns true, leaves i_ just past its last one. A false ends the whole
// read, since every caller passes it up to run() and nobody backtracks. The cursor and the verdict
// are never reset, so an object serves for one run().
class Reference {
public:
    explicit Reference(std::string_view text) : s_(text) {}

    Verdict run() {
        white_space();
        verdict_.root_is_object = i_ < s_.size() && s_[i_] == '{';
        if (value(0)) {
            white_space();
            // Bytes after the root value refuse the text: "1 2" reads 1 and stops at the 2.
            if (i_ != s_.size()) verdict_.kind = Verdict::Kind::refused;
        } else if (verdict_.kind == Verdict::Kind::accepted) {
            // A duplicate recorded deeper down must survive the unwinding, so only an untouched
            // verdict becomes refused.
            verdict_.kind = Verdict::Kind::refused;
        }
        return verdict_;
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

    void white_space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    // `depth` counts the objects and arrays already open around this value; the root has 0.
    bool value(std::size_t depth) {
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                // A string in value position is only checked, so there is no buffer to fill.
                return string(nullptr);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool literal(std::string_view word) {
        // What follows the word is left to the caller: in "truex" the x stands where a comma, a
        // closing bracket or the end must be.
        if (!s_.substr(i_).starts_with(word)) return false;
        i_ += word.size();
        return true;
    }

    bool object(std::size_t depth) {
        // Depths 0 to kJsonMaxDepth - 1 may open a container, which allows exactly kJsonMaxDepth
        // nested levels. Empty ones count too, because the test comes before the closing bracket
        // is looked for.
        if (depth >= util::kJsonMaxDepth) return false;
        ++i_;
        white_space();
        if (at('}')) {
            ++i_;
            return true;
        }
        std::set<std::string> keys;
        for (;;) {
            white_space();
            std::string key;
            // This also refuses a trailing comma, as in {"a":1,}, because the loop returns here
            // and finds "}" instead of a quote.
            if (!at('"') || !string(&key)) return false;
            if (!keys.insert(key).second) {
                verdict_.kind = Verdict::Kind::duplicate;
                // path_ holds only the enclosing keys at this point, since a key is pushed just
                // before its value is read. The repetition is found before the colon, so it wins
                // over any fault later in the text.
                verdict_.key_path = path_;
                verdict_.key_path.push_back(key);
                return false;
            }
            white_space();
            if (!at(':')) return false;
            ++i_;
            white_space();
            path_.push_back(key);
            const bool read = value(depth + 1);
            // The key is popped before the result is looked at, which keeps path_ balanced; a
            // duplicate found inside has already copied it.
            path_.pop_back();
            if (!read) return false;
            white_space();
            if (at('}')) {
                ++i_;
                return true;
            }
            if (!at(',')) return false;
            ++i_;
        }
    }

    bool array(std::size_t depth) {
        if (depth >= util::kJsonMaxDepth) return false;
        ++i_;
        white_space();
        if (at(']')) {
            ++i_;
            return true;
        }
        for (;;) {
            white_space();
            // After a comma a "]" lands in number(), which refuses it, so [1,] does not read.
            if (!value(depth + 1)) return false;
            white_space();
            if (at(']')) {
                ++i_;
                return true;
            }
            if (!at(',')) return false;
            ++i_;
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Moves past the four digits only when all of them are valid.
    std::optional<unsigned> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_digit(s_[i_ + k]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        i_ += 4;
        return value;
    }

    // One UTF-8 sequence from its bits: the length its first byte announces,
    // continuation bytes, then no overlong form, no surrogate, nothing past
    // U+10FFFF.
    bool utf8_sequence(std::string* out) {
        // The caller has checked that a byte of 0x80 or more is here. A stray continuation byte
        // matches none of the lead patterns below and is refused.
        const auto lead = static_cast<unsigned char>(s_[i_]);
        std::size_t length = 0;
        char32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i_ + length > s_.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(s_[i_ + k]);
            if ((byte & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte & 0x3F);
        }
        // Indexed by length: the smallest code point that needs that many bytes. C1 BF decodes to
        // 0x7F, below 0x80, so it is overlong.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        if (out) out->append(s_.substr(i_, length));
        i_ += length;
        return true;
    }

    // `out` may be null, and then the text is only checked. On failure it may hold part of the
    // string.
    bool string(std::string* out) {
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8_sequence(out)) return false;
                continue;
            }
            if (c != '\\') {
                if (out) out->push_back(static_cast<char>(c));
                ++i_;
                continue;
            }
            // Steps over the backslash and makes sure that a byte follows it; a text ending there
            // is refused.
            if (++i_ >= s_.size()) return false;
            const char escape = s_[i_++];
            char32_t cp = 0;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    cp = static_cast<char32_t>(escape);
                    break;
                case 'b':
                    cp = '\b';
                    break;
                case 'f':
                    cp = '\f';
                    break;
                case 'n':
                    cp = '\n';
                    break;
                case 'r':
                    cp = '\r';
                    break;
                case 't':
                    cp = '\t';
                    break;
                case 'u': {
                    const auto unit = hex4();
                    if (!unit) return false;
                    cp = *unit;
                    // A low surrogate cannot come first; a high one must be followed at once by an
                    // escaped low one.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!s_.substr(i_).starts_with("\\u")) return false;
                        i_ += 2;
                        const auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    break;
                }
                default:
                    return false;
            }
            if (out) util::utf8_append(*out, cp);
        }
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number() {
        const std::size_t start = i_;
        if (at('-')) ++i_;
        // A leading zero stands alone: "01" stops after the 0, and the caller refuses the 1.
        if (at('0')) {
            ++i_;
        } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
            // The result can be ignored, because the first digit has just been seen.
            digits();
        } else {
            return false;
        }
        if (at('.')) {
            ++i_;
            // At least one digit must follow the point, and likewise the exponent mark and its
            // sign: "1." and "1e+" are refused.
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        // A number that no double holds is refused (whole numbers within 64
        // bits are kept exactly, and no double overflows there).
        const std::string token(s_.substr(start, i_ - start));
        // 1e400 overflows to infinity and is refused, while 1e-400 underflows to a finite value
        // and is accepted.
        return std::isfinite(std::strtod(token.c_str(), nullptr));
    }

    // A view, so the text must outlive the reader.
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<std::string> path_;
    Verdict verdict_;
};

// The strict parser reads the text back, so a writer that produced bad escapes or a repeated key
// would fail here too.
void check_reads_back(const util::Json& value, const std::string& written, const char* form) {
    auto again = util::parse_json_strict(written);
    FUZZ_CHECK(again.has_value(), "the {} form does not read back: {}\n{}", form,
               again ? "" : again.error().message, fuzz::shown(written));
    FUZZ_CHECK(*again == value, "the {} form reads back otherwise: {}", form, fuzz::shown(written));
}

}  // namespace

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    const Verdict expected = Reference(text).run();
    auto parsed = util::parse_json_strict(text);

    if (parsed) {
        // A duplicate verdict fails here as well as a refused one: the parser must not let a
        // repeated key through.
        FUZZ_CHECK(expected.kind == Verdict::Kind::accepted, "accepted against the grammar: {}",
                   fuzz::shown(text));
        check_reads_back(*parsed, util::json_compact(*parsed), "compact");
        check_reads_back(*parsed, util::json_pretty(*parsed), "pretty");
        return 0;
    }
    const util::ParseError& fault = parsed.error();
    FUZZ_CHECK(expected.kind != Verdict::Kind::accepted, "refused ({}) against the grammar: {}",
               fault.message, fuzz::shown(text));
    FUZZ_CHECK(!fault.message.empty() && util::validate_utf8(fault.message).has_value(),
               "fault text {}", fuzz::shown(fault.message));
    if (expected.kind == Verdict::Kind::duplicate) {
        // Never empty here, since the reader adds the repeated key whenever it records a
        // duplicate.
        const std::string& key = expected.key_path.back();
        FUZZ_CHECK(fault.message == "duplicate field `" + key + "`", "{} for the repeated key {}",
                   fault.message, fuzz::shown(key));
        FUZZ_CHECK(fault.key_path == expected.key_path, "key path of {}", fuzz::shown(text));
        // The outermost key on the path, which is the repeated key itself when the root object
        // holds the repetition. Under a root array, as in [{"b":1,"b":2}], no top-level key is
        // expected although the path is "b".
        const std::optional<std::string> top =
            expected.root_is_object ? std::optional(expected.key_path.front()) : std::nullopt;
        FUZZ_CHECK(fault.top_level_key == top, "top-level key of {}", fuzz::shown(text));
    } else {
        // The reader stops at the first fault, so a text broken before its repeated key must not
        // be reported as a duplicate.
        FUZZ_CHECK(!fault.message.starts_with("duplicate field"),
                   "{} where the text has another fault: {}", fault.message, fuzz::shown(text));
    }
    return 0;
}
