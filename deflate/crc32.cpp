// CRC-32 over bytes (libdeflate) and the joining of two.
#include "deflate/crc32.h"

#include <libdeflate.h>

namespace flate {
namespace {

// a * b mod P.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = kCrc32One; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = Crc32TimesX(b);
  }
  return product;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t length) { return libdeflate_crc32(crc, data, length); }

uint32_t Crc32Combine(uint32_t crcOfA, uint32_t crcOfB, uint64_t lengthOfB) {
  // A's CRC moves by x^(8 * B's length), by squaring: the pre- and post-conditioning of the two
  // CRCs cancel out.
  uint32_t shift = kCrc32One;
  uint32_t square = Crc32TimesX8(kCrc32One);  // x^8
  for (uint64_t n = lengthOfB; n != 0; n >>= 1) {
    if (n & 1) shift = MultiplyModP(shift, square);
    square = MultiplyModP(square, square);
  }
  return MultiplyModP(crcOfA, shift) ^ crcOfB;
}

}  // namespace flate
