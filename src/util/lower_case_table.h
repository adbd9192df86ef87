#pragma once
// The generated Lowercase_Mapping table (lower_case_table.cpp); private to
// text.cpp.

#include <cstddef>
#include <cstdint>

namespace util::detail {

// Code points first, first + stride, ..., last map to code point + delta.
struct LowerRun {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

// Code points whose lower case is more than one code point.
struct LowerSpecial {
    std::uint32_t code_point;
    std::uint32_t lower[3];
    std::uint8_t length;
};

extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const LowerSpecial kLowerSpecials[];
extern const std::size_t kLowerSpecialCount;

}  // namespace util::detail
