// Arithmetic on sizes read from untrusted headers, which may lie near the 64-bit limit: it stops
// at the limit instead of wrapping to a small number that would pass a bound.
#pragma once

#include <cstdint>

namespace limits {

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
inline uint64_t SaturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace limits
