#pragma once
// Strict standard base64 (RFC 4648 alphabet, "=" padding required, canonical).
// Lenient decoders accept text that we must refuse, so this one is ours.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

// Always padded.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Faults, checked in this order:
// - a byte outside the alphabet (white space included), or a "=" that has
//   data after it or stands first or second in its group of four:
//   "Invalid symbol {byte}, offset {i}." (the first such byte);
// - a final group of one data symbol: "Invalid input length: {data symbols}";
// - padding missing, short or surplus: "Invalid padding";
// - spare low bits of the last data symbol not zero:
//   "Invalid last symbol {byte}, offset {i}.".
// The empty text decodes to no bytes.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace util
