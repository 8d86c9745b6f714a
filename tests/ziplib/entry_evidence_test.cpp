// Which entry the extraction believes: of two with one name, the later that verified; over a
// leftover the central directory does not list, the one it lists; with the central directory's
// CRC-32 and sizes where the local header or descriptor is damaged; a stream that ends where no
// descriptor follows as damage; a stored package's own entries as its data; a flipped bit found
// by the CRC-32 alone as probably, not surely, set right.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <unordered_map>

#include "tests/deflate/deflate_fixture.h"
#include "tests/ziplib/cratekit_test_util.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;
using cratekit_test::Extraction;

// Puts `bytes` right before the central directory, keeping the end record's pointer to it right:
// bytes a later save left behind after the entries it rewrote.
void InsertBeforeDirectory(BuiltPackage& p, const std::string& bytes) {
  p.bytes.insert(p.centralOffset, bytes);
  p.centralOffset += bytes.size();
  p.eocdOffset += bytes.size();
  PatchU32(p.bytes, p.eocdOffset + 16, static_cast<uint32_t>(p.centralOffset));
}

// The local entry (header, data, descriptor) of a package's only entry.
std::string LocalEntryOf(const std::string& name, const std::string& data, uint16_t method) {
  PackageWriter w;
  w.AddFile(name, data, method);
  BuiltPackage p = w.Build();
  return p.bytes.substr(0, p.entries[0].endOffset);
}

void FlipBit(BuiltPackage& p, uint64_t byte, int bit) { p.bytes[byte] = static_cast<char>(p.bytes[byte] ^ (1 << bit)); }

struct SameNameCase {
  const char* label;
  std::function<BuiltPackage()> build;
  std::string content;               // of a.xml in the output
  std::vector<int> kinds;            // the findings of a.xml's entries, in file order
  friend void PrintTo(const SameNameCase& c, std::ostream* os) { *os << c.label; }
};

class SameName : public testing::TestWithParam<SameNameCase> {};

TEST_P(SameName, TheRightEntryIsWritten) {
  TempDir dir;
  const Extraction x = Extract(dir, GetParam().build().bytes);
  EXPECT_EQ(ReadFile(dir / "out/a.xml"), GetParam().content);
  std::vector<int> kinds;
  for (const auto& f : x.findings)
    if (f.name == "a.xml") kinds.push_back(f.kind);
  EXPECT_EQ(kinds, GetParam().kinds);
  EXPECT_EQ(std::count(x.names.begin(), x.names.end(), "a.xml"), 1);
  // Nothing is left beside the file by a later entry that lost.
  EXPECT_EQ(x.tree, (std::vector<std::string>{"a.xml", "b.xml"}));
}

BuiltPackage TwoOfOneName(uint16_t method, int damaged) {
  PackageWriter w;
  w.AddFile("a.xml", "<first/>", method).AddFile("a.xml", "<second/>", method).AddFile("b.xml", "<b/>");
  BuiltPackage p = w.Build();
  DropCentralDirectory(p);  // both would be listed: the order alone decides
  // Two bytes: more than one flipped bit explains.
  if (damaged >= 0) FlipBytes(p, p.entries[static_cast<size_t>(damaged)].dataOffset + 2, 2);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Extract, SameName,
    testing::Values(
        SameNameCase{"both_verify_stored_later_wins", [] { return TwoOfOneName(0, -1); }, "<second/>", {CRATE_ENTRY_DUPLICATE, CRATE_ENTRY_OK}},
        SameNameCase{"both_verify_deflated_later_wins", [] { return TwoOfOneName(8, -1); }, "<second/>", {CRATE_ENTRY_DUPLICATE, CRATE_ENTRY_OK}},
        SameNameCase{"earlier_damaged_later_wins", [] { return TwoOfOneName(0, 0); }, "<second/>", {CRATE_ENTRY_DUPLICATE, CRATE_ENTRY_OK}},
        SameNameCase{"later_damaged_verified_stays", [] { return TwoOfOneName(0, 1); }, "<first/>", {CRATE_ENTRY_OK, CRATE_ENTRY_DUPLICATE}},
        SameNameCase{"later_damaged_deflated_verified_stays", [] { return TwoOfOneName(8, 1); }, "<first/>", {CRATE_ENTRY_OK, CRATE_ENTRY_DUPLICATE}},
        // A leftover of an earlier save that the central directory does not list loses to the
        // entry it lists, before or after it.
        SameNameCase{"stale_leftover_after_listed_entry",
                     [] {
                       PackageWriter w;
                       w.AddFile("a.xml", "<current/>").AddFile("b.xml", "<b/>");
                       BuiltPackage p = w.Build();
                       InsertBeforeDirectory(p, LocalEntryOf("a.xml", "<stale/>", 8));
                       return p;
                     },
                     "<current/>", {CRATE_ENTRY_OK, CRATE_ENTRY_DUPLICATE}},
        SameNameCase{"stale_leftover_before_listed_entry",
                     [] {
                       PackageWriter w;
                       w.AddFile("a.xml", "<current/>").AddFile("b.xml", "<b/>");
                       BuiltPackage p = w.Build();
                       PrependJunk(p, LocalEntryOf("a.xml", "<stale/>", 0));
                       return p;
                     },
                     "<current/>", {CRATE_ENTRY_DUPLICATE, CRATE_ENTRY_OK}},
        // Without a directory there is no evidence: file order decides.
        SameNameCase{"leftover_after_without_directory",
                     [] {
                       PackageWriter w;
                       w.AddFile("a.xml", "<current/>").AddFile("b.xml", "<b/>");
                       BuiltPackage p = w.Build();
                       InsertBeforeDirectory(p, LocalEntryOf("a.xml", "<stale/>", 8));
                       DropCentralDirectory(p);
                       return p;
                     },
                     "<stale/>", {CRATE_ENTRY_DUPLICATE, CRATE_ENTRY_OK}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the central directory's CRC-32 and sizes where the local ones are damaged ----

struct CentralCase {
  const char* label;
  uint16_t method;
  Descriptor descriptor;
  std::function<void(BuiltPackage&)> damage;  // of entry 1, the sheet
  bool withDirectory;
  int kind;
};

void PrintTo(const CentralCase& c, std::ostream* os) { *os << c.label; }

class CentralEvidence : public testing::TestWithParam<CentralCase> {};

const std::string kSheet = deflate_fixture::SheetXml(60000);

TEST_P(CentralEvidence, VerifiesWhatTheLocalHeaderNoLongerDoes) {
  const CentralCase& c = GetParam();
  PackageWriter w;
  w.AddFile("[Content_Types].xml", "<Types/>");
  ZipEntry sheet;
  sheet.name = "xl/worksheets/sheet1.xml";
  sheet.data = kSheet;
  sheet.method = c.method;
  sheet.descriptor = c.descriptor;
  w.Add(sheet).AddFile("xl/workbook.xml", "<workbook/>");
  BuiltPackage p = w.Build();
  c.damage(p);
  if (!c.withDirectory) DropCentralDirectory(p);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_EQ(x.findings.size(), 3u);
  EXPECT_EQ(x.findings[1].kind, c.kind);
  if (c.kind == CRATE_ENTRY_OK) EXPECT_EQ(ReadFile(dir / "out/xl/worksheets/sheet1.xml"), kSheet);
  EXPECT_EQ(x.findings[2].kind, CRATE_ENTRY_OK);
}

// One bit of the CRC-32 field of the sheet's local header, or of its descriptor.
void FlipHeaderCrc(BuiltPackage& p) { FlipBit(p, p.entries[1].headerOffset + 14, 3); }
void FlipDescriptorCrc(BuiltPackage& p) { FlipBit(p, p.entries[1].dataOffset + p.entries[1].dataSize + 4, 3); }
void ZeroDescriptor(BuiltPackage& p) {
  for (uint64_t i = p.entries[1].dataOffset + p.entries[1].dataSize; i < p.entries[1].endOffset; ++i) p.bytes[i] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Extract, CentralEvidence,
    testing::Values(CentralCase{"header_crc_deflated", 8, Descriptor::None, FlipHeaderCrc, true, CRATE_ENTRY_OK},
                    CentralCase{"header_crc_stored", 0, Descriptor::None, FlipHeaderCrc, true, CRATE_ENTRY_OK},
                    CentralCase{"header_crc_without_directory", 8, Descriptor::None, FlipHeaderCrc, false, CRATE_ENTRY_CRC_MISMATCH},
                    CentralCase{"descriptor_crc", 8, Descriptor::Signed16, FlipDescriptorCrc, true, CRATE_ENTRY_OK},
                    CentralCase{"descriptor_crc_without_directory", 8, Descriptor::Signed16, FlipDescriptorCrc, false, CRATE_ENTRY_CRC_MISMATCH},
                    CentralCase{"descriptor_wiped", 8, Descriptor::Plain12, ZeroDescriptor, true, CRATE_ENTRY_OK},
                    CentralCase{"header_sizes_wrong",
                                8, Descriptor::None, [](BuiltPackage& p) { SetLocalSizes(p, 1, 0x00FFFFFF, 0x00FFFFFF); }, true, CRATE_ENTRY_OK}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- an entry whose local header is gone, listed by a surviving central directory ----

struct HeaderGoneCase {
  const char* label;
  uint16_t method;
  Descriptor descriptor;
  std::string extra;                          // the local header's extra field
  std::function<void(BuiltPackage&)> damage;  // of entry 1, the sheet, besides its header
  bool withDirectory;
  bool taken;
};

void PrintTo(const HeaderGoneCase& c, std::ostream* os) { *os << c.label; }

class HeaderGone : public testing::TestWithParam<HeaderGoneCase> {};

// A sheet of real size, a few KB: what a LibreOffice workbook loses when its header is hit.
const std::string kSmallSheet = deflate_fixture::SheetXml(3000);

TEST_P(HeaderGone, TheListedEntryIsTakenWhenItsDataVerifies) {
  const HeaderGoneCase& c = GetParam();
  PackageWriter w;
  w.AddFile("[Content_Types].xml", "<Types/>");
  ZipEntry sheet;
  sheet.name = "xl/worksheets/sheet1.xml";
  sheet.data = kSmallSheet;
  sheet.method = c.method;
  sheet.descriptor = c.descriptor;
  sheet.extra = c.extra;
  w.Add(sheet).AddFile("xl/workbook.xml", "<workbook/>");
  BuiltPackage p = w.Build();
  // The whole fixed header and the name: nothing of it can be read as a header.
  for (uint64_t i = p.entries[1].headerOffset; i < p.entries[1].headerOffset + 30 + sheet.name.size(); ++i) p.bytes[i] = 0;
  if (c.damage) c.damage(p);
  if (!c.withDirectory) DropCentralDirectory(p);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  const auto found = std::find_if(x.findings.begin(), x.findings.end(), [](const auto& f) { return f.name == "xl/worksheets/sheet1.xml"; });
  if (!c.taken) {
    EXPECT_EQ(found, x.findings.end());
    EXPECT_FALSE(std::filesystem::exists(dir / "out/xl/worksheets/sheet1.xml"));
  } else {
    ASSERT_NE(found, x.findings.end());
    EXPECT_EQ(found->kind, CRATE_ENTRY_OK);
    EXPECT_EQ(ReadFile(dir / "out/xl/worksheets/sheet1.xml"), kSmallSheet);
  }
  // The entries around it are untouched, and none is found twice.
  for (const char* name : {"[Content_Types].xml", "xl/workbook.xml"})
    EXPECT_EQ(std::count_if(x.findings.begin(), x.findings.end(), [&](const auto& f) { return f.name == name && f.kind == CRATE_ENTRY_OK; }), 1) << name;
  EXPECT_EQ(std::count(x.names.begin(), x.names.end(), "xl/worksheets/sheet1.xml"), c.taken ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Extract, HeaderGone,
    testing::Values(HeaderGoneCase{"deflated", 8, Descriptor::None, "", nullptr, true, true},
                    HeaderGoneCase{"stored", 0, Descriptor::None, "", nullptr, true, true},
                    HeaderGoneCase{"with_descriptor", 8, Descriptor::Signed16, "", nullptr, true, true},
                    // An extra field the directory does not say the length of.
                    HeaderGoneCase{"with_extra_field", 8, Descriptor::None, std::string("\xfe\xca\x08\x00" "abcdefgh", 12), nullptr, true, true},
                    // Data damaged too: the directory's CRC-32 does not vouch for it, and it is not guessed at.
                    HeaderGoneCase{"data_damaged_too", 8, Descriptor::None, "",
                                   [](BuiltPackage& p) { FlipBytes(p, p.entries[1].dataOffset + p.entries[1].dataSize / 2, 4); }, true, false},
                    HeaderGoneCase{"without_directory", 8, Descriptor::None, "", nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- a stream that damage ended early ----

struct EarlyEndCase {
  const char* label;
  const char* name;
  bool withDirectory;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.label; }

class EarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

// One flipped bit makes a block in the middle look final: the stream ends at its boundary, where
// no descriptor follows. The entry is damaged, not intact, and what follows the boundary is
// decoded all the same (or the bit is found and turned back).
TEST_P(EarlyEnd, IsReportedAndTheRestRecovered) {
  const EarlyEndCase& c = GetParam();
  const std::string content = deflate_fixture::SheetXml(300000, 11);
  PackageWriter w;
  w.Add(ZipEntry{c.name, content, 8, Descriptor::Signed16}).AddFile("after.xml", "<after/>");
  BuiltPackage p = w.Build();
  const std::string stream = p.bytes.substr(p.entries[0].dataOffset, p.entries[0].dataSize);
  const std::vector<uint64_t> blocks = deflate_fixture::BlockStarts(stream);
  ASSERT_GE(blocks.size(), 3u);
  const uint64_t bfinal = blocks[blocks.size() / 2];
  FlipBit(p, p.entries[0].dataOffset + bfinal / 8, static_cast<int>(bfinal % 8));
  if (!c.withDirectory) DropCentralDirectory(p);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_EQ(x.findings.size(), 2u);
  EXPECT_NE(x.findings[0].kind, CRATE_ENTRY_OK);
  EXPECT_EQ(x.findings[0].declaredSize, content.size());
  const std::string got = ReadFile(dir / ("out/" + std::string(c.name)));
  ASSERT_EQ(got.size(), content.size());
  // What follows the early end came back in place: every byte known is right (copies of what
  // the gap lost are zero), and most are known.
  const size_t from = content.size() / 2 + 30000;
  size_t known = 0;
  for (size_t i = from; i < content.size(); ++i) {
    if (got[i] == 0) continue;
    ++known;
    ASSERT_EQ(got[i], content[i]) << "at " << i;
  }
  EXPECT_GT(known, (content.size() - from) / 2);
  EXPECT_EQ(x.findings[1].kind, CRATE_ENTRY_OK);
}

INSTANTIATE_TEST_SUITE_P(Extract, EarlyEnd,
                         testing::Values(EarlyEndCase{"sheet_with_directory", "xl/worksheets/sheet1.xml", true},
                                         EarlyEndCase{"sheet_without_directory", "xl/worksheets/sheet1.xml", false},
                                         EarlyEndCase{"image_without_directory", "xl/media/image1.bin", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a stored package inside this one, damaged ----

struct EmbeddedCase {
  const char* label;
  std::function<void(BuiltPackage&, const EntryLocation&)> damage;  // of the inner package, given where its entry lies
  bool outerDirectory;
};

void PrintTo(const EmbeddedCase& c, std::ostream* os) { *os << c.label; }

class DamagedEmbedded : public testing::TestWithParam<EmbeddedCase> {};

// A document with a stored workbook ahead of its body, the workbook damaged: its end record
// does not end the scan, and its own entries are not taken for the document's.
TEST_P(DamagedEmbedded, NeitherEndsTheScanNorLendsItsEntries) {
  const EmbeddedCase& c = GetParam();
  const std::string inner = BuildXlsx({}).bytes;
  PackageWriter w;
  w.AddFile("[Content_Types].xml", "<Types outer=\"1\"/>").AddFile("_rels/.rels", "<Relationships outer=\"1\"/>");
  w.AddFile("word/embeddings/Microsoft_Excel_Worksheet.xlsx", inner, 0).AddFile("word/document.xml", "<w:document/>");
  BuiltPackage p = w.Build();
  c.damage(p, p.entries[2]);
  if (!c.outerDirectory) DropCentralDirectory(p);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  EXPECT_EQ(x.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/embeddings/Microsoft_Excel_Worksheet.xlsx",
                                                "word/document.xml"}));
  EXPECT_EQ(ReadFile(dir / "out/word/document.xml"), "<w:document/>");
  EXPECT_EQ(ReadFile(dir / "out/[Content_Types].xml"), "<Types outer=\"1\"/>");
  EXPECT_EQ(ReadFile(dir / "out/_rels/.rels"), "<Relationships outer=\"1\"/>");
  ASSERT_EQ(x.findings.size(), 4u);
  EXPECT_EQ(x.findings[2].kind, CRATE_ENTRY_CRC_MISMATCH);
}

INSTANTIATE_TEST_SUITE_P(
    Extract, DamagedEmbedded,
    testing::Values(
        // Two bytes each time: more than one flipped bit explains.
        EmbeddedCase{"inner_entry_data", [](BuiltPackage& p, const EntryLocation& e) { FlipBytes(p, e.dataOffset + 200, 2); }, true},
        EmbeddedCase{"inner_entry_data_no_outer_directory", [](BuiltPackage& p, const EntryLocation& e) { FlipBytes(p, e.dataOffset + 200, 2); }, false},
        // The inner package's first header: its sheet and the rest stay inner entries all the same.
        EmbeddedCase{"inner_header", [](BuiltPackage& p, const EntryLocation& e) { FlipBytes(p, e.dataOffset + 2, 2); }, false},
        EmbeddedCase{"outer_header_sizes_wrong",
                     [](BuiltPackage& p, const EntryLocation& e) {
                       FlipBytes(p, e.dataOffset + 200, 2);
                       SetLocalSizes(p, 2, 0x00FFFFFF, 0x00FFFFFF);
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- a flipped bit that only the CRC-32 speaks for ----

// How flipping each bit of a `size`-byte message moves its CRC-32 (bit k of byte i at i*8+k):
// a change of the byte by e moves the register by the table's entry for e, and every byte after
// it moves that on as a zero byte would.
std::vector<uint32_t> CrcMoves(size_t size) {
  const z_crc_t* table = get_crc_table();
  std::vector<uint32_t> moves(size * 8);
  uint32_t move[8];
  for (int k = 0; k < 8; ++k) move[k] = static_cast<uint32_t>(table[1u << k]);
  for (size_t i = size; i-- > 0;) {
    for (int k = 0; k < 8; ++k) moves[i * 8 + k] = move[k];
    for (int k = 0; k < 8; ++k) move[k] = static_cast<uint32_t>(table[move[k] & 0xFF]) ^ (move[k] >> 8);
  }
  return moves;
}

struct FlipCase {
  const char* label;
  // The bits to flip in the stored sheet, chosen from its text and its CRC moves.
  std::function<std::vector<uint64_t>(const std::string&, const std::vector<uint32_t>&)> bits;
  int kind;
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.label; }

class FlipEvidence : public testing::TestWithParam<FlipCase> {};

TEST_P(FlipEvidence, CorrectedOnlyWhenTheContentAgrees) {
  std::string sheet = deflate_fixture::SheetXml(40000, 5);
  sheet.resize(sheet.rfind("</row>") + 6);
  sheet += "</sheetData></worksheet>";
  const std::vector<uint32_t> moves = CrcMoves(sheet.size());
  const std::vector<uint64_t> bits = GetParam().bits(sheet, moves);
  ASSERT_FALSE(bits.empty());
  PackageWriter w;
  w.AddFile("xl/worksheets/sheet1.xml", sheet, 0);
  BuiltPackage p = w.Build();
  for (uint64_t b : bits) FlipBit(p, p.entries[0].dataOffset + b / 8, static_cast<int>(b % 8));
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_EQ(x.findings.size(), 1u);
  EXPECT_EQ(x.findings[0].kind, GetParam().kind);
  if (GetParam().kind == CRATE_ENTRY_CORRECTED) EXPECT_EQ(ReadFile(dir / "out/xl/worksheets/sheet1.xml"), sheet);
}

// The lowest bit of a digit in a cell value: turning it changes the value, not the form.
std::vector<uint64_t> ValueDigitBits(const std::string& s) {
  std::vector<uint64_t> bits;
  for (size_t v = s.find("<v>"); v != std::string::npos; v = s.find("<v>", v + 1))
    for (size_t i = v + 3; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) bits.push_back(i * 8);
  return bits;
}

INSTANTIATE_TEST_SUITE_P(
    Extract, FlipEvidence,
    testing::Values(
        // The form breaks where the bit is, and is whole with it turned back.
        FlipCase{"markup_bit", [](const std::string& s, const auto&) { return std::vector<uint64_t>{(s.find("<row r=\"200\"") + 2) * 8 + 1}; },
                 CRATE_ENTRY_CORRECTED},
        // A value changed: nothing but the CRC-32 says which bit it was.
        FlipCase{"value_bit", [](const std::string& s, const auto&) { return std::vector<uint64_t>{ValueDigitBits(s)[300]}; },
                 CRATE_ENTRY_PROBABLY_CORRECTED},
        // Two changed values whose moves of the CRC-32 add up to that of one other bit: the search
        // turns that bit, and the CRC-32 matches, yet three places differ from what was saved.
        FlipCase{"two_flips_mimic_a_third",
                 [](const std::string& s, const std::vector<uint32_t>& moves) {
                   std::unordered_map<uint32_t, uint64_t> byMove;
                   for (uint64_t b = 0; b < moves.size(); ++b) byMove.emplace(moves[b], b);
                   const std::vector<uint64_t> digits = ValueDigitBits(s);
                   for (size_t i = 0; i < digits.size(); ++i)
                     for (size_t j = i + 1; j < digits.size(); ++j) {
                       auto third = byMove.find(moves[digits[i]] ^ moves[digits[j]]);
                       if (third != byMove.end()) return std::vector<uint64_t>{digits[i], digits[j]};
                     }
                   return std::vector<uint64_t>{};
                 },
                 CRATE_ENTRY_PROBABLY_CORRECTED}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
