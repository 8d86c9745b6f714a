// Packages whose largest part lost a stretch of its compressed data, through the whole repair:
// what decoding recovers after the damage comes back where it belongs, and every value a
// consumer then reads is the original's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/temp_path.h"
#include "port/text.h"
#include "repair/commands.h"
#include "repair/repair_outcome.h"
#include "repair/salvage/resumed_salvage.h"
#include "repair/salvage/salvage.h"
#include "repair/salvage/salvage_xml.h"
#include "tests/commands/zip_reader.h"
#include "tests/salvage/consumers.h"
#include "tests/salvage/repair_fixture.h"
#include "tests/support/package_writer.h"
#include "tests/support/schema_judge.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// A disk sector read back as noise: `length` bytes of the entry's data from `offset` on.
void Noise(BuiltPackage& pkg, size_t entry, uint64_t offset, size_t length) {
  uint32_t state = 2463534242u;
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    pkg.bytes[pkg.entries[entry].dataOffset + offset + i] = static_cast<char>(state);
  }
}

// The parts with `name` deflated as stored blocks: nothing after a damage copies from what the
// damage took, so every byte after the block it hit is known again and the placement of whole
// units is what the test sees. (With back-references into the lost stretch, which repetitive
// markup makes the rule, few units are wholly known; the bench measures that against the ceiling.)
std::vector<ZipEntry> StoredBlocks(std::vector<ZipEntry> parts, const std::string& name) {
  for (ZipEntry& e : parts)
    if (e.name == name) e.level = 0;
  return parts;
}

size_t IndexOf(const BuiltPackage& pkg, const std::string& name) {
  for (size_t i = 0; i < pkg.entries.size(); ++i)
    if (pkg.entries[i].name == name) return i;
  return pkg.entries.size();
}

class ResumedPackage : public testsupport::PackageRepairTest {};

// A string table damaged in its middle, put back as salvage does from the extraction's gap map:
// the items after the damage keep their true indexes, so every text cell openpyxl reads is the
// original's, and cells of lost items are empty. (Built here from the gap map: which stretch
// a decoder recovers is the extraction tests' and the bench's concern.)
TEST_F(ResumedPackage, SharedStringsDamagedInTheMiddleKeepTheirIndexes) {
  XlsxOptions o;
  o.rows = 3000;
  o.columns = 1;
  o.distinctStrings = 3000;
  std::vector<ZipEntry> parts = XlsxParts(o);
  auto part = [&](const std::string& name) -> ZipEntry& {
    return *std::find_if(parts.begin(), parts.end(), [&](const ZipEntry& e) { return e.name == name; });
  };
  const std::string original = part("xl/sharedStrings.xml").data;
  for (bool lengthKnown : {true, false}) {
    SCOPED_TRACE(lengthKnown ? "gap of known length" : "gap of unknown length");
    const size_t start = original.size() * 4 / 10, end = original.size() * 5 / 10;
    std::string data = original;
    std::vector<ByteGap> gaps{{start, end, true}};
    if (lengthKnown) std::fill(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(end), '\0');
    else data.erase(start, end - start), gaps = {{start, start, false}};
    salvage::ResumedPart table = salvage::ResumeAfterGaps(
        data, gaps, salvage::ResumeKind::SharedStrings, salvage::SalvageXml(std::string_view(data).substr(0, start), salvage::XmlPartKind::SharedStrings),
        [&](uint64_t n) { return n == static_cast<uint64_t>(o.distinctStrings); });  // the sheet uses every string
    ASSERT_TRUE(table.resumed && table.lostStrings) << table.detail;
    std::vector<ZipEntry> repairedParts = parts;
    for (ZipEntry& e : repairedParts) {
      if (e.name == "xl/sharedStrings.xml") e.data = table.xml;
      if (e.name == "xl/worksheets/sheet1.xml")
        if (auto fixed = salvage::DropValuesOfLostStrings(e.data, *table.lostStrings, nullptr)) e.data = *fixed;
    }
    std::string path = (m_dir / (lengthKnown ? "known.xlsx" : "unknown.xlsx")).string();
    ASSERT_TRUE(WriteFile(path, BuildPackage(repairedParts).bytes));

    json seen = Consumer({"openpyxl", path});
    ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
    const json& cells = seen["cells"]["Sheet1"];
    int texts = 0, afterLoss = 0;
    bool lostSeen = false;
    for (int r = 1; r <= o.rows; ++r) {
      std::string a = "A" + std::to_string(r), b = "B" + std::to_string(r);
      ASSERT_TRUE(cells.contains(a)) << a;
      EXPECT_EQ(cells[a].get<long>(), r * 1000 + 1 + 1000000);
      if (!cells.contains(b)) {
        lostSeen = true;
        continue;
      }
      ASSERT_EQ(cells[b].get<std::string>(), "text-" + std::to_string(r - 1)) << b;
      ++texts;
      if (lostSeen) ++afterLoss;
    }
    EXPECT_TRUE(lostSeen);
    EXPECT_EQ(static_cast<uint64_t>(afterLoss), table.unitsResumed);
    EXPECT_GT(afterLoss, 1000);
    EXPECT_EQ(static_cast<uint64_t>(texts), table.unitsBefore + table.unitsResumed);
  }
}

// A sheet whose compressed data lost its beginning: the rows decoding recovers after it open in a
// standard wrapper, each the original's.
TEST_F(ResumedPackage, SheetWithoutItsStartOpens) {
  XlsxOptions o;
  o.rows = 30000;
  o.columns = 2;
  o.sharedStrings = false;
  BuiltPackage book = BuildPackage(StoredBlocks(XlsxParts(o), "xl/worksheets/sheet1.xml"));
  size_t sheet = IndexOf(book, "xl/worksheets/sheet1.xml");
  Noise(book, sheet, 0, 4096);
  std::string repairedBook = Repair(book, "start.xlsx");
  const PartSalvage* sheetReport = Reported("xl/worksheets/sheet1.xml");
  ASSERT_NE(sheetReport, nullptr);
  EXPECT_NE(sheetReport->detail.find("standard wrapper"), std::string::npos) << sheetReport->detail;

  json seen = Consumer({"openpyxl", repairedBook});
  ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
  const json& cells = seen["cells"]["Sheet1"];
  int rows = 0;
  for (int r = 1; r <= o.rows; ++r) {
    std::string a = "A" + std::to_string(r), b = "B" + std::to_string(r);
    if (!cells.contains(a)) continue;
    ++rows;
    EXPECT_EQ(cells[a].get<long>(), r * 1000 + 1 + 1000000) << a;
    ASSERT_TRUE(cells.contains(b)) << b;
    EXPECT_EQ(cells[b].get<long>(), r * 1000 + 2 + 1000000) << b;
  }
  EXPECT_GT(rows, o.rows / 2);
  EXPECT_EQ(static_cast<uint64_t>(rows), sheetReport->unitsResumed);
}

// One flipped bit in a sheet's compressed data that still decodes to the end, only to other
// bytes (the CRC-32 differs): the place its rows stop making sense names the damage, decoding
// goes on past it, and every cell a consumer reads is the original's, in its place; rows from
// after the damage come back. The values vary as real ones do (in a sheet of evenly spaced
// numbers nearly every later byte copies from the lost stretch, and no row is wholly known).
TEST_F(ResumedPackage, FlippedBitThatStillDecodesKeepsLaterRows) {
  XlsxOptions o;
  o.rows = 3000;
  o.columns = 3;
  o.sharedStrings = false;
  std::vector<ZipEntry> parts = XlsxParts(o);
  std::vector<std::vector<long>> values(static_cast<size_t>(o.rows) + 1, std::vector<long>(static_cast<size_t>(o.columns) + 1));
  uint32_t state = 12345u;
  std::string sheetXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= o.rows; ++r) {
    sheetXml += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= o.columns; ++c) {
      state = state * 1103515245u + 12345u;
      values[static_cast<size_t>(r)][static_cast<size_t>(c)] = static_cast<long>((state >> 8) % 1000000);
      const std::string name = std::string{static_cast<char>('A' + c - 1)} + std::to_string(r);
      sheetXml += "<c r=\"" + name + "\"><v>" + std::to_string(values[static_cast<size_t>(r)][static_cast<size_t>(c)]) + "</v></c>";
    }
    sheetXml += "</row>";
  }
  sheetXml += "</sheetData></worksheet>";
  for (ZipEntry& e : parts)
    if (e.name == "xl/worksheets/sheet1.xml") e.data = sheetXml;
  const BuiltPackage intact = BuildPackage(parts);
  const size_t sheet = IndexOf(intact, "xl/worksheets/sheet1.xml");
  const uint64_t start = intact.entries[sheet].dataOffset, size = intact.entries[sheet].dataSize;
  int tried = 0;
  for (uint64_t at = start + size / 3; at < start + size * 2 / 3 && tried < 2; at += 1013) {
    BuiltPackage book = intact;
    // Two bits: one alone would be found from the CRC-32 and turned back.
    book.bytes[at] = static_cast<char>(book.bytes[at] ^ 0x14);
    // Only changes that zlib decodes to the end without an error.
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    std::string out(sheetXml.size() * 2, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(book.bytes.data() + start);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) continue;
    std::string repaired = Repair(book, "flip" + std::to_string(at) + ".xlsx");
    const PartSalvage* report = Reported("xl/worksheets/sheet1.xml");
    if (report == nullptr || report->unitsResumed == 0) continue;
    ++tried;
    SCOPED_TRACE("flip at " + std::to_string(at) + ": " + report->detail);
    json seen = Consumer({"openpyxl", repaired});
    ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
    const json& cells = seen["cells"]["Sheet1"];
    // Rows after the damage may come back in part (the cells whose bytes are all known), but
    // every cell that is there holds its own value.
    int rows = 0, lastMissing = 0, after = 0;
    for (int r = 1; r <= o.rows; ++r) {
      bool any = false;
      for (int c = 1; c <= o.columns; ++c) {
        const std::string name = std::string{static_cast<char>('A' + c - 1)} + std::to_string(r);
        if (!cells.contains(name)) continue;
        any = true;
        EXPECT_EQ(cells[name].get<long>(), values[static_cast<size_t>(r)][static_cast<size_t>(c)]) << name;
      }
      if (!any) {
        lastMissing = r;
        continue;
      }
      ++rows;
      if (lastMissing) ++after;
    }
    // No cell outside the sheet's rows and columns either.
    for (const auto& [name, value] : cells.items()) {
      const int r = std::atoi(name.c_str() + 1);
      EXPECT_TRUE(name[0] >= 'A' && name[0] < 'A' + o.columns && r >= 1 && r <= o.rows) << name;
    }
    EXPECT_GT(after, 0);
    EXPECT_EQ(static_cast<uint64_t>(rows), report->unitsKept);
  }
  EXPECT_GT(tried, 0);
}

// A document whose data is damaged inside a paragraph keeps only whole paragraphs before the
// damage: the text just before the place the damage shows may be garbage that still parsed.
// The damage decodes without error, so only the XML's form places it: the paragraphs within the
// decoder's withdrawal before that place (1 KiB here) go too.
// (Stored blocks, so that what precedes the damage is exact and what follows comes back.)
TEST_F(ResumedPackage, DamagedDocumentKeepsOnlyWholeParagraphs) {
  std::vector<std::string> paragraphs;
  for (int i = 1; i <= 400; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + ": alpha beta gamma delta " + std::to_string(i * 7919 % 1000));
  BuiltPackage book = BuildPackage(StoredBlocks(DocxParts(paragraphs), "word/document.xml"));
  const size_t doc = IndexOf(book, "word/document.xml");
  const size_t at = book.bytes.find("Paragraph 200: alpha", book.entries[doc].dataOffset);
  ASSERT_LT(at, book.entries[doc].dataOffset + book.entries[doc].dataSize);
  for (size_t i = 0; i < 12; ++i) book.bytes[at + 16 + i] = '\xff';  // bytes that are no UTF-8
  const std::string repaired = Repair(book, "doc.docx");
  const PartSalvage* report = Reported("word/document.xml");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->gapsResumed, 1u) << report->detail;
  const auto entries = ReadZipStrict(repaired);
  ASSERT_TRUE(entries.has_value());
  const std::string& xml = entries->at("word/document.xml");
  std::vector<std::string> kept;
  for (size_t t = xml.find("<w:t"); t != std::string::npos; t = xml.find("<w:t", t + 1)) {
    const size_t open = xml.find('>', t) + 1, close = xml.find("</w:t>", open);
    ASSERT_NE(close, std::string::npos);
    kept.push_back(xml.substr(open, close - open));
    EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), kept.back()), paragraphs.end()) << kept.back();
  }
  auto keeps = [&](int i) { return std::find(kept.begin(), kept.end(), paragraphs[static_cast<size_t>(i - 1)]) != kept.end(); };
  EXPECT_TRUE(keeps(180));
  EXPECT_FALSE(keeps(198));  // within the decoder's withdrawal
  EXPECT_FALSE(keeps(199));  // the last whole paragraph before the damage may hold its start
  EXPECT_FALSE(keeps(200));
  EXPECT_TRUE(keeps(300));
}

// The searches of one package share a budget: parts whose flipped-bit search spends all of it
// (empty stored blocks before a block of the reserved type) leave nothing for mending a
// producer's mistake. The mend is reported cut short, and the table is salvaged as it would be
// without it; the repair goes on.
TEST_F(ResumedPackage, AMendTheSpentBudgetLeavesNothingForIsReportedCutShort) {
  XlsxOptions o;
  o.rows = 200;
  o.distinctStrings = 200;
  std::vector<ZipEntry> parts = XlsxParts(o);
  for (ZipEntry& e : parts)
    if (e.name == "xl/sharedStrings.xml") e.data.replace(e.data.find(">text-150<"), 10, ">te& xt-150<");
  std::string blocks;
  while (blocks.size() < (16u << 10)) blocks += std::string("\0\0\0\xff\xff", 5);
  const std::string content(100, 'x');
  const size_t first = parts.size();
  for (int i = 1; i <= 4; ++i) parts.push_back({"xl/media/blob" + std::to_string(i) + ".bin", blocks + "\x07", 0});
  BuiltPackage pkg = BuildPackage(parts);
  for (size_t i = first; i < parts.size(); ++i) {
    SetLocalMethod(pkg, i, 8);
    PatchU32(pkg.bytes, pkg.entries[i].headerOffset + 14, Crc32(content));
    PatchU32(pkg.bytes, pkg.entries[i].headerOffset + 22, static_cast<uint32_t>(content.size()));
  }
  DropCentralDirectory(pkg);
  Repair(pkg, "spent.xlsx");
  const PartSalvage* strings = Reported("xl/sharedStrings.xml");
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->searchesCut, std::vector<std::string>{kMendSearch}) << strings->detail;
  EXPECT_EQ(strings->mends, 0u);
  EXPECT_NE(strings->detail.find("cut short"), std::string::npos) << strings->detail;
  const PartSalvage* blob = Reported("xl/media/blob4.bin");
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->searchesCut.front(), kFlippedBitSearch);
  const bool told = std::any_of(m_outcome.summary.begin(), m_outcome.summary.end(),
                                [](const std::string& line) { return line.find("mending") != std::string::npos && line.find("cut short") != std::string::npos; });
  EXPECT_TRUE(told);
}

// A producer's mistakes in an intact package (written with their CRC-32): a vertical tab and a
// bare ampersand in two strings of the middle of the table. Every cell comes back; the tab is
// dropped, the ampersand kept as text.
TEST_F(ResumedPackage, ProducerMistakesAreMendedAndEveryCellComesBack) {
  XlsxOptions o;
  o.rows = 400;
  o.columns = 2;
  o.distinctStrings = 400;
  std::vector<ZipEntry> parts = XlsxParts(o);
  for (ZipEntry& e : parts)
    if (e.name == "xl/sharedStrings.xml") {
      e.data.replace(e.data.find(">text-150<"), 10, ">te\vxt-150<");
      e.data.replace(e.data.find(">text-250<"), 10, ">te& xt-250<");
    }
  std::string repaired = Repair(BuildPackage(parts), "mistakes.xlsx");
  const PartSalvage* strings = Reported("xl/sharedStrings.xml");
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->mends, 2u) << strings->detail;
  EXPECT_EQ(strings->action, "kept");

  json seen = Consumer({"openpyxl", repaired});
  ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
  const json& cells = seen["cells"]["Sheet1"];
  for (int r = 1; r <= o.rows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(cells.value("A" + std::to_string(r), json()).dump(), json(r * 1000 + 1 + 1000000).dump());
    EXPECT_EQ(cells.value("B" + std::to_string(r), json()).dump(), json(r * 1000 + 2 + 1000000).dump());
    std::string text = r == 251 ? "te& xt-250" : "text-" + std::to_string(r - 1);
    EXPECT_EQ(cells.value("C" + std::to_string(r), json()).dump(), json(text).dump());
  }
}

// The elements named `qname` of a part, as written (none of them holds another).
std::vector<std::string> UnitsOf(const std::string& xml, const std::string& qname) {
  std::vector<std::string> units;
  const std::string open = "<" + qname, close = "</" + qname + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const char after = xml[at + open.size()];
    if (after != ' ' && after != '>' && after != '/') continue;
    const size_t tagEnd = xml.find('>', at);
    const size_t end = xml[tagEnd - 1] == '/' ? tagEnd + 1 : xml.find(close, at) + close.size();
    units.push_back(xml.substr(at, end - at));
    at = end - 1;
  }
  return units;
}

// Stored parts (no compression: the bytes after a corrupt stretch are the part's own, at their
// own offsets) of the sizes real ones have, with 16 inverted bytes or a zeroed stretch in their
// middle: every unit after the stretch comes back in its place, and nothing the original does
// not hold there. Rows are checked by their whole text, shared strings by their index.
TEST_F(ResumedPackage, StoredPartsResumeAfterACorruptStretch) {
  struct Case {
    const char* what;
    std::string part;
    std::string unit;  // the element put back one by one
    int units;
  };
  const Case cases[] = {
      {"sheet of 8 rows", "xl/worksheets/sheet1.xml", "row", 8},       {"sheet of 80 rows", "xl/worksheets/sheet1.xml", "row", 80},
      {"table of 10 strings", "xl/sharedStrings.xml", "si", 10},      {"table of 150 strings", "xl/sharedStrings.xml", "si", 150},
      {"letter of 6 paragraphs", "word/document.xml", "w:p", 6},      {"letter of 40 paragraphs", "word/document.xml", "w:p", 40},
      {"slide of 3 shapes", "ppt/slides/slide1.xml", "p:sp", 3},      {"slide of 12 shapes", "ppt/slides/slide1.xml", "p:sp", 12},
  };
  const bool judged = !SchemaFolder().empty();
  std::string sheetRepaired;  // opened by a consumer too
  int n = 0;
  for (const Case& c : cases) {
    std::vector<ZipEntry> parts;
    std::string name = "case" + std::to_string(++n);
    if (c.part.starts_with("xl/")) {
      XlsxOptions o;
      o.rows = c.units;
      o.columns = 2;
      o.sharedStrings = c.part == "xl/sharedStrings.xml";
      o.distinctStrings = c.units;  // the sheet uses every string: the table's length is certain
      parts = XlsxParts(o);
      name += ".xlsx";
    } else if (c.part.starts_with("word/")) {
      std::vector<std::string> paragraphs;
      for (int i = 1; i <= c.units; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + " of the letter, " + std::to_string(i * 7919 % 1000));
      parts = DocxParts(paragraphs);
      name += ".docx";
    } else {
      parts = PptxParts(1);
      std::string tree;
      for (int i = 1; i <= c.units; ++i) {
        const std::string id = std::to_string(i + 1);
        tree += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"Text " + id + "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>"
                "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-GB\"/><a:t>Shape " + id + " says " + std::to_string(i * 31) +
                "</a:t></a:r></a:p></p:txBody></p:sp>";
      }
      for (ZipEntry& e : parts)
        if (e.name == c.part) e.data.replace(e.data.find("</p:spTree>"), 0, tree);
      name += ".pptx";
    }
    std::string original;
    for (ZipEntry& e : parts)
      if (e.name == c.part) {
        e.method = 0;
        original = e.data;
      }
    const std::vector<std::string> originalUnits = UnitsOf(original, c.unit);
    ASSERT_EQ(originalUnits.size(), static_cast<size_t>(c.units)) << c.what;
    for (bool zeroed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (zeroed ? ", 24 zero bytes" : ", 16 inverted bytes"));
      BuiltPackage pkg = BuildPackage(parts);
      const size_t index = IndexOf(pkg, c.part);
      const EntryLocation& at = pkg.entries[index];
      // In the middle of a unit of the middle.
      const size_t middle = original.find(originalUnits[originalUnits.size() / 2]) + 10, damageEnd = middle + (zeroed ? 24 : 16);
      std::vector<bool> later;  // the units that start after the stretch
      for (size_t i = 0, from = 0; i < originalUnits.size(); ++i) {
        from = original.find(originalUnits[i], from);
        later.push_back(from >= damageEnd);
      }
      const size_t expectedAfter = static_cast<size_t>(std::count(later.begin(), later.end(), true));
      if (zeroed) std::fill_n(pkg.bytes.begin() + static_cast<long>(at.dataOffset + middle), 24, '\0');
      else FlipEntryData(pkg, index, middle, 16);
      const std::string repaired = Repair(pkg, (zeroed ? "zeroed-" : "inverted-") + name);
      if (n == 2 && !zeroed) sheetRepaired = repaired;
      const PartSalvage* report = Reported(c.part);
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->gapsResumed, 1u) << report->detail;
      EXPECT_TRUE(report->mayDiffer);
      const auto entries = ReadZipStrict(repaired);
      ASSERT_TRUE(entries.has_value() && entries->count(c.part));
      const std::string& xml = entries->at(c.part);
      const std::vector<std::string> back = UnitsOf(xml, c.unit);
      size_t kept = 0, after = 0;
      if (c.unit == "si") {
        // Each item at its own index, or an empty one standing for a lost item.
        ASSERT_EQ(back.size(), originalUnits.size());
        for (size_t i = 0; i < back.size(); ++i) {
          if (back[i] == "<si><t/></si>") continue;
          EXPECT_EQ(back[i], originalUnits[i]) << i;
          ++kept;
          if (later[i]) ++after;
        }
      } else {
        // In the original's order, each as it was written.
        size_t next = 0;
        for (const std::string& unit : back) {
          const auto found = std::find(originalUnits.begin() + static_cast<long>(next), originalUnits.end(), unit);
          ASSERT_NE(found, originalUnits.end()) << unit;
          next = static_cast<size_t>(found - originalUnits.begin()) + 1;
          ++kept;
          if (later[next - 1]) ++after;
        }
      }
      // The units the stretch hit and the one before them may go; every later one comes back.
      EXPECT_EQ(after, expectedAfter) << xml;
      EXPECT_GE(expectedAfter + 2, originalUnits.size() / 2);
      EXPECT_GE(kept + 4, originalUnits.size()) << xml;
      if (judged) {
        const SchemaJudgement judgement = JudgePart(xml);
        EXPECT_EQ(judgement.verdict, SchemaVerdict::Valid) << judgement.errors;
      }
    }
  }
  json seen = Consumer({"openpyxl", sheetRepaired});
  ASSERT_TRUE(seen.is_object() && seen.contains("cells")) << seen.dump().substr(0, 400);
}

// A presentation whose list of slides was lost, with or without its relationships: the list is
// written anew from the masters and slides present and every slide shows.
TEST_F(ResumedPackage, PresentationWithoutItsMainPartOpens) {
  std::vector<std::string> repaired;
  for (bool relsToo : {false, true}) {
    BuiltPackage pkg = BuildPackage(PptxParts(4));
    pkg = [&] {
      std::vector<ZipEntry> parts;
      for (ZipEntry& e : PptxParts(4))
        if (e.name != "ppt/presentation.xml" && !(relsToo && e.name == "ppt/_rels/presentation.xml.rels")) parts.push_back(e);
      return BuildPackage(parts);
    }();
    repaired.push_back(Repair(pkg, relsToo ? "no-main-no-rels.pptx" : "no-main.pptx"));
    const PartSalvage* main = Reported("ppt/presentation.xml");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->action, "rebuilt") << main->detail;
    EXPECT_NE(main->detail.find("4 slides"), std::string::npos) << main->detail;
  }
  json seen = Consumer({"soffice", (m_dir / "out").string(), repaired[0], repaired[1]});
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  for (const std::string& file : repaired) EXPECT_EQ(seen[file].value("pages", 0), 4) << file << " " << seen[file].dump();
}

}  // namespace

// A theme damaged in its middle goes the way of a part that does not resume: its start is judged
// for whole theme elements. That judgement reads the part while it is still mapped (it once read
// it after the mapping was gone, and the repair crashed).
TEST_F(ResumedPackage, ADamagedThemeIsJudgedBeforeItsPartIsLetGo) {
  std::string theme =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\"><a:themeElements>"
      "<a:clrScheme name=\"Office\">";
  for (int i = 0; i < 60; ++i) theme += "<a:extLst><a:ext uri=\"{" + std::to_string(100000 + i) + "}\"/></a:extLst>";
  theme += "</a:clrScheme></a:themeElements></a:theme>";
  std::vector<ZipEntry> parts = XlsxParts();
  parts.push_back({"xl/theme/theme1.xml", theme});
  BuiltPackage book = BuildPackage(StoredBlocks(parts, "xl/theme/theme1.xml"));
  const size_t at = book.bytes.find("{100030}", book.entries[IndexOf(book, "xl/theme/theme1.xml")].dataOffset);
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < 12; ++i) book.bytes[at + i] = '\xff';
  const std::string repaired = Repair(book, "theme.xlsx");
  const PartSalvage* report = Reported("xl/theme/theme1.xml");
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->mayDiffer) << report->action << ": " << report->detail;
  const auto entries = ReadZipStrict(repaired);
  ASSERT_TRUE(entries.has_value());
  ASSERT_TRUE(entries->count("xl/theme/theme1.xml"));
  EXPECT_TRUE(salvage::IsWellFormedXml(entries->at("xl/theme/theme1.xml")));
}
