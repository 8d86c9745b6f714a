// The program's one CRC-32 against zlib's, which stands in here as the reference: over bytes
// (whole and in pieces), the joining of two CRCs, and the register arithmetic behind both.
#include "deflate/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

uint32_t ZlibCrc(const std::string& s) { return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size())); }

TEST(Crc32, OverBytesWholeAndInPieces) {
  std::mt19937 rng(3);
  for (const size_t size : {0u, 1u, 3u, 16u, 63u, 64u, 65u, 1000u, 100000u}) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    EXPECT_EQ(flate::Crc32(0, s.data(), s.size()), ZlibCrc(s)) << size;
    const size_t cut = size == 0 ? 0 : rng() % size;
    EXPECT_EQ(flate::Crc32(flate::Crc32(0, s.data(), cut), s.data() + cut, size - cut), ZlibCrc(s)) << size;
  }
}

TEST(Crc32, CombineJoinsAsZlibDoes) {
  std::mt19937 rng(5);
  // Lengths zlib's combine takes on every platform (a long, 32 bits on Windows).
  for (const uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{8}, uint64_t{1000}, uint64_t{1} << 20, (uint64_t{1} << 31) - 1}) {
    const uint32_t a = rng(), b = rng();
    EXPECT_EQ(flate::Crc32Combine(a, b, length), static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(length)))) << length;
  }
  // Past 4 GiB only the arithmetic can tell: moving a CRC by n + m bytes is moving it by n, then m.
  for (const uint64_t n : {uint64_t{1} << 32, (uint64_t{1} << 40) + 3}) {
    const uint32_t a = rng();
    EXPECT_EQ(flate::Crc32Combine(a, 0, n + 12345), flate::Crc32Combine(flate::Crc32Combine(a, 0, n), 0, 12345)) << n;
  }
  const std::string first = "<worksheet>", second = "<sheetData/></worksheet>";
  EXPECT_EQ(flate::Crc32Combine(ZlibCrc(first), ZlibCrc(second), second.size()), ZlibCrc(first + second));
}

TEST(Crc32, ByteTableIsZlibs) {
  const z_crc_t* table = get_crc_table();
  for (unsigned n = 0; n < 256; ++n) EXPECT_EQ(flate::kCrc32ByteTable[n], static_cast<uint32_t>(table[n])) << n;
}

}  // namespace
