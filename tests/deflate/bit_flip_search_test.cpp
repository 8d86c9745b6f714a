// One flipped bit found from the CRC-32: streams built with zlib, every flip of a seeded sample
// that still decodes to the right size. Turning back the flip the search names must give the
// original; most flips, those of a literal or a distance, must be found.
#include <gtest/gtest.h>
#include <zlib.h>

#include "deflate/bit_flip_search.h"
#include "tests/deflate/deflate_fixture.h"

namespace {

using namespace deflate_fixture;

struct Decoding {
  bool clean = false;  // ended at the data's end without error
  std::string out;
};

Decoding Inflate(const std::string& stream) {
  Decoding d;
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> buffer(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    d.out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
  }
  d.clean = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return d;
}

uint32_t Crc(const std::string& s) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))); }

// The searches on one stream, bounded only by their own limits.
std::optional<uint64_t> WeighFlips(const flate::CompressedReader& read, uint64_t compressed, uint64_t size, uint32_t crc) {
  limits::SearchBudget budget = limits::SearchBudget::Unlimited();
  return flate::FindFlippedBit(read, compressed, size, crc, budget).bit;
}
std::optional<uint64_t> TryEveryBit(const flate::CompressedReader& read, uint64_t compressed, uint64_t size, uint32_t crc) {
  limits::SearchBudget budget = limits::SearchBudget::Unlimited();
  return flate::FindFlippedBitByTrial(read, compressed, size, crc, budget).bit;
}
std::optional<uint64_t> WeighStoredFlips(const flate::CompressedReader& read, uint64_t size, uint32_t crc) {
  limits::SearchBudget budget = limits::SearchBudget::Unlimited();
  return flate::FindFlippedStoredBit(read, size, crc, budget).bit;
}

TEST(BitFlipSearch, FindsTheFlippedBitOfALiteralAndNeverAnother) {
  const std::string original = SheetXml(100000);
  const uint32_t crc = Crc(original);
  const DeflateSettings settings[] = {
      {"fixed codes", 6, Z_FIXED, Z_NO_FLUSH, 0},
      {"dynamic codes", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
      {"dynamic codes, flushed often", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 5000},
      {"stored blocks", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
  };
  for (const DeflateSettings& s : settings) {
    SCOPED_TRACE(s.label);
    const std::string stream = RawDeflate(original, s);
    std::mt19937 rng(11);
    int decodable = 0, found = 0;
    for (int trial = 0; trial < 200; ++trial) {
      const uint64_t bit = rng() % (stream.size() * 8);
      std::string damaged = stream;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      const Decoding d = Inflate(damaged);
      if (!d.clean || d.out.size() != original.size() || d.out == original) continue;
      ++decodable;
      const std::optional<uint64_t> named = WeighFlips(Reader(damaged), damaged.size(), original.size(), crc);
      if (!named) continue;
      ++found;
      // Another flip may give the same output (a distance to an equal stretch): the content
      // is what counts.
      std::string mended = damaged;
      mended[*named / 8] = static_cast<char>(mended[*named / 8] ^ (1 << (*named % 8)));
      EXPECT_TRUE(*named == bit || Inflate(mended).out == original) << *named << " named, " << bit << " flipped";
    }
    EXPECT_GT(decodable, 10);
    // Most flips that decode to the right size change a literal or a distance.
    EXPECT_GT(found * 4, decodable * 3);
    if (s.level == 0) {
      EXPECT_EQ(found, decodable);
    }
  }
}

// A stream written by hand with fixed codes: 2000 distinct literals, then a copy of 10 bytes
// from 1000 back (distance code 19: base 769, 8 extra bits) and 500 literals more. Flipping an
// extra bit adds or takes away its weight from the extra value, which is not the same as
// flipping that bit of the distance.
TEST(BitFlipSearch, DistanceExtraBitsAreFoundWhereTheyAre) {
  std::string bits;  // one char per bit, in stream order
  auto put = [&](uint32_t value, int count, bool msbFirst) {
    for (int i = 0; i < count; ++i) bits += static_cast<char>((value >> (msbFirst ? count - 1 - i : i)) & 1);
  };
  std::mt19937 rng(5);
  std::string original;
  auto literal = [&] {
    const char c = static_cast<char>('0' + rng() % 75);  // fixed code 0x30 + c, 8 bits
    original += c;
    put(0x30u + static_cast<unsigned char>(c), 8, true);
  };
  put(1, 1, false);  // final
  put(1, 2, false);  // fixed codes
  for (int i = 0; i < 2000; ++i) literal();
  put(264 - 256, 7, true);  // length 10
  put(19, 5, true);         // distance 769 + extra
  const uint64_t extraAt = bits.size();
  put(1000 - 769, 8, false);
  for (int i = 0; i < 10; ++i) original += original[original.size() - 1000];
  for (int i = 0; i < 500; ++i) literal();
  put(0, 7, true);  // end of block
  std::string stream((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) stream[i / 8] = static_cast<char>(stream[i / 8] | (bits[i] << (i % 8)));
  const Decoding intact = Inflate(stream);
  ASSERT_TRUE(intact.clean);
  ASSERT_EQ(intact.out, original);
  for (uint64_t k = 0; k < 8; ++k) {
    std::string damaged = stream;
    const uint64_t bit = extraAt + k;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(WeighFlips(Reader(damaged), damaged.size(), original.size(), Crc(original)), bit) << k;
  }
}

TEST(BitFlipSearch, AnsweringNothingForWhatNoOneFlipExplains) {
  const std::string original = SheetXml(60000);
  const std::string stream = RawDeflate(original, {"dynamic", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  // Intact: nothing to find. Wrong size or a CRC of other content: no single flip.
  EXPECT_FALSE(WeighFlips(Reader(stream), stream.size(), original.size(), Crc(original)));
  EXPECT_FALSE(WeighFlips(Reader(stream), stream.size(), original.size() + 1, Crc(original)));
  EXPECT_FALSE(WeighFlips(Reader(stream), stream.size(), original.size(), Crc(original + "x")));
  // Bytes after the stream's end are not part of a clean decoding.
  const std::string longer = stream + "tail";
  EXPECT_FALSE(WeighFlips(Reader(longer), longer.size(), original.size(), Crc(original) ^ 1));
}

// Flips that break decoding (an error, or another size) in a small part: tried bit by bit.
TEST(BitFlipSearch, FlipsThatBreakDecodingAreFoundByTrial) {
  const std::string original = SheetXml(6000);
  const uint32_t crc = Crc(original);
  const std::string stream = RawDeflate(original, {"dynamic", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  std::mt19937 rng(17);
  int broken = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t bit = rng() % (stream.size() * 8);
    std::string damaged = stream;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    const Decoding d = Inflate(damaged);
    if (d.clean && d.out.size() == original.size()) continue;
    ++broken;
    const std::optional<uint64_t> named = TryEveryBit(Reader(damaged), damaged.size(), original.size(), crc);
    ASSERT_TRUE(named.has_value()) << bit;
    std::string mended = damaged;
    mended[*named / 8] = static_cast<char>(mended[*named / 8] ^ (1 << (*named % 8)));
    EXPECT_EQ(Inflate(mended).out, original) << bit;
  }
  EXPECT_GT(broken, 10);
  EXPECT_FALSE(TryEveryBit(Reader(stream), stream.size(), original.size(), crc));
}

TEST(BitFlipSearch, StoredDataEveryBit) {
  const std::string original = SheetXml(5000);
  const uint32_t crc = Crc(original);
  for (uint64_t bit : {uint64_t{0}, uint64_t{7}, uint64_t{12345}, uint64_t{5000 * 8 - 1}}) {
    std::string damaged = original;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(WeighStoredFlips(Reader(damaged), damaged.size(), crc), bit);
  }
  EXPECT_FALSE(WeighStoredFlips(Reader(original), original.size(), crc));
}

}  // namespace
