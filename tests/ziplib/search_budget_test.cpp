// The searches in damaged data share one budget per package: parts built to make a search as
// costly as it can be, several to a package. The budget runs out part-way, the later parts are
// reported with that search cut short, and every part is still extracted, as it would be without
// the search.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "limits/search_budget.h"
#include "tests/ziplib/cratekit_test_util.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;

// A deflate entry whose compressed data is `raw`, recorded as holding `content`.
struct RawPart {
  std::string raw;
  std::string content;
};

BuiltPackage PackageOf(const std::vector<RawPart>& parts) {
  PackageWriter w;
  w.CentralDirectory(false);
  for (size_t i = 0; i < parts.size(); ++i) w.AddFile("xl/media/part" + std::to_string(i + 1) + ".xml", parts[i].raw, 0);
  w.AddFile("after.xml", "<a/>");
  BuiltPackage p = w.Build();
  for (size_t i = 0; i < parts.size(); ++i) {
    SetLocalMethod(p, i, 8);
    PatchU32(p.bytes, p.entries[i].headerOffset + 14, Crc32(parts[i].content));
    PatchU32(p.bytes, p.entries[i].headerOffset + 22, static_cast<uint32_t>(parts[i].content.size()));
  }
  return p;
}

// Empty stored blocks, then a block of the reserved type: every trial of the flipped-bit search
// reads all of them and makes nothing.
RawPart EmptyStoredBlocks(size_t) {
  std::string raw;
  while (raw.size() < (16u << 10)) raw += std::string("\0\0\0\xff\xff", 5);
  return {raw + "\x07", std::string(100, 'x')};
}

// A block of the reserved type, then fixed-code literals with no end of block: from nearly every
// offset the search for a place to resume tries, a trial decodes to the end of the data.
RawPart EndlessFixedLiterals(size_t seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::string raw, content;
  uint64_t bits = 1 | (3 << 1);
  unsigned count = 3;
  while (raw.size() < (16u << 10)) {
    // The fixed code of literal c (c < 144) is 0x30 + c in 8 bits, sent from its top bit.
    const unsigned code = 0x30 + '0' + rng() % 10;
    content += static_cast<char>(code - 0x30);
    unsigned reversed = 0;
    for (int b = 0; b < 8; ++b) reversed |= ((code >> b) & 1u) << (7 - b);
    bits |= uint64_t{reversed} << count;
    for (count += 8; count >= 8; count -= 8, bits >>= 8) raw += static_cast<char>(bits & 0xff);
  }
  return {raw, content};
}

struct HostileCase {
  const char* name;
  std::function<RawPart(size_t)> part;
  size_t parts;
  int search;  // the CrateSearch bit the last parts must carry
};

TEST(SearchBudget, ThePackageBudgetCutsTheSearchesShortAndEveryPartIsStillExtracted) {
  const HostileCase cases[] = {
      {"flipped-bit trials over empty stored blocks", EmptyStoredBlocks, 4, CRATE_SEARCH_FLIPPED_BIT},
      {"resume search through endless fixed-code data", EndlessFixedLiterals, 3, CRATE_SEARCH_RESUME},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawPart> parts;
    for (size_t i = 0; i < c.parts; ++i) parts.push_back(c.part(i));
    const BuiltPackage p = PackageOf(parts);
    TempDir dir;
    const cratekit_test::Extraction x = Extract(dir, p.bytes);
    ASSERT_TRUE(x.result);
    const CrateFinding* f = nullptr;
    ASSERT_EQ(cratekit_test::FindingsOf(x, &f), c.parts + 1);
    uint64_t spent = 0;
    for (size_t i = 0; i < c.parts; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(f[i].kind, CRATE_ENTRY_DECODE_FAILED);
      // Written to its declared size, as without the search.
      EXPECT_EQ(ReadFile(dir / "out/xl/media" / ("part" + std::to_string(i + 1) + ".xml")).size(), parts[i].content.size());
      spent += f[i].searchWork;
    }
    EXPECT_NE(f[c.parts - 1].searchesCut & c.search, 0);
    EXPECT_EQ(f[c.parts].kind, CRATE_ENTRY_OK);
    EXPECT_EQ(f[c.parts].searchesCut, 0);
    // What all searches cost together: the budget, and at most one step past it.
    EXPECT_LE(spent, limits::SearchBudget::ForInput(p.bytes.size()).Left() + (64u << 20));
    EXPECT_EQ(ReadFile(dir / "out/after.xml"), "<a/>");
  }
}

// Damage of the ordinary kind in a small package is searched in full: nothing is cut short.
TEST(SearchBudget, AnOrdinaryDamagedPartIsNotCutShort) {
  std::string xml = "<sheetData>";
  for (int r = 1; xml.size() < 200000; ++r) xml += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r * 31) + "</v></c></row>";
  xml += "</sheetData>";
  std::string raw = Deflate(xml);
  std::mt19937 rng(4);
  for (size_t i = raw.size() / 2; i < raw.size() / 2 + 4096; ++i) raw[i] = static_cast<char>(rng());
  const BuiltPackage p = PackageOf({{raw, xml}});
  TempDir dir;
  const cratekit_test::Extraction x = Extract(dir, p.bytes);
  ASSERT_TRUE(x.result);
  const CrateFinding* f = nullptr;
  ASSERT_EQ(cratekit_test::FindingsOf(x, &f), 2u);
  // Noise that decodes is caught by the CRC-32 and placed by the XML: resumed all the same.
  EXPECT_TRUE(f[0].kind == CRATE_ENTRY_DECODE_FAILED || f[0].kind == CRATE_ENTRY_CRC_MISMATCH) << f[0].kind;
  EXPECT_GT(f[0].gapCount, 0u);
  EXPECT_EQ(f[0].searchesCut, 0);
  EXPECT_GT(f[0].searchWork, 0u);
}

}  // namespace
