// One flipped bit found from the CRC-32: streams built with zlib, every flip of a seeded sample
// that still decodes to the right size. Turning back the flip the search names must give the
// original; most flips, those of a literal or a distance, must be found.
#include <gtest/gtest.h>
#include <zlib.h>

#include "deflate/bit_flip_search.h"
#include "tests/deflate/deflate_fixture.h"

namespace {

using namespace deflate_fixture;

ZlibDecoding Inflate(const std::string& stream) { return ZlibInflate(stream); }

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

// A stream written by hand, bit by bit in stream order.
struct HandStream {
  std::string bits;  // one char per bit
  void Put(uint32_t value, int count, bool msbFirst) {
    for (int i = 0; i < count; ++i) bits += static_cast<char>((value >> (msbFirst ? count - 1 - i : i)) & 1);
  }
  std::string Bytes() const {
    std::string stream((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) stream[i / 8] = static_cast<char>(stream[i / 8] | (bits[i] << (i % 8)));
    return stream;
  }
};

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
      const ZlibDecoding d = Inflate(damaged);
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
  HandStream hand;
  auto put = [&](uint32_t value, int count, bool msbFirst) { hand.Put(value, count, msbFirst); };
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
  const uint64_t extraAt = hand.bits.size();
  put(1000 - 769, 8, false);
  for (int i = 0; i < 10; ++i) original += original[original.size() - 1000];
  for (int i = 0; i < 500; ++i) literal();
  put(0, 7, true);  // end of block
  const std::string stream = hand.Bytes();
  const ZlibDecoding intact = Inflate(stream);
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

// Deflate allows an incomplete code only when it is a lone one-bit code (or none), and zlib
// refuses any other. A literal code of three 2-bit codes ('a' 00, 'b' 01, end of block 10) is
// not a stream, so a flip in it is not looked for: turning one back could never give data that
// decodes. (The search's own decoder once took such codes.)
TEST(BitFlipSearch, AStreamWithAnIncompleteCodeIsNoStream) {
  HandStream hand;
  hand.Put(1, 1, false);   // final
  hand.Put(2, 2, false);   // dynamic codes
  hand.Put(0, 5, false);   // 257 literal/length codes
  hand.Put(0, 5, false);   // 1 distance code
  hand.Put(12, 4, false);  // 16 code-length code lengths, up to that of 2
  // In their order (16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2): 0, 17, 18 and 2 get 2 bits,
  // so 0 is 00, 2 is 01, 17 is 10, 18 is 11.
  for (const int length : {0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}) hand.Put(static_cast<uint32_t>(length), 3, false);
  hand.Put(3, 2, true), hand.Put(97 - 11, 7, false);    // 97 zeros
  hand.Put(1, 2, true), hand.Put(1, 2, true);           // 'a' and 'b': 2 bits
  hand.Put(3, 2, true), hand.Put(138 - 11, 7, false);   // 157 zeros...
  hand.Put(3, 2, true), hand.Put(19 - 11, 7, false);
  hand.Put(1, 2, true);                                 // end of block: 2 bits
  hand.Put(0, 2, true);                                 // no distance code
  std::string content;
  for (int i = 0; i < 400; ++i) {
    const bool b = (i * 7) % 3 == 0;
    content += b ? 'b' : 'a';
    hand.Put(b ? 1 : 0, 2, true);
  }
  hand.Put(2, 2, true);
  const std::string stream = hand.Bytes();
  EXPECT_FALSE(Inflate(stream).clean);
  // What one flip of a literal's code would make of it.
  std::string flipped = content;
  flipped[200] = flipped[200] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(WeighFlips(Reader(stream), stream.size(), content.size(), Crc(flipped)));
  // The resuming decoder takes it for damage, as zlib does.
  flate::ResumeOptions options;
  options.compressedSize = stream.size();
  Layout out;
  const flate::ResumeResult r = flate::ResumeInflate(Reader(stream), options, out);
  EXPECT_EQ(r.end, flate::ResumeEnd::Unresumable);
  EXPECT_EQ(out.runs[0].bytes, "");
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
    const ZlibDecoding d = Inflate(damaged);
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
