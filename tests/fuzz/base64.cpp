// Strict base64.
//
// Input: any bytes, used both as data and as text.
// Properties:
//  - the data encodes to canonical padded text that decodes back to it;
//  - the text decodes exactly when it is the encoding of some data (read
//    here leniently, then encoded again), and then re-encodes to itself;
//  - a refusal names the first byte outside the alphabet, when there is
//    one before any "=", and otherwise says one of the documented faults.

#include "util/base64.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every symbol before the first "=" as six bits, spare bits ignored.
std::vector<std::uint8_t> lenient_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text.substr(0, text.find('='))) {
        const std::size_t value = kAlphabet.find(c);
        bits = (bits << 6) | static_cast<unsigned>(value == std::string_view::npos ? 0 : value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    const std::span<const std::uint8_t> bytes(data, size);

    const std::string encoded = util::base64_encode(bytes);
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, "encoded length {} for {} bytes",
               encoded.size(), size);
    FUZZ_CHECK(encoded.find_first_not_of(std::string(kAlphabet) + "=") == std::string::npos,
               "encoded text {}", fuzz::shown(encoded));
    const auto decoded = util::base64_decode(encoded);
    FUZZ_CHECK(decoded.has_value(), "own encoding refused: {}",
               decoded ? "" : decoded.error().message());
    FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()),
               "round trip of {}", fuzz::shown(text));

    const bool canonical = util::base64_encode(lenient_decode(text)) == text;
    const auto read = util::base64_decode(text);
    FUZZ_CHECK(read.has_value() == canonical, "{} {}", read ? "accepted" : read.error().message(),
               fuzz::shown(text));
    if (read) {
        FUZZ_CHECK(util::base64_encode(*read) == text, "re-encoding {}", fuzz::shown(text));
        return 0;
    }
    const std::string& message = read.error().message();
    const std::string_view data_part = text.substr(0, text.find('='));
    const std::size_t stray = data_part.find_first_not_of(kAlphabet);
    if (stray != std::string_view::npos) {
        FUZZ_CHECK(message == fmt::format("Invalid symbol {}, offset {}.",
                                          static_cast<unsigned char>(text[stray]), stray),
                   "{} for {}", message, fuzz::shown(text));
    } else {
        FUZZ_CHECK(message.starts_with("Invalid symbol 61, offset ") ||
                       message.starts_with("Invalid input length: ") ||
                       message == "Invalid padding" || message.starts_with("Invalid last symbol "),
                   "{} for {}", message, fuzz::shown(text));
    }
    return 0;
}
