// CRC-32 (the one ZIP records) for the whole program, from one place: over bytes by libdeflate
// (the fastest at hand, with carry-less multiplication where the processor has it), and the
// arithmetic on the CRC's register that joining two CRCs and the flipped-bit search need.
//
// The register is in the reflected form zlib and libdeflate use: bit 31 holds x^0, bit 0 x^31.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace flate {

// The CRC-32 of `length` bytes at `data` following bytes whose CRC-32 was `crc` (0: none).
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// The CRC-32 of bytes A followed by bytes B, from the CRC-32 of each and B's length.
uint32_t Crc32Combine(uint32_t crcOfA, uint32_t crcOfB, uint64_t lengthOfB);

// The generator polynomial, and 1 (x^0), in the register's form.
constexpr uint32_t kCrc32Polynomial = 0xedb88320u;
constexpr uint32_t kCrc32One = 0x80000000u;

// v * x^8 mod P for every low byte of v: a table of 256, built at compile time.
inline constexpr std::array<uint32_t, 256> kCrc32ByteTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
    table[n] = c;
  }
  return table;
}();

// v * x^8 mod P: what one more byte of zeros does to the register.
inline uint32_t Crc32TimesX8(uint32_t v) { return (v >> 8) ^ kCrc32ByteTable[v & 0xff]; }

// v * x mod P.
inline uint32_t Crc32TimesX(uint32_t v) { return v & 1 ? (v >> 1) ^ kCrc32Polynomial : v >> 1; }

}  // namespace flate
