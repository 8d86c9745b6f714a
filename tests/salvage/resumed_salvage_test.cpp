// What comes back after a part's gaps: whole units with a certain place, each exactly as the
// original wrote it, in a part that parses; nothing from a unit the damage touched.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "repair/salvage/resumed_salvage.h"
#include "repair/salvage/salvage_xml.h"

using namespace salvage;

namespace {

constexpr const char* kSheetStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" mc:Ignorable=\"x14ac\">"
    "<dimension ref=\"A1:B200\"/><sheetData>";

std::string Row(int r) {
  return "<row r=\"" + std::to_string(r) + "\" x14ac:dyDescent=\"0.25\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) +
         "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 40) + "</v></c></row>";
}

std::string Sheet(int rows) {
  std::string xml = kSheetStart;
  for (int r = 1; r <= rows; ++r) xml += Row(r);
  return xml + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

std::string Document(int paragraphs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14\"><w:body>";
  for (int i = 1; i <= paragraphs; ++i) {
    xml += "<w:p w14:paraId=\"" + std::to_string(1000 + i) + "\"><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
    if (i % 10 == 0) xml += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell " + std::to_string(i) + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  }
  return xml + "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>";
}

std::string Strings(int items, bool declareUnique = true) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                    std::to_string(items * 2) + "\"" + (declareUnique ? " uniqueCount=\"" + std::to_string(items) + "\"" : "") + ">";
  for (int i = 0; i < items; ++i) xml += "<si><t>string number " + std::to_string(i) + "</t></si>";
  return xml + "</sst>";
}

// The part as extraction leaves it: bytes [start, end) lost, as zero bytes when the gap's length
// is known, else cut out (the data after it follows at once).
struct Damaged {
  std::string data;
  std::vector<ByteGap> gaps;
};

Damaged Lose(const std::string& original, size_t start, size_t end, bool lengthKnown) {
  Damaged d;
  if (lengthKnown) {
    d.data = original;
    std::fill(d.data.begin() + static_cast<long>(start), d.data.begin() + static_cast<long>(end), '\0');
    d.gaps.push_back({start, end, true});
  } else {
    d.data = original.substr(0, start) + original.substr(end);
    d.gaps.push_back({start, start, false});
  }
  return d;
}

// `stringsUsed`: what the workbook's sheets bear out of a string table's item count (0: nothing).
ResumedPart Resume(const Damaged& d, ResumeKind kind, XmlPartKind xmlKind, uint64_t stringsUsed = 0) {
  std::string_view start = std::string_view(d.data).substr(0, d.gaps.front().start);
  return ResumeAfterGaps(d.data, d.gaps, kind, SalvageXml(start, xmlKind), [=](uint64_t n) { return n == stringsUsed; });
}

// Every unit of `original` (found by its opening text) that lies wholly outside [lostStart,
// lostEnd) is in `xml` once, in order; none that the loss touched is.
void ExpectUnitsOutside(const std::string& original, const std::string& xml, const std::string& opener, const std::string& closer,
                        size_t lostStart, size_t lostEnd) {
  size_t searchFrom = 0;
  for (size_t at = original.find(opener); at != std::string::npos; at = original.find(opener, at + 1)) {
    size_t end = original.find(closer, at) + closer.size();
    std::string unit = original.substr(at, end - at);
    bool touched = end > lostStart && at < lostEnd;
    size_t found = xml.find(unit, searchFrom);
    if (touched) {
      EXPECT_EQ(xml.find(unit), std::string::npos) << unit;
    } else {
      ASSERT_NE(found, std::string::npos) << unit;
      searchFrom = found + unit.size();
    }
  }
}

struct GapCase {
  const char* name;
  double start, end;  // of the lost stretch, as shares of the part
  bool lengthKnown;
};

const GapCase kGaps[] = {
    {"middle, length known", 0.40, 0.45, true},
    {"middle, length unknown", 0.40, 0.45, false},
    {"start lost", 0.0, 0.30, true},
    {"start lost, length unknown", 0.0, 0.30, false},
    {"short gap near the end", 0.90, 0.9005, true},
};

TEST(ResumeAfterGaps, SheetRowsComeBackInPlace) {
  const std::string original = Sheet(200);
  for (const GapCase& c : kGaps) {
    SCOPED_TRACE(c.name);
    size_t start = static_cast<size_t>(original.size() * c.start), end = static_cast<size_t>(original.size() * c.end);
    ResumedPart part = Resume(Lose(original, start, end, c.lengthKnown), ResumeKind::Worksheet, XmlPartKind::Worksheet);
    ASSERT_TRUE(part.resumed) << part.detail;
    ASSERT_TRUE(IsWellFormedXml(part.xml));
    ExpectUnitsOutside(original, part.xml, "<row ", "</row>", start, end);
    EXPECT_GT(part.unitsResumed, 0u);
    EXPECT_NE(part.detail.find("resumed after 1 gap"), std::string::npos) << part.detail;
    if (c.start == 0) {
      // A standard wrapper declaring the prefix the rows use.
      EXPECT_NE(part.xml.find("xmlns:x14ac="), std::string::npos);
      EXPECT_NE(part.xml.find("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""), std::string::npos);
    }
  }
}

// A stretch of megabytes after a gap is walked and parsed in pieces on several cores, cut where
// a row's start tag seems to begin. Rows come back as in one line whatever the cuts meet: a row
// tag inside a comment (where a cut may fall), and a row that does not parse, which alone is
// left out. Handed to a writer with the part's pages let go behind each pass, the text is the same.
TEST(ResumeAfterGaps, ALongStretchComesBackWholeWhateverItsPiecesMeet) {
  struct Case {
    const char* name;
    const char* decoy;  // written in every row, after its cells
  };
  for (const Case& c : {Case{"plain rows", ""}, Case{"row tags in comments", "<!-- <row r=\"1\"/> <row r=\"2\"> -->"}}) {
    SCOPED_TRACE(c.name);
    const int rows = 24000, bad = 17000;
    std::vector<std::string> texts;
    std::string original = kSheetStart;
    std::vector<size_t> starts;
    for (int r = 1; r <= rows; ++r) {
      std::string row = Row(r);
      row.insert(row.size() - 6, r == bad ? std::string("<q:undeclared/>") : std::string(c.decoy));
      starts.push_back(original.size());
      original += row;
      texts.push_back(row);
    }
    original += "</sheetData></worksheet>";
    // Lost: from inside row 1000 up to the start of row 2001.
    const size_t lostStart = starts[999] + 10, lostEnd = starts[2000];
    ASSERT_GT(original.size() - lostEnd, 2u << 20);
    Damaged d = Lose(original, lostStart, lostEnd, true);
    std::string streamed;
    const std::function<void(std::string_view)> write = [&](std::string_view piece) { streamed.append(piece); };
    std::vector<size_t> released;
    const std::function<void(size_t)> release = [&](size_t offset) { released.push_back(offset); };
    const std::string_view kept = std::string_view(d.data).substr(0, lostStart);
    const ResumedPart part = ResumeAfterGaps(d.data, d.gaps, ResumeKind::Worksheet, SalvageXml(kept, XmlPartKind::Worksheet), nullptr, &write, release);
    ASSERT_TRUE(part.resumed) << part.detail;
    ASSERT_TRUE(IsWellFormedXml(streamed));
    EXPECT_EQ(part.unitsResumed, static_cast<uint64_t>(rows - 2000 - 1));
    EXPECT_EQ(part.unitsLeftOut, 1u);
    size_t from = 0;
    for (int r = 2001; r <= rows; ++r) {
      const size_t at = streamed.find(texts[r - 1], from);
      if (r == bad) {
        EXPECT_EQ(at, std::string::npos);
        continue;
      }
      ASSERT_NE(at, std::string::npos) << "row " << r;
      from = at + texts[r - 1].size();
    }
    // The same text as in one piece, and the pages went behind each pass.
    EXPECT_EQ(streamed, Resume(d, ResumeKind::Worksheet, XmlPartKind::Worksheet).xml);
    ASSERT_FALSE(released.empty());
    EXPECT_LE(released.back(), d.data.size());
  }
}

// Two gaps lost to damage, with bytes of known count copied from the first between them (not
// a gap of their own): each damaged gap reports its length and the rows that came back after it.
TEST(ResumeAfterGaps, EachGapReportsWhatCameBackAfterIt) {
  const std::string original = Sheet(200);
  const size_t a = original.size() * 3 / 10, b = a + 500, c = original.size() * 6 / 10, d = c + 800;
  const size_t copied = original.size() * 4 / 10;
  std::string data = original;
  for (auto [from, to] : {std::pair{a, b}, std::pair{copied, copied + 20}, std::pair{c, d}})
    std::fill(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to), '\0');
  const std::vector<ByteGap> gaps{{a, b, true, true}, {copied, copied + 20, true, false}, {c, d, true, true}};
  const ResumedPart part = ResumeAfterGaps(data, gaps, ResumeKind::Worksheet, SalvageXml(std::string_view(data).substr(0, a), XmlPartKind::Worksheet));
  ASSERT_TRUE(part.resumed) << part.detail;
  EXPECT_EQ(part.gaps, 2u);
  ASSERT_EQ(part.perGap.size(), 2u);
  EXPECT_EQ(part.perGap[0].at, a);
  EXPECT_EQ(part.perGap[0].lostBytes, b - a);
  EXPECT_EQ(part.perGap[1].at, c);
  EXPECT_EQ(part.perGap[1].lostBytes, d - c);
  EXPECT_GT(part.perGap[0].units, 0u);
  EXPECT_GT(part.perGap[1].units, 0u);
  // The row the copied bytes cut counts once, its cells on both sides of them.
  EXPECT_EQ(part.perGap[0].units + part.perGap[1].units, part.unitsResumed);
  EXPECT_NE(part.detail.find("resumed after 2 gaps"), std::string::npos) << part.detail;
  EXPECT_NE(part.detail.find("after each gap: " + std::to_string(part.perGap[0].units) + " and " + std::to_string(part.perGap[1].units) + " rows"),
            std::string::npos)
      << part.detail;
}

// The start kept before a gap in a document ends after its last whole paragraph or table: the
// text just before damage showed may be garbage that still parses.
TEST(ResumeAfterGaps, KeptStartOfADocumentEndsWithAWholeParagraph) {
  const std::string doc = Document(20);
  auto after = [&](const std::string& text) { return doc.find("</w:p>", doc.find(text)) + 6; };
  // In paragraph 5: paragraph 4 may hold the garbage's start and goes too.
  EXPECT_EQ(KeptStartEnd(doc, doc.find("Paragraph 5<") + 4, ResumeKind::WordDocument), after("Paragraph 3<"));
  // In a table: never a table cut in its middle (a paragraph closed inside a cell does not count).
  EXPECT_EQ(KeptStartEnd(doc, doc.find("Cell 10<") + 2, ResumeKind::WordDocument), after("Paragraph 9<"));
  EXPECT_EQ(KeptStartEnd(doc, doc.find("Cell 20<") + 2, ResumeKind::WordDocument), after("Paragraph 19<"));
  // In the first or second paragraph: an empty body, not a paragraph the damage may have written.
  EXPECT_EQ(KeptStartEnd(doc, doc.find("Paragraph 1<") + 3, ResumeKind::WordDocument), doc.find("<w:body>") + 8);
  EXPECT_EQ(KeptStartEnd(doc, doc.find("Paragraph 2<") + 3, ResumeKind::WordDocument), doc.find("<w:body>") + 8);
  EXPECT_EQ(KeptStartEnd(doc, 40, ResumeKind::WordDocument), 40u);  // the root's start tag not even whole
}

// A sheet or a string table damaged in its data loses its last whole row or item before the
// damage: garbage can copy a value's end from elsewhere and close it ("<v>4</v></c></row>" for
// "<v>49.25</v>..."). A string table also loses everything from an item that a later one
// repeats, which is what a zeroed stretch decodes to (copies of what stands just before it).
TEST(ResumeAfterGaps, KeptStartOfASheetOrTableEndsBeforeItsLastWholeUnit) {
  std::string sheet = Sheet(20);
  const size_t row9 = sheet.find("<row r=\"9\""), row10 = sheet.find("<row r=\"10\"");
  EXPECT_EQ(KeptStartEnd(sheet, row10 + 12, ResumeKind::Worksheet), row9);  // in row 10: rows 9 and 10 go
  EXPECT_EQ(KeptStartEnd(sheet, row10, ResumeKind::Worksheet), row9);       // the garbage closed row 9
  EXPECT_EQ(KeptStartEnd(sheet, 40, ResumeKind::Worksheet), 40u);           // no whole row: nothing to take back
  const std::string table = Strings(30);
  const size_t item7 = table.find("<si><t>string number 7<"), item8 = table.find("<si><t>string number 8<");
  EXPECT_EQ(KeptStartEnd(table, item8 + 9, ResumeKind::SharedStrings), item7);
  // Items 10 to 12 written again after item 14, as copies do: the start ends before item 10.
  std::string copied = table.substr(0, table.find("<si><t>string number 15<"));
  copied += copied.substr(table.find("<si><t>string number 10<"), table.find("<si><t>string number 13<") - table.find("<si><t>string number 10<"));
  EXPECT_EQ(KeptStartEnd(copied, copied.size(), ResumeKind::SharedStrings), table.find("<si><t>string number 10<"));
  // A slide's start ends after its last whole shape of the tree's own, whatever a group nests;
  // with none whole, the tree's start stays for the pass over incomplete elements.
  const std::string slide = "<p:sld><p:cSld><p:spTree><p:sp></p:sp><p:grpSp><p:sp></p:sp></p:grpSp><p:sp><p:txBody>";
  EXPECT_EQ(KeptStartEnd(slide, slide.size(), ResumeKind::Slide), slide.find("<p:sp><p:txBody>"));
  EXPECT_EQ(KeptStartEnd(slide, slide.find("</p:grpSp>"), ResumeKind::Slide, true), slide.find("<p:grpSp>"));
  // Of the shape the cut or damage went through, its whole paragraphs stay, of a table its
  // whole cells.
  const std::string text = slide + "<a:p><a:r><a:t>one</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p><a:p><a:r><a:t>th";
  EXPECT_EQ(KeptStartEnd(text, text.size(), ResumeKind::Slide, true), text.find("<a:p><a:r><a:t>th"));
  const std::string slideTable = slide.substr(0, slide.find("<p:sp><p:txBody>")) +
                                 "<p:graphicFrame><a:tbl><a:tr><a:tc><a:txBody><a:p></a:p></a:txBody></a:tc></a:tr><a:tr><a:tc><a:txBody><a:p></a:p><a:p>";
  EXPECT_EQ(KeptStartEnd(slideTable, slideTable.size(), ResumeKind::Slide), slideTable.find("</a:tc></a:tr>") + 7);
  const std::string firstCell = slideTable.substr(0, slideTable.find("</a:tc>"));
  EXPECT_EQ(KeptStartEnd(firstCell, firstCell.size(), ResumeKind::Slide), slideTable.find("<p:graphicFrame>"));
  // Damage in the tree's own properties: they go, garbage and all.
  const std::string bare = "<p:sld><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\"/><p:grpSpPr><a:xfrm>?s.org<p:grpSpld>";
  EXPECT_EQ(KeptStartEnd(bare, bare.size(), ResumeKind::Slide), bare.find("<p:nvGrpSpPr>"));
}

TEST(ResumeAfterGaps, RowsThatDoNotFollowTheLastKeptRowStayOut) {
  // Rows after the gap numbered below the last kept one: their place is not certain.
  std::string original = std::string(kSheetStart) + Row(50) + Row(51) + "<!-- lost -->" + Row(3) + Row(4) + Row(60) + "</sheetData></worksheet>";
  size_t lost = original.find("<!--");
  ResumedPart part = Resume(Lose(original, lost, lost + 13, true), ResumeKind::Worksheet, XmlPartKind::Worksheet);
  ASSERT_TRUE(part.resumed);
  EXPECT_EQ(part.unitsResumed, 1u);
  EXPECT_EQ(part.unitsLeftOut, 2u);
  EXPECT_NE(part.xml.find(Row(51) + Row(60) + "</sheetData>"), std::string::npos);
}

// A row of four cells: a number, a shared string, a number and an empty formatted cell.
std::string CellRow(int r) {
  std::string n = std::to_string(r);
  return "<row r=\"" + n + "\" spans=\"1:4\" x14ac:dyDescent=\"0.25\"><c r=\"A" + n + "\"><v>" + std::to_string(r * 7) + "</v></c><c r=\"B" + n +
         "\" t=\"s\"><v>" + std::to_string(r % 40) + "</v></c><c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(r * 3) + "</v></c><c r=\"D" + n +
         "\" s=\"2\"/></row>";
}

std::string CellSheet(int rows) {
  std::string xml = kSheetStart;
  for (int r = 1; r <= rows; ++r) xml += CellRow(r);
  return xml + "</sheetData></worksheet>";
}

// The cells of a written sheet by reference: the number of the row element each stands in, and
// the cell's text.
std::map<std::string, std::pair<std::string, std::string>> WrittenCells(const std::string& xml) {
  std::map<std::string, std::pair<std::string, std::string>> cells;
  static const std::regex row("<row r=\"(\\d+)\"[^>]*?(?:/>|>(.*?)</row>)");
  static const std::regex cell("<c r=\"([A-Z]+\\d+)\"[^>]*?(?:/>|>.*?</c>)");
  for (std::sregex_iterator r(xml.begin(), xml.end(), row), end; r != end; ++r) {
    std::string inner = (*r)[2];
    for (std::sregex_iterator c(inner.begin(), inner.end(), cell); c != end; ++c) cells[(*c)[1]] = {(*r)[1], (*c)[0]};
  }
  return cells;
}

// The text of cell `ref` in the original.
std::string OriginalCell(const std::string& original, const std::string& ref) {
  size_t at = original.find("<c r=\"" + ref + "\"");
  size_t tagEnd = original.find('>', at);
  size_t end = original[tagEnd - 1] == '/' ? tagEnd + 1 : original.find("</c>", at) + 4;
  return original.substr(at, end - at);
}

struct CellGapCase {
  const char* name;
  std::string original;
  // Lost stretches, each `length` bytes from `offset` past the first occurrence of `anchor`.
  std::vector<std::tuple<std::string, int, int>> lost;
  std::vector<std::string> back;  // cells that come back, in their own row and exactly as written
  std::vector<std::string> out;   // cells that do not
};

// After damage, the known bytes of a row cut by unknown stretches still hold whole cells: each
// comes back placed by its own reference; a cell the damage touched, or whose place is not
// certain, does not.
TEST(ResumeAfterGaps, WholeCellsOfCutRowsComeBackInPlace) {
  const std::string sheet = CellSheet(60);
  const std::string start = std::string(kSheetStart) + CellRow(1) + CellRow(2) + CellRow(5);
  std::vector<CellGapCase> cases = {
      {"a cell's value lost", sheet, {{"<c r=\"B5\"", 2, 30}, {"<c r=\"B20\"", 18, 2}}, {"A20", "C20", "D20", "A21", "D21"}, {"B20", "B5"}},
      {"a row's start tag lost", sheet, {{"<c r=\"B5\"", 2, 30}, {"<row r=\"30\"", 3, 12}}, {"A30", "B30", "C30", "D30"}, {}},
      {"a row's start and its first cell lost", sheet, {{"<c r=\"B5\"", 2, 30}, {"<row r=\"30\"", 3, 50}}, {"B30", "C30", "D30", "A31"}, {"A30"}},
      {"a cell's reference lost", sheet, {{"<c r=\"B5\"", 2, 30}, {"<c r=\"C40\"", 7, 1}}, {"A40", "B40", "D40", "A41"}, {"C40"}},
      {"an empty cell's end lost", sheet, {{"<c r=\"B5\"", 2, 30}, {"<c r=\"D44\"", 12, 2}}, {"A44", "B44", "C44", "A45"}, {"D44"}},
      {"many short gaps", sheet,
       {{"<c r=\"B5\"", 2, 30}, {"<c r=\"A50\"", 0, 1}, {"<c r=\"B50\"", 9, 1}, {"<c r=\"C51\"", 3, 1}, {"<row r=\"52\"", 0, 1}},
       {"C50", "D50", "A51", "B51", "D51", "A52", "D52"}, {"A50", "B50", "C51"}},
      {"cells of a row numbered before the last kept row", start + "<!-- lost -->4\"><v>5</v></c><c r=\"C4\"><v>1</v></c></row>" + CellRow(7) +
           "</sheetData></worksheet>",
       {{"<!-- lost -->", 0, 13}}, {"A7", "D7"}, {"C4"}},
      {"a cell named for another row than its row's", start + "<!-- lost -->" + "<row r=\"8\"><c r=\"A9\"><v>1</v></c><c r=\"B8\"><v>2</v></c>" +
           "<!-- lost -->" + CellRow(12) + "</sheetData></worksheet>",
       {{"<!-- lost -->", 0, 13}, {"</c><!-- lost -->", 4, 13}}, {"B8", "A12"}, {"A9"}},
      {"a cell computed from a shared formula that may be lost", start + "<!-- lost --><row r=\"8\"><c r=\"A8\"><f t=\"shared\" si=\"0\"/><v>3</v></c>" +
           "<c r=\"B8\"><f t=\"shared\" ref=\"B8:B9\" si=\"1\">A1*2</f><v>2</v></c><!-- lost -->" + CellRow(12) + "</sheetData></worksheet>",
       {{"<!-- lost -->", 0, 13}, {"</c><!-- lost -->", 4, 13}}, {"B8", "A12"}, {"A8"}},
      {"cells of one row on both sides of a gap, out of order", start + "<!-- lost --><row r=\"8\"><c r=\"C8\"><v>1</v></c>" +
           "<!-- lost --><c r=\"B8\"><v>2</v></c><c r=\"D8\"><v>3</v></c></row>" + CellRow(9) + "</sheetData></worksheet>",
       {{"<!-- lost -->", 0, 13}, {"</c><!-- lost -->", 4, 13}}, {"C8", "D8", "A9"}, {"B8"}},
  };
  // Copies out of lost history leave tens of thousands of short known stretches in turn with
  // short gaps; the rows after them still come back in place.
  CellGapCase dotted{"short known stretches between many short gaps", sheet, {{"<c r=\"B5\"", 2, 30}}, {"A35", "D35", "A40"}, {"A31", "B31", "D31"}};
  for (int i = 0; i < 100; ++i) dotted.lost.emplace_back("<row r=\"31\"", i * 4, 2);
  cases.push_back(dotted);
  for (const CellGapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Damaged d{c.original, {}};
    for (const auto& [anchor, offset, length] : c.lost) {
      size_t at = c.original.find(anchor) + static_cast<size_t>(offset);
      std::fill(d.data.begin() + static_cast<long>(at), d.data.begin() + static_cast<long>(at + length), '\0');
      d.gaps.push_back({at, at + length, true});
    }
    std::sort(d.gaps.begin(), d.gaps.end(), [](const ByteGap& a, const ByteGap& b) { return a.start < b.start; });
    ResumedPart part = Resume(d, ResumeKind::Worksheet, XmlPartKind::Worksheet);
    ASSERT_TRUE(part.resumed) << part.detail;
    ASSERT_TRUE(IsWellFormedXml(part.xml));
    // Handed to a writer piece by piece, the part is the same text.
    std::string streamed;
    const std::function<void(std::string_view)> write = [&](std::string_view piece) { streamed.append(piece); };
    const std::string_view kept = std::string_view(d.data).substr(0, d.gaps.front().start);
    const ResumedPart viaWriter = ResumeAfterGaps(d.data, d.gaps, ResumeKind::Worksheet, SalvageXml(kept, XmlPartKind::Worksheet), nullptr, &write);
    EXPECT_TRUE(viaWriter.resumed && viaWriter.xml.empty());
    EXPECT_EQ(streamed, part.xml);
    const auto written = WrittenCells(part.xml);
    for (const std::string& ref : c.back) {
      auto found = written.find(ref);
      ASSERT_NE(found, written.end()) << ref;
      EXPECT_EQ(found->second.first, ref.substr(ref.find_first_of("0123456789"))) << ref;
      EXPECT_EQ(found->second.second, OriginalCell(c.original, ref)) << ref;
    }
    for (const std::string& ref : c.out) EXPECT_EQ(written.count(ref), 0u) << ref;
    // Whatever is there stands in its own row, as the original wrote it, rows and cells in order.
    uint64_t lastRow = 0;
    for (const auto& [ref, where] : written) EXPECT_EQ(where.first, ref.substr(ref.find_first_of("0123456789"))) << ref;
    for (size_t at = part.xml.find("<row r=\""); at != std::string::npos; at = part.xml.find("<row r=\"", at + 1)) {
      uint64_t r = std::stoull(part.xml.substr(at + 8));
      EXPECT_GT(r, lastRow);
      lastRow = r;
    }
  }
}

TEST(ResumeAfterGaps, DocumentParagraphsAndTablesComeBackInOrder) {
  const std::string original = Document(120);
  for (const GapCase& c : kGaps) {
    SCOPED_TRACE(c.name);
    size_t start = static_cast<size_t>(original.size() * c.start), end = static_cast<size_t>(original.size() * c.end);
    ResumedPart part = Resume(Lose(original, start, end, c.lengthKnown), ResumeKind::WordDocument, XmlPartKind::Generic);
    ASSERT_TRUE(part.resumed) << part.detail;
    ASSERT_TRUE(IsWellFormedXml(part.xml));
    ExpectUnitsOutside(original, part.xml, "<w:tbl>", "</w:tbl>", start, end);
    // Paragraphs of the body (those inside tables come with their table).
    for (int i = 1; i <= 120; ++i) {
      std::string p = "<w:p w14:paraId=\"" + std::to_string(1000 + i) + "\">";
      size_t at = original.find(p), pEnd = original.find("</w:p>", at) + 6;
      bool touched = pEnd > start && at < end;
      if (!touched) {
        EXPECT_NE(part.xml.find(original.substr(at, pEnd - at)), std::string::npos) << i;
      }
    }
    // The body ends with its own section properties, which survived.
    EXPECT_NE(part.xml.find("<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>"), std::string::npos);
    if (c.start == 0) {
      EXPECT_NE(part.xml.find("xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""), std::string::npos);
      EXPECT_NE(part.xml.find("mc:Ignorable=\"w14\""), std::string::npos);
    }
  }
}

TEST(ResumeAfterGaps, DocumentWithoutSectionPropertiesGetsStandardOnes) {
  std::string original = Document(30);
  original.erase(original.find("<w:sectPr>"), original.find("</w:body>") - original.find("<w:sectPr>"));
  ResumedPart part = Resume(Lose(original, 0, original.size() / 2, true), ResumeKind::WordDocument, XmlPartKind::Generic);
  ASSERT_TRUE(part.resumed);
  EXPECT_NE(part.xml.find("<w:sectPr><w:pgSz w:w=\"11906\""), std::string::npos);
  EXPECT_TRUE(IsWellFormedXml(part.xml));
}

// The item at index i of the table written is the original's item i, or an empty placeholder
// inside the lost range; the lost range covers every item the damage touched.
TEST(ResumeAfterGaps, SharedStringsKeepTheirTrueIndexes) {
  const std::string original = Strings(300);
  for (const GapCase& c : kGaps) {
    if (c.start == 0) continue;  // without the table's start its item count is unknown
    SCOPED_TRACE(c.name);
    size_t start = static_cast<size_t>(original.size() * c.start), end = static_cast<size_t>(original.size() * c.end);
    ResumedPart part = Resume(Lose(original, start, end, c.lengthKnown), ResumeKind::SharedStrings, XmlPartKind::SharedStrings, 300);
    ASSERT_TRUE(part.resumed) << part.detail;
    ASSERT_TRUE(IsWellFormedXml(part.xml));
    EXPECT_EQ(part.stringCount, 300u);
    ASSERT_TRUE(part.lostStrings.has_value());
    std::vector<std::string> items;
    for (size_t at = part.xml.find("<si>"); at != std::string::npos; at = part.xml.find("<si>", at + 1))
      items.push_back(part.xml.substr(at, part.xml.find("</si>", at) + 5 - at));
    ASSERT_EQ(items.size(), 300u);
    for (size_t i = 0; i < items.size(); ++i) {
      std::string originalItem = "<si><t>string number " + std::to_string(i) + "</t></si>";
      size_t at = original.find(originalItem);
      bool touched = at + originalItem.size() > start && at < end;
      if (part.lostStrings->Contains(i)) EXPECT_EQ(items[i], "<si><t/></si>") << i;
      else EXPECT_EQ(items[i], originalItem) << i;
      if (touched) {
        EXPECT_TRUE(part.lostStrings->Contains(i)) << i;
      }
    }
    EXPECT_NE(part.xml.find("uniqueCount=\"300\""), std::string::npos);
  }
}

TEST(ResumeAfterGaps, SharedStringsWithoutAnItemCountStayCut) {
  const std::string original = Strings(100, false);
  ResumedPart part = Resume(Lose(original, original.size() / 2, original.size() / 2 + 40, true), ResumeKind::SharedStrings,
                            XmlPartKind::SharedStrings);
  EXPECT_FALSE(part.resumed);
  // A count larger than the lost bytes can hold is not the table's own either.
  std::string claimed = Strings(100);
  claimed.replace(claimed.find("uniqueCount=\"100\""), 17, "uniqueCount=\"999999\"");
  part = Resume(Lose(claimed, claimed.size() / 2, claimed.size() / 2 + 40, true), ResumeKind::SharedStrings, XmlPartKind::SharedStrings);
  EXPECT_FALSE(part.resumed);
  // A count off by one (readers ignore it) would shift every item after the gap onto its
  // neighbour's cells: unless the sheets bear the count out, the items stay out.
  std::string offByOne = Strings(100);
  offByOne.replace(offByOne.find("uniqueCount=\"100\""), 17, "uniqueCount=\"101\"");
  for (uint64_t used : {0u, 100u}) {
    part = Resume(Lose(offByOne, offByOne.size() / 2, offByOne.size() / 2 + 40, true), ResumeKind::SharedStrings,
                  XmlPartKind::SharedStrings, used);
    EXPECT_FALSE(part.resumed) << used;
    EXPECT_GT(part.unitsLeftOut, 0u);
  }
}

TEST(ResumeAfterGaps, SlideShapesComeBackInsideTheirTree) {
  std::string slide =
      "<?xml version=\"1.0\"?><p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/>"
      "<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
  for (int i = 2; i < 40; ++i)
    slide += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(i) + "\" name=\"Box " + std::to_string(i) +
             "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Text " + std::to_string(i) +
             "</a:t></a:r></a:p></p:txBody></p:sp>";
  slide += "</p:spTree></p:cSld></p:sld>";
  size_t start = slide.size() / 3, end = start + 200;
  ResumedPart part = Resume(Lose(slide, start, end, false), ResumeKind::Slide, XmlPartKind::Generic);
  ASSERT_TRUE(part.resumed) << part.detail;
  EXPECT_TRUE(IsWellFormedXml(part.xml));
  ExpectUnitsOutside(slide, part.xml, "<p:sp>", "</p:sp>", start, end);
}

TEST(ResumeAfterGaps, CellsOfLostStringsLoseTheirValueOnly) {
  std::string sheet = Sheet(50);
  uint64_t dropped = 0;
  std::optional<std::string> fixed = DropValuesOfLostStrings(sheet, {10, 20}, &dropped);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(dropped, 11u);  // rows 10..19 and 50 refer to strings 10..19
  EXPECT_TRUE(IsWellFormedXml(*fixed));
  EXPECT_NE(fixed->find("<c r=\"B12\"></c>"), std::string::npos);
  EXPECT_NE(fixed->find("<c r=\"B20\" t=\"s\"><v>20</v></c>"), std::string::npos);
  EXPECT_NE(fixed->find("<c r=\"B9\" t=\"s\"><v>9</v></c>"), std::string::npos);
  EXPECT_NE(fixed->find("<c r=\"A12\"><v>84</v></c>"), std::string::npos);
  EXPECT_FALSE(DropValuesOfLostStrings(sheet, {100, 200}, &dropped));
}

// Garbage a decoder gave before noticing damage parses but breaks the numbering: the rows from
// just before the first broken one go, every row before them stays as written.
TEST(CutAtBrokenNumbering, RowsFromJustBeforeTheBreakGo) {
  const struct {
    const char* name;
    std::string from, to;  // in row 30's text
  } cases[] = {
      {"cell named for another row", "<c r=\"A30\">", "<c r=\"A3\">"},
      {"cells out of order", "<c r=\"B30\" t=\"s\">", "<c r=\"A30\" t=\"s\">"},
      {"row numbered backwards", "<row r=\"30\"", "<row r=\"3\""},
      {"number cell without a number", "<v>210</v>", "<v>2\"&gt;10</v>"},
  };
  const std::string sheet = Sheet(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = sheet;
    damaged.replace(damaged.find(c.from), c.from.size(), c.to);
    uint64_t dropped = 0, kept = 0;
    std::optional<std::string> cut = CutAtBrokenNumbering(damaged, &dropped, &kept);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(IsWellFormedXml(*cut));
    EXPECT_EQ(kept, 28u);
    EXPECT_EQ(dropped, 32u);
    EXPECT_EQ(cut->substr(0, cut->find("</sheetData>")), sheet.substr(0, sheet.find("<row r=\"29\"")));
    EXPECT_EQ(cut->find("<row r=\"29\""), std::string::npos);
  }
  EXPECT_FALSE(CutAtBrokenNumbering(sheet, nullptr));
}

}  // namespace
