/*
 * Turns bytes into padded base64 text and back, refusing text that the encoder would not have
 * written. Both directions rest on one alphabet string: the encoder indexes it, and the decoder
 * uses an inverse table built from it at compile time. Decoding first checks the symbols, the
 * padding and the spare bits of the last symbol, and only then produces bytes, so a refused text
 * yields no partial output and the final loop needs no checks of its own.
 */
#include "util/base64.h"

#include <fmt/format.h>

#include <array>

namespace util {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values end at 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::unexpected<Error> invalid_symbol(unsigned char byte, std::size_t offset) {
    return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two symbols, the second with four zero bits at its end: 0x4D
    // becomes "TQ==".
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Data symbols run up to the first "="; from there on only "=" may follow.
    std::size_t data_count = 0;
    while (data_count < text.size() && text[data_count] != '=') {
        const auto byte = static_cast<unsigned char>(text[data_count]);
        if (kDecode[byte] == kNotInAlphabet) return invalid_symbol(byte, data_count);
        ++data_count;
    }
    for (std::size_t i = data_count; i < text.size(); ++i) {
        // The fault is put on the first "=", not on the byte found after it: "ab=c" reports the
        // "=" at offset 2.
        if (text[i] != '=') return invalid_symbol('=', data_count);
    }
    const std::size_t padding = text.size() - data_count;
    const std::size_t final_group = data_count % 4;
    // Padding can only complete a group of two or three data symbols.
    if (padding > 0 && final_group < 2) return invalid_symbol('=', data_count);
    if (final_group == 1) return fail(fmt::format("Invalid input length: {}", data_count));
    const std::size_t expected_padding = final_group == 0 ? 0 : 4 - final_group;
    if (padding != expected_padding) return fail("Invalid padding");
    if (final_group != 0) {
        const std::size_t last = data_count - 1;
        // Two symbols carry 12 bits for one byte and leave 4 spare; three carry 18 for two bytes
        // and leave 2. "TQ==" passes, while "TR==" is refused at offset 1 because R is 17, whose
        // low bits are not zero.
        const std::uint8_t spare_mask = final_group == 2 ? 0x0F : 0x03;
        if ((kDecode[static_cast<unsigned char>(text[last])] & spare_mask) != 0) {
            return fail(fmt::format("Invalid last symbol {}, offset {}.",
                                    static_cast<unsigned char>(text[last]), last));
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(data_count / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_count; ++i) {
        // Bits already written out are not cleared; they move up and drop off the top, and the
        // mask below picks out the current byte.
        bits = (bits << 6) | kDecode[static_cast<unsigned char>(text[i])];
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> bit_count) & 0xFF));
        }
    }
    return out;
}

}  // namespace util
