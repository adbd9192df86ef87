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

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Faults: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid padding", "Invalid last symbol {byte}, offset {i}.".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace util
