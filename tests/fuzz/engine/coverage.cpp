// Coverage for libFuzzer from GCC's own instrumentation.
//
// GCC has no -fsanitize=fuzzer, but -fsanitize-coverage=trace-pc makes every
// basic block call __sanitizer_cov_trace_pc. Here that call counts the pair
// (previous block, this block) in a table of 8-bit counters that libFuzzer
// reads as if the compiler had made it (its "inline 8-bit counters"), with
// one made-up address per counter. Blocks are told apart by their address.
// The comparison callbacks of trace-cmp are libFuzzer's own (it learns the
// operands of integer comparisons); floating-point ones are ignored.

#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
std::uint8_t counters[kCounters];
std::uintptr_t pc_table[2 * kCounters];  // (address, flags) per counter
thread_local std::uintptr_t previous_block = 0;

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < kCounters; ++i) pc_table[2 * i] = 0x1000 + i;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kCounters);
}

}  // namespace

extern "C" {

void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // Mix the address so that nearby blocks spread over the table.
    const std::uintptr_t block = ((pc * 0x9E3779B97F4A7C15u) >> 40) & (kCounters - 1);
    counters[block ^ previous_block]++;
    previous_block = block >> 1;
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
