// The resuming deflate decoder: intact streams decode exactly as zlib does; damaged ones give
// back what follows the damage, never a wrong byte, and the search stays within its bounds.
#include "deflate/resume_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/deflate/deflate_fixture.h"

namespace {

using namespace deflate_fixture;
using flate::ResumeEnd;
using flate::ResumeOptions;
using flate::ResumeResult;

const std::string& Original() {
  static const std::string xml = SheetXml(400000);
  return xml;
}

const DeflateSettings kSettings[] = {
    {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
    {"level1", 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
    {"level9", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
    {"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
    {"fixed", 6, Z_FIXED, Z_NO_FLUSH, 0},
    {"huffman_only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0},
    {"rle", 6, Z_RLE, Z_NO_FLUSH, 0},
    {"full_flush", 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 30000},
    {"sync_flush", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 20000},
    {"block_flush", 6, Z_DEFAULT_STRATEGY, Z_BLOCK, 25000},
    {"fixed_sync_flush", 6, Z_FIXED, Z_SYNC_FLUSH, 15000},
};

ResumeOptions OptionsFor(const std::string& stream, std::optional<uint64_t> size = std::nullopt) {
  ResumeOptions o;
  o.compressedSize = stream.size();
  o.uncompressedSize = size;
  return o;
}

class Intact : public testing::TestWithParam<DeflateSettings> {};

TEST_P(Intact, DecodesExactlyAsZlib) {
  const std::string stream = RawDeflate(Original(), GetParam());
  Layout out;
  const ResumeResult r = flate::ResumeInflatePlaced(Reader(stream), OptionsFor(stream, Original().size()), out);
  EXPECT_EQ(r.end, ResumeEnd::StreamEnd);
  EXPECT_TRUE(r.gaps.empty());
  EXPECT_EQ(r.unknownBytes, 0u);
  ASSERT_EQ(out.runs.size(), 1u);
  EXPECT_TRUE(out.runs[0].bytes == Original());
  EXPECT_EQ(r.endBit / 8 + (r.endBit % 8 != 0), stream.size());
  // Output arrives in chunks, never held whole.
  for (size_t n : out.knownCalls) EXPECT_LE(n, 2 * flate::kMaxPendingOutput);
}

INSTANTIATE_TEST_SUITE_P(ResumeInflate, Intact, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<DeflateSettings>& i) { return std::string(i.param.label); });

// ---- damage ----

enum class Harm { FlipBit, Invert16, Zero512, Random64 };

struct DamageCase {
  const char* label;
  DeflateSettings settings;
  Harm harm;
  double where;  // block index plus the fraction into it (1.999: across the end of block 1)
};

void Apply(std::string& stream, Harm harm, uint64_t byte, unsigned seed) {
  std::mt19937 rng(seed);
  auto span = [&](size_t n) { return std::min<size_t>(n, stream.size() - byte); };
  switch (harm) {
    case Harm::FlipBit:
      stream[byte] = static_cast<char>(stream[byte] ^ (1 << (rng() % 8)));
      break;
    case Harm::Invert16:
      for (size_t i = 0; i < span(16); ++i) stream[byte + i] = static_cast<char>(~stream[byte + i]);
      break;
    case Harm::Zero512:
      for (size_t i = 0; i < span(512); ++i) stream[byte + i] = 0;
      break;
    case Harm::Random64:
      for (size_t i = 0; i < span(64); ++i) stream[byte + i] = static_cast<char>(rng());
      break;
  }
}

uint64_t DamageByte(const std::string& stream, double where) {
  const std::vector<uint64_t> starts = BlockStarts(stream);
  const size_t block = std::min(static_cast<size_t>(where), starts.size() - 1);
  const uint64_t begin = starts[block];
  const uint64_t end = block + 1 < starts.size() ? starts[block + 1] : stream.size() * 8;
  const double fraction = where - static_cast<double>(static_cast<size_t>(where));
  uint64_t bit = begin + static_cast<uint64_t>(static_cast<double>(end - begin) * fraction);
  if (fraction > 0.99) bit = end > 40 ? end - 40 : 0;  // straddle the boundary
  return std::min<uint64_t>(bit / 8, stream.size() - 1);
}

struct Recovery {
  ResumeResult result;
  Layout layout;
  uint64_t knownAfterDamage = 0;  // known bytes outside the first run
  bool allCorrect = true;
  int passes = 0;
};

// Decodes like the salvage path does: when the bytes before the first gap are not the original
// (damage that decodes without error, caught by the CRC), the place where the content goes
// wrong is named, `lag` bytes late as a check of the content would be, and decoding is redone.
// What comes after a resume is never corrected that way: it must be right by itself.
Recovery Recover(const std::string& stream, ResumeOptions options, size_t lag = 64) {
  Recovery rec;
  for (rec.passes = 1;; ++rec.passes) {
    rec.layout = Layout();
    rec.result = flate::ResumeInflatePlaced(Reader(stream), options, rec.layout);
    const std::string& first = rec.layout.runs[0].bytes;
    size_t wrong = 0;
    while (wrong < first.size() && wrong < Original().size() && first[wrong] == Original()[wrong]) ++wrong;
    if (wrong == first.size() || rec.passes == 4) break;
    options.damageAtSinkOffsets.push_back(wrong + lag);
    std::sort(options.damageAtSinkOffsets.begin(), options.damageAtSinkOffsets.end());
  }
  for (size_t i = 0; i < rec.layout.runs.size(); ++i) {
    const deflate_fixture::Run& run = rec.layout.runs[i];
    if (!MatchAt(run, Original())) {
      rec.allCorrect = false;
      ADD_FAILURE() << "run " << i << " of " << run.bytes.size() << " bytes (start " << (run.start ? std::to_string(*run.start) : "?")
                    << ") has bytes that differ from the original";
    }
    if (i > 0) rec.knownAfterDamage += KnownCount(run);
  }
  return rec;
}

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, NeverAWrongByteAndTheRestComesBack) {
  const DamageCase& c = GetParam();
  const std::string intact = RawDeflate(Original(), c.settings);
  uint64_t after = 0, total = 0, placed = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string stream = intact;
    const uint64_t byte = DamageByte(stream, c.where);
    Apply(stream, c.harm, byte, seed);
    if (stream == intact) continue;
    const Recovery rec = Recover(stream, OptionsFor(stream, Original().size()));
    EXPECT_TRUE(rec.allCorrect);
    uint64_t known = 0;
    for (const deflate_fixture::Run& run : rec.layout.runs) known += KnownCount(run);
    EXPECT_EQ(known, rec.result.knownBytes);
    // The stretch decoded before the damage was reached comes out first and in place.
    EXPECT_TRUE(rec.layout.runs[0].start == uint64_t{0});
    // Whatever follows a placed gap sits where the entry's size puts it.
    for (const flate::DeflateGap& g : rec.result.gaps)
      if (g.lostBytes) {
        EXPECT_EQ(*g.lostBytes + g.sinkOffset, *g.resumeAt);
      }
    after += rec.knownAfterDamage;
    total += Original().size();
    for (const deflate_fixture::Run& run : rec.layout.runs) placed += run.start ? KnownCount(run) : 0;
  }
  // Known and in place, over the seeds: 17 % to 99 % by case here. The floor is low because
  // in this sheet every row copies its tags from the row before, so once history is lost most
  // of what follows is only of known count (the bench compares with what is recoverable at all).
  EXPECT_GE(placed * 100, total * 15);
  RecordProperty("known_in_place_per_mille", std::to_string(total ? placed * 1000 / total : 0));
  RecordProperty("known_after_damage_per_mille", std::to_string(total ? after * 1000 / total : 0));
}

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  const DeflateSettings multi{"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
  const DeflateSettings flushed{"sync_flush", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 20000};
  const DeflateSettings fixed{"fixed", 6, Z_FIXED, Z_BLOCK, 25000};
  const DeflateSettings stored{"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0};
  const DeflateSettings level1{"level1_full_flush", 1, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 40000};
  struct Place {
    const char* label;
    double where;
  };
  const Place places[] = {{"block_start", 1.01}, {"block_middle", 1.5}, {"block_end", 1.97}, {"across_blocks", 1.999}, {"first_block", 0.3}};
  const struct {
    const char* label;
    Harm harm;
  } harms[] = {{"flip", Harm::FlipBit}, {"invert16", Harm::Invert16}, {"zero512", Harm::Zero512}, {"random64", Harm::Random64}};
  static std::vector<std::string> labels;
  labels.reserve(200);
  for (const DeflateSettings& s : {multi, flushed, fixed, stored, level1})
    for (const Place& p : places)
      for (const auto& h : harms) {
        labels.push_back(std::string(s.label) + "_" + p.label + "_" + h.label);
        cases.push_back({labels.back().c_str(), s, h.harm, p.where});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ResumeInflate, Damaged, testing::ValuesIn(DamageCases()),
                         [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.label); });

// ---- the caller names the damage ----

TEST(ResumeInflate, NamedDamageResumesInTheBlockAndPlacesTheTail) {
  // One dynamic block, as most small parts are: what follows must come from the same block.
  const std::string original = Original().substr(0, 60000);
  const std::string stream = RawDeflate(original, {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  ASSERT_EQ(BlockStarts(stream).size(), 1u);
  ResumeOptions options = OptionsFor(stream, original.size());
  options.damageAtSinkOffsets = {30000};
  Layout out;
  const ResumeResult r = flate::ResumeInflatePlaced(Reader(stream), options, out);
  EXPECT_EQ(r.end, ResumeEnd::StreamEnd);
  ASSERT_EQ(r.gaps.size(), 1u);
  EXPECT_TRUE(r.gaps[0].inBlock);
  EXPECT_GE(r.gaps[0].resumeBit, r.gaps[0].damageBit + flate::kResumeGuardBits);
  ASSERT_EQ(out.runs.size(), 2u);
  ASSERT_TRUE(out.runs[1].start.has_value());
  EXPECT_EQ(*out.runs[1].start + out.runs[1].bytes.size(), original.size());
  EXPECT_EQ(r.gaps[0].lostBytes, *out.runs[1].start - out.runs[0].bytes.size());
  EXPECT_LE(out.runs[0].bytes.size(), 30000u);
  for (const deflate_fixture::Run& run : out.runs) {
    ASSERT_TRUE(run.start.has_value());
    for (size_t i = 0; i < run.bytes.size(); ++i)
      if (run.known[i]) {
        ASSERT_EQ(run.bytes[i], original[*run.start + i]) << "at " << *run.start + i;
      }
  }
  // With the gap's length known, copies that reach over it into what came before are known.
  EXPECT_GT(r.knownBytes, original.size() / 2);
}

TEST(ResumeInflate, NamedDamageInAStoredBlockResumesInsideItWithTheGapsLength) {
  // Stored blocks of up to 64 KiB: bytes changed in the middle of one, named where the content
  // goes wrong. The block's bytes past the place and the guard are data again, and since stored
  // bytes are their own, the gap's length is known without the entry's size.
  const std::string original = Original().substr(0, 200000);
  const std::string intact = RawDeflate(original, {"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  // The stored block holding output offset 120000: each has a 5-byte head (flags, LEN, NLEN).
  size_t head = 0, output = 0, length = 0;
  for (;; head += 5 + length, output += length) {
    length = static_cast<unsigned char>(intact[head + 1]) | static_cast<unsigned char>(intact[head + 2]) << 8;
    if (output + length > 120000) break;
  }
  ASSERT_GT(output + length, 120000u + 6000u);
  for (const size_t wiped : {size_t{40}, size_t{3000}}) {
    SCOPED_TRACE(wiped);
    std::string stream = intact;
    for (size_t k = 0; k < wiped; ++k) stream[head + 5 + (120000 - output) + k] = '\0';
    ResumeOptions options = OptionsFor(stream);
    options.damageAtSinkOffsets = {120000 + 30};
    Layout out;
    const ResumeResult r = flate::ResumeInflate(Reader(stream), options, out);
    EXPECT_EQ(r.end, ResumeEnd::StreamEnd);
    ASSERT_EQ(r.gaps.size(), 1u);
    EXPECT_TRUE(r.gaps[0].inBlock);
    ASSERT_EQ(out.runs.size(), 2u);
    ASSERT_TRUE(out.runs[1].start.has_value());
    EXPECT_EQ(*out.runs[1].start + out.runs[1].bytes.size(), original.size());
    // Resumed within the damaged block, past the wiped bytes, and every byte from there known.
    EXPECT_LT(*out.runs[1].start, output + length);
    EXPECT_GE(*out.runs[1].start, 120000 + wiped);
    for (const deflate_fixture::Run& run : out.runs)
      for (size_t i = 0; i < run.bytes.size(); ++i) {
        ASSERT_TRUE(run.known[i]);
        ASSERT_EQ(run.bytes[i], original[*run.start + i]) << "at " << *run.start + i;
      }
  }
}

TEST(ResumeInflate, WithoutTheSizeTheTailIsNotPlaced) {
  const std::string stream = RawDeflate(Original(), {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  ResumeOptions options = OptionsFor(stream);
  options.damageAtSinkOffsets = {150000};
  Layout out;
  const ResumeResult r = flate::ResumeInflatePlaced(Reader(stream), options, out);
  ASSERT_EQ(out.runs.size(), 2u);
  EXPECT_FALSE(out.runs[1].start.has_value());
  EXPECT_FALSE(r.gaps[0].lostBytes.has_value());
  EXPECT_TRUE(MatchAt(out.runs[1], Original()).has_value());
  EXPECT_GT(KnownCount(out.runs[1]), 0u);
}

// ---- ends ----

TEST(ResumeInflate, ACutStreamKeepsWhatCameBeforeTheCut) {
  const std::string whole = RawDeflate(Original(), {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  for (size_t keep : {size_t{1}, size_t{100}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(keep);
    const std::string stream = whole.substr(0, keep);
    Layout out;
    const ResumeResult r = flate::ResumeInflate(Reader(stream), OptionsFor(stream), out);
    EXPECT_EQ(r.end, ResumeEnd::Truncated);
    ASSERT_EQ(out.runs.size(), 1u);
    EXPECT_EQ(out.runs[0].bytes, Original().substr(0, out.runs[0].bytes.size()));
    if (keep == whole.size() / 2) {
      EXPECT_GT(out.runs[0].bytes.size(), Original().size() / 4);
    }
  }
}

TEST(ResumeInflate, StopsAtTheOutputLimit) {
  const std::string stream = RawDeflate(Original(), {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  ResumeOptions options = OptionsFor(stream);
  options.maxOutput = 12345;
  Layout out;
  const ResumeResult r = flate::ResumeInflate(Reader(stream), options, out);
  EXPECT_EQ(r.end, ResumeEnd::OutputLimit);
  EXPECT_EQ(out.runs[0].bytes, Original().substr(0, 12345));
}

// Random damage cases (as bench/deflate/resume_stress draws them) that once gave wrong bytes
// after a gap: a wiped stretch that held the header of a block whose codes differ little from
// the damaged block's (1003, 1009, 1071, 1087, 1089, 1131, 1190, 1385), a named place with a
// real block boundary between it and the guard (1124), a fixed-code header read in a symbol
// whose readings never meet (1244), random bytes over a block header (1127, 1146).
TEST(ResumeInflate, RandomDamageThatOnceResumedFalsely) {
  for (unsigned seed : {1003u, 1009u, 1071u, 1087u, 1089u, 1124u, 1127u, 1131u, 1146u, 1190u, 1244u, 1385u}) {
    const RandomDamage c = RunRandomDamage(seed, false);
    EXPECT_TRUE(c.damaged) << seed;
    EXPECT_FALSE(c.wrongAfterGap) << seed;
  }
}

TEST(ResumeInflate, SmallAndHostileStreams) {
  struct Case {
    const char* label;
    std::string stream;
    std::string output;  // known bytes expected
    ResumeEnd end;
  };
  const Case cases[] = {
      {"empty_data", RawDeflate("", {"l6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0}), "", ResumeEnd::StreamEnd},
      {"one_byte", RawDeflate("x", {"l6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0}), "x", ResumeEnd::StreamEnd},
      // About 1000:1, so more output waits to be released than the pending bound.
      {"long_matches", RawDeflate(std::string(20000000, 'a'), {"l9", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0}), std::string(20000000, 'a'),
       ResumeEnd::StreamEnd},
      {"no_input", "", "", ResumeEnd::Truncated},
      {"block_type_3", std::string(64, '\xff'), "", ResumeEnd::Unresumable},
      {"zeros", std::string(4096, '\0'), "", ResumeEnd::Unresumable},
      // A copy before the start of the data: distance 1 as the first symbol (fixed block).
      {"distance_too_far", std::string("\x03\x02\x00", 3), "", ResumeEnd::Unresumable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Layout out;
    const ResumeResult r = flate::ResumeInflate(Reader(c.stream), OptionsFor(c.stream), out);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(out.runs[0].bytes, c.output);
  }
}

// ---- the search bound ----

TEST(ResumeInflate, SearchStaysWithinItsBounds) {
  // Damage followed by far more garbage than one gap may search through.
  std::string stream = RawDeflate(Original(), {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0}).substr(0, 2000);
  std::mt19937 rng(5);
  while (stream.size() < 2 * flate::kMaxSearchBitsPerGap / 8) stream += static_cast<char>(rng());
  Layout out;
  const ResumeResult r = flate::ResumeInflate(Reader(stream), OptionsFor(stream), out);
  ASSERT_FALSE(r.gaps.empty());
  for (const flate::DeflateGap& g : r.gaps) EXPECT_LE(g.bitsTried, flate::kMaxSearchBitsPerGap + flate::kResumeWindowBits);
  EXPECT_LE(r.searchWork, flate::kMaxSearchWorkPerEntry + flate::kMaxTrialSymbols);
  EXPECT_EQ(r.end, ResumeEnd::Unresumable);
}

TEST(ResumeInflate, WorkPerEntryIsBounded) {
  // A fixed block of literals only and no end: from nearly every offset a trial decodes
  // without error until the data runs out, the costliest case for the search.
  std::mt19937 rng(6);
  std::string stream;
  uint64_t bits = 0;
  unsigned count = 0;
  auto put = [&](uint32_t value, unsigned n) {
    bits |= uint64_t{value} << count;
    for (count += n; count >= 8; count -= 8, bits >>= 8) stream += static_cast<char>(bits & 0xff);
  };
  put(1 | (3 << 1), 3);  // final, block type 3: damage met at once; what follows is fixed-code data
  for (int i = 0; i < 2000000; ++i) {
    // The fixed code of literal c (c < 144) is 0x30 + c in 8 bits, sent from its top bit.
    const unsigned code = 0x30 + '0' + rng() % 10;
    unsigned reversed = 0;
    for (int b = 0; b < 8; ++b) reversed |= ((code >> b) & 1u) << (7 - b);
    put(reversed, 8);
  }
  Layout out;
  const ResumeResult r = flate::ResumeInflate(Reader(stream), OptionsFor(stream), out);
  EXPECT_EQ(r.end, ResumeEnd::Unresumable);
  EXPECT_GE(r.searchWork, flate::kMaxSearchWorkPerEntry);
  EXPECT_LE(r.searchWork, flate::kMaxSearchWorkPerEntry + flate::kMaxTrialSymbols);
  EXPECT_FALSE(r.cutShort);  // its own bound, not a package's budget
  ASSERT_EQ(r.gaps.size(), 1u);
  EXPECT_LT(r.gaps[0].bitsTried, flate::kMaxSearchBitsPerGap);
}

// The package's budget: one that covers the search changes nothing, and both passes of the
// placed decoding draw on it; one that does not leaves the damage unresumed and says so, with
// what came before the damage kept.
TEST(ResumeInflate, TheSearchDrawsOnThePackagesBudget) {
  std::string stream = RawDeflate(Original(), {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
  std::mt19937 rng(9);
  for (size_t i = stream.size() / 3; i < stream.size() / 3 + 4096; ++i) stream[i] = static_cast<char>(rng());
  // Noise that decodes without error: the place is named, as the CRC and the XML would.
  ResumeOptions options = OptionsFor(stream, Original().size());
  options.damageAtSinkOffsets = {Original().size() / 3};
  Layout unlimited;
  const ResumeResult unbounded = flate::ResumeInflatePlaced(Reader(stream), options, unlimited);
  ASSERT_FALSE(unbounded.gaps.empty());
  ASSERT_TRUE(unbounded.gaps[0].resumed);
  ASSERT_FALSE(unbounded.cutShort);

  limits::SearchBudget ample = limits::SearchBudget::ForInput(stream.size());
  options.budget = &ample;
  Layout bounded;
  const ResumeResult r = flate::ResumeInflatePlaced(Reader(stream), options, bounded);
  EXPECT_FALSE(r.cutShort);
  EXPECT_EQ(r.gaps.size(), unbounded.gaps.size());
  EXPECT_EQ(r.knownBytes, unbounded.knownBytes);
  ASSERT_EQ(bounded.runs.size(), unlimited.runs.size());
  for (size_t i = 0; i < unlimited.runs.size(); ++i) EXPECT_TRUE(bounded.runs[i].bytes == unlimited.runs[i].bytes) << i;
  EXPECT_EQ(ample.Spent(), 2 * r.searchWork * flate::kResumeUnitsPerWork);

  limits::SearchBudget spent(flate::kResumeUnitsPerWork * 10);
  options.budget = &spent;
  Layout cut;
  const ResumeResult c = flate::ResumeInflatePlaced(Reader(stream), options, cut);
  EXPECT_TRUE(c.cutShort);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_FALSE(c.gaps[0].resumed);
  EXPECT_GT(c.knownBytes, Original().size() / 4);
  EXPECT_LE(c.knownBytes, Original().size() / 3);
}

}  // namespace

// ---- restarts close to the damage in small parts ----

// Sheets of a few KB in one block, 16 inverted bytes at several places: judged restarts come
// closer to the damage than kResumeGuardBits where the guarded search finds nothing, bring back
// at least as much as it alone, and never a wrong byte.
TEST(ResumeInflate, SmallPartsRestartCloseToTheDamageWhereTheXmlHolds) {
  const auto judge = [](const unsigned char* data, const unsigned char* unknown, size_t length) {
    return xml::KnownRunsHoldAsXml(data, unknown, length, true, deflate_fixture::kJudgedTags);
  };
  uint64_t knownJudged = 0, knownGuarded = 0;
  int close = 0;
  for (size_t size : {1500u, 3000u, 6000u, 12000u}) {
    const std::string original = SheetXml(size, static_cast<unsigned>(size));
    std::string stream = RawDeflate(original, {"level6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
    // Toward the end too, where the guarded search has nothing left to try.
    for (int place : {2, 4, 6, 8, 9, 10}) {
      std::string damaged = stream;
      const size_t at = damaged.size() * static_cast<size_t>(place) / 12;
      for (size_t k = at; k < at + 16 && k < damaged.size(); ++k) damaged[k] = static_cast<char>(~damaged[k]);
      for (bool judged : {true, false}) {
        ResumeOptions options = OptionsFor(damaged, original.size());
        if (judged) options.checkRestart = judge;
        Layout out;
        ResumeResult r;
        // Damage that decodes without error is named where the content first goes wrong, as
        // the extraction names it.
        for (int pass = 0; pass < 4; ++pass) {
          out = Layout();
          r = flate::ResumeInflatePlaced(Reader(damaged), options, out);
          const std::string& head = out.runs[0].bytes;
          size_t wrong = 0;
          while (wrong < head.size() && head[wrong] == original[wrong]) ++wrong;
          if (wrong == head.size()) break;
          options.damageAtSinkOffsets.push_back(wrong);
          std::sort(options.damageAtSinkOffsets.begin(), options.damageAtSinkOffsets.end());
        }
        (judged ? knownJudged : knownGuarded) += r.knownBytes;
        for (const flate::DeflateGap& g : r.gaps)
          if (judged && g.resumed && g.resumeBit < g.damageBit + flate::kResumeGuardBits) ++close;
        for (size_t i = 1; i < out.runs.size(); ++i) EXPECT_TRUE(MatchAt(out.runs[i], original).has_value()) << size << " at " << at;
      }
    }
  }
  EXPECT_GT(close, 0);
  EXPECT_GE(knownJudged, knownGuarded);
}

// Random damage in small parts that a restart close to the damage once got wrong: long
// stretches of random bytes whose garbage, decoded from inside them, began with text that held
// its form (1180, 1255, 1450, 1460, 1553, 1565, 1590).
TEST(ResumeInflate, SmallRandomDamageThatOnceRestartedInsideTheStretch) {
  for (unsigned seed : {1180u, 1255u, 1450u, 1460u, 1553u, 1565u, 1590u}) {
    const RandomDamage c = RunRandomDamage(seed, false, true);
    EXPECT_TRUE(c.damaged) << seed;
    EXPECT_FALSE(c.wrongAfterGap) << seed;
  }
}
