// The passes that stream over parts: the lexical check of verified parts, the worksheet
// reference pass fed in pieces, the root tag found in the prolog, and memory that stays the
// same however large a damaged part grows.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "repair/salvage/cell_references.h"
#include "repair/salvage/part_streams.h"
#include "repair/salvage/salvage_xml.h"
#include "repair/salvage/xml_lexical_check.h"

namespace {

using salvage::LexicalFault;

// The process id keeps test processes that run at the same time apart. Within one process the name
// alone must tell the files apart.
std::filesystem::path Scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("salvage-stream-" + std::to_string(getpid()) + "-" + name);
}

// Binary mode keeps \r\n as written, which the byte-for-byte comparisons need. A file that cannot
// be opened reads as an empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

TEST(LexicalCheck, FindsTheFirstByteConsumersRefuse) {
  // The offset is where the offending construct begins: the '&' of a reference, the first byte of
  // a bad UTF-8 sequence, the '<' of a declaration. In "<a>fish & chips</a>" that is 3 + 5 = 8.
  // Faults that show only at the end carry the text's length: "<a/>\nx" gives 6, not the place of
  // the x, and the open tag gives 11.
  struct Case {
    const char* name;
    // A std::string and not a C string, because one case contains a zero byte and is built with an
    // explicit length of 10.
    std::string xml;
    LexicalFault fault;
    uint64_t offset;
  } cases[] = {
      {"clean", "<?xml version=\"1.0\"?><a b=\"x &amp; &#169; &#x1F600;\"><!-- <&> --><![CDATA[<&]]>caf\xC3\xA9 &lt;</a>", LexicalFault::None, 0},
      {"tab, line feed, carriage return", "<a>\t\r\n</a>", LexicalFault::None, 0},
      {"'>' and quotes in text, '>' in a value", "<a b='>'>\"x\" > 'y'</a>", LexicalFault::None, 0},
      {"document type with internal subset", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", LexicalFault::Declaration, 0},
      {"document type after the prolog", "<?xml version=\"1.0\"?>\n<!-- x --><!DOCTYPE a SYSTEM \"a.dtd\"><a/>", LexicalFault::Declaration, 32},
      {"declaration inside an element", "<a><!ENTITY e \"x\"></a>", LexicalFault::Declaration, 3},
      {"comment closed by three dashes", "<a><!-- x ---></a>", LexicalFault::None, 0},
      {"vertical tab", "<a>x\x0B</a>", LexicalFault::ForbiddenCharacter, 4},
      {"zero byte in a value", std::string("<a b=\"\0\"/>", 10), LexicalFault::ForbiddenCharacter, 6},
      {"U+FFFF", "<a>\xEF\xBF\xBF</a>", LexicalFault::ForbiddenCharacter, 3},
      {"overlong", "<a>\xC0\xAF</a>", LexicalFault::InvalidUtf8, 3},
      {"surrogate", "<a>\xED\xA0\x80</a>", LexicalFault::InvalidUtf8, 3},
      {"stray continuation", "<a>\x80</a>", LexicalFault::InvalidUtf8, 3},
      {"sequence cut by the end", "<a>\xE2\x82", LexicalFault::InvalidUtf8, 3},
      {"Latin-1 byte", "<a>caf\xE9</a>", LexicalFault::InvalidUtf8, 6},
      {"bare ampersand", "<a>fish & chips</a>", LexicalFault::BadReference, 8},
      {"entity without a DTD", "<a>&nbsp;</a>", LexicalFault::BadReference, 3},
      {"reference to a zero", "<a>&#0;</a>", LexicalFault::BadReference, 3},
      {"reference that never ends", "<a>&amp", LexicalFault::BadReference, 3},
      {"ampersand in a value", "<a b=\"R&D\"/>", LexicalFault::BadReference, 7},
      {"'<' in a value", "<a b=\"1<2\"/>", LexicalFault::LessThanInAttribute, 7},
      {"'<' in a single-quoted value", "<a b='<'/>", LexicalFault::LessThanInAttribute, 6},
      {"'&' inside a comment is text", "<a><!-- & --></a>", LexicalFault::None, 0},
      {"byte-order mark", "\xEF\xBB\xBF<a/>\r\n", LexicalFault::None, 0},
      {"not XML at all", "not XML at all", LexicalFault::NotMarkup, 0},
      {"text after the markup", "<a/>\nx", LexicalFault::NotMarkup, 6},
      {"tag left open", "<a><b c=\"1\"", LexicalFault::NotMarkup, 11},
      {"empty", "", LexicalFault::NotMarkup, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const salvage::LexicalFinding whole = salvage::CheckXmlLexically(c.xml);
    EXPECT_EQ(whole.fault, c.fault);
    // For text without a fault the 0 in the table is only a filler, so the offset is not compared
    // with it.
    if (c.fault != LexicalFault::None) EXPECT_EQ(whole.offset, c.offset);
    // Pieces of any size give the same answer: every cut between two bytes is one a file read may make.
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
      // Pieces of one byte split every multi-byte character, reference and comment end, so the
      // checker has to carry its state from one Feed() to the next. Offsets must still count from
      // the start of the text, not of the piece.
      salvage::XmlLexicalChecker checker;
      for (size_t at = 0; at < c.xml.size(); at += size) checker.Feed(std::string_view(c.xml).substr(at, size));
      // Finish() is what can report a sequence, reference or tag that the end of the text leaves
      // open, as Feed() cannot know that no more bytes follow.
      const salvage::LexicalFinding pieces = checker.Finish();
      EXPECT_EQ(pieces.fault, whole.fault) << "pieces of " << size;
      EXPECT_EQ(pieces.offset, whole.offset) << "pieces of " << size;
    }
  }
}

TEST(LexicalCheck, FileIsReadInPieces) {
  const auto path = Scratch("lexical.xml");
  std::string xml = "<a>";
  // Each element is 26 bytes long, which makes about 7.8 MB. The two-byte character and the
  // reference are there to fall across the borders of the reads.
  for (int i = 0; i < 300000; ++i) xml += "<b c=\"caf\xC3\xA9\">x &amp; y</b>";
  // The size before the append plus the three bytes of "<c>" is the place of the 'R', and the '&'
  // is one further, hence the + 1 in the check.
  const size_t bad = xml.size() + 3;
  xml += "<c>R&D</c></a>";  // (offset of the '&' below)
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next call reads it.
  std::ofstream(path, std::ios::binary) << xml;
  const salvage::LexicalFinding finding = salvage::CheckXmlFileLexically(path.string());
  EXPECT_EQ(finding.fault, LexicalFault::BadReference);
  EXPECT_EQ(finding.offset, bad + 1);
  std::filesystem::remove(path);
  // With the file gone the answer must differ from that for an empty text, which counts as
  // NotMarkup.
  EXPECT_EQ(salvage::CheckXmlFileLexically(path.string()).fault, LexicalFault::Unreadable);
}

// The result is the offset of the root's '<', or npos if no complete start tag can be found. The
// declaration takes 21 bytes and the line break 2, giving 23; a byte-order mark of 3 and a comment
// of 10 give 13. A quoted '>' does not end the tag, while a tag without its end is refused.
TEST(RootStartTag, FoundInTheProlog) {
  struct Case {
    const char* name;
    std::string xml;
    size_t expected;
  } cases[] = {
      {"declaration", "<?xml version=\"1.0\"?>\r\n<sst count=\"1\">", 23},
      {"byte-order mark and comment", "\xEF\xBB\xBF<!-- x --><a/>", 13},
      {"'>' in a value", "<a b=\">\">", 0},
      {"tag cut short", "<?xml version=\"1.0\"?><worksheet xmlns=\"urn:x", std::string::npos},
      {"text before the root", "x<a/>", std::string::npos},
      {"document type", "<!DOCTYPE a><a/>", std::string::npos},
      // Names are judged by code point: U+00B7 continues a name but starts none.
      {"root name starting with U+00B7", "<\xC2\xB7" "a/>", std::string::npos},
      {"root name starting with a letter past ASCII", "<\xC3\xA9t\xC3\xA9/>", 0},
      {"'<' inside a value", "<a b=\"<\">", std::string::npos},
      {"nothing", "", std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(salvage::FindRootStartTag(c.xml), c.expected);
  }
  // Whatever follows the root's start tag is not looked at, damage included.
  EXPECT_EQ(salvage::FindRootStartTag("<a>" + std::string(1000, '\0')), 0u);
}

TEST(RootStartTag, AttributeSetInAFileKeepsEverythingElse) {
  const auto path = Scratch("sst.xml");
  // A long tail makes the file far larger than its root tag, so the rewrite has to carry over more
  // than a megabyte unchanged.
  std::string tail;
  for (int i = 0; i < 100000; ++i) tail += "<si><t>" + std::to_string(i) + "</t></si>";
  std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\"?>\r\n<sst count=\"9\" a=\">\">" << tail << "</sst>";
  // The new value is two characters longer than the old one, so everything behind it moves. The
  // attribute after it holds a '>' in quotes, which must not be taken for the end of the tag.
  ASSERT_TRUE(salvage::SetRootAttributeInFile(path, "count", "123"));
  EXPECT_EQ(Slurp(path), "<?xml version=\"1.0\"?>\r\n<sst count=\"123\" a=\">\">" + tail + "</sst>");
  // The replacement file must have taken the place of the original, with nothing left behind under
  // its temporary name.
  EXPECT_FALSE(std::filesystem::exists(salvage::ReplacementPath(path)));
  std::filesystem::remove(path);
}

TEST(CellReferences, PiecesGiveWhatTheWholeTextGives) {
  // With two cell formats only styles 0 and 1 exist, so the column's 7, the row styles 2 and 3 and
  // the cell style 2 all dangle. The filter must find them on three different kinds of element.
  std::string sheet = "<worksheet xmlns=\"u\"><cols><col min=\"1\" max=\"2\" style=\"7\"/></cols><sheetData>";
  for (int r = 1; r <= 200; ++r)
    sheet += "<row r=\"" + std::to_string(r) + "\" s=\"" + std::to_string(r % 4) + "\" customFormat=\"1\"><c r=\"A" + std::to_string(r) +
             "\" s=\"" + std::to_string(r % 3) + "\" t=\"s\"><f>X</f><v>" + std::to_string(r) + "</v></c><!-- <c t=\"s\"> --></row>";
  sheet += "</sheetData></worksheet>";
  // With 120 shared strings the valid indexes are 0 to 119. The cells refer to 1 to 200, so 119
  // references stay and 120 to 200, which is 81, are dropped. The commented-out cell in each row
  // must not count.
  const salvage::CellFix whole = salvage::FixWorksheetReferences(sheet, 120, 2);
  ASSERT_TRUE(whole.xml);
  EXPECT_EQ(whole.valuesDropped, 81u);
  EXPECT_EQ(whole.sharedStringRefs, 119u);
  for (size_t size : {size_t{1}, size_t{5}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE(size);
    salvage::CellReferenceFilter filter(120, 2, true);
    std::string pending, out;
    for (size_t at = 0; at < sheet.size(); at += size) {
      pending += sheet.substr(at, size);
      // Feed() returns how many bytes it has dealt with. The rest, such as half a tag, stays in
      // pending and is offered again with the next piece in front of it.
      pending.erase(0, filter.Feed(pending, false));
      out += filter.Output();
      // The output buffer belongs to the filter and is emptied by the caller. Without this the
      // text taken on the previous turn would be appended again.
      filter.Output().clear();
    }
    // The last call says that no more text follows, so bytes held back until now must be settled.
    // The output is complete only after it.
    filter.Feed(pending, true);
    out += filter.Output();
    EXPECT_EQ(out, *whole.xml);
    EXPECT_EQ(filter.Counts().valuesDropped, whole.valuesDropped);
    EXPECT_EQ(filter.Counts().formatsDropped, whole.formatsDropped);
    EXPECT_EQ(filter.Counts().sharedStringRefs, whole.sharedStringRefs);
  }
  // Counting alone writes nothing, and a sheet where nothing dangles is not changed.
  const auto path = Scratch("sheet.xml");
  std::ofstream(path, std::ios::binary) << sheet;
  salvage::CellFix counts;
  // It starts as true so that the false checked below must have been written by the call.
  bool changed = true;
  // Limits of 1000 strings and 8 formats lie above the largest index, 200, and the largest style,
  // 7. Nothing dangles, and all 200 references are counted. The empty output path asks for
  // counting alone.
  ASSERT_TRUE(salvage::FixWorksheetReferencesFile(path.string(), 1000, 8, "", &counts, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(counts.sharedStringRefs, 200u);
  std::filesystem::remove(path);
}

// XML allows no '<' in a tag, not even in a quoted value. The filter once read such a tag on to
// the next '>' and dropped its "s" as a style out of range; now its bytes pass as they are and
// the text counts as broken, while the tags after it are still fixed.
TEST(CellReferences, ATagBrokenByALessThanIsLeftAsItIs) {
  const std::string head = "<worksheet><sheetData><row r=\"1\">";
  const std::string broken = "<c r=\"A1\" s=\"9<x\"><v>1</v></c>";
  const std::string sheet = head + broken + "<c r=\"B1\" s=\"9\"><v>2</v></c></row></sheetData></worksheet>";
  salvage::CellReferenceFilter filter(10, 2, true);
  // The whole text is consumed although one tag is broken, so a caller that feeds pieces does not
  // get stuck on it.
  EXPECT_EQ(filter.Feed(sheet, true), sheet.size());
  EXPECT_EQ(filter.Output(), head + broken + "<c r=\"B1\"><v>2</v></c></row></sheetData></worksheet>");
  EXPECT_TRUE(filter.Broken());
  // Only the style of B1 counts. The 9 in the broken tag is out of range too but was left in
  // place.
  EXPECT_EQ(filter.Counts().formatsDropped, 1u);
}

// On Linux ru_maxrss is in KiB. It is the highest value since the process started and does not
// fall when memory is freed, so a difference of two readings shows only growth beyond the earlier
// peak.
long PeakRssKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A part of `rows` one-line rows cut in the middle of one, written without holding it.
void WriteCutSheet(const std::filesystem::path& path, int rows) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  // The string is reused for each row and keeps the last one after the loop, where its first half
  // becomes the cut row.
  std::string row;
  for (int r = 1; r <= rows; ++r) {
    row = "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\"3\" t=\"s\"><v>" + std::to_string(r) +
          "</v></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c></row>";
    out << row;
  }
  // Half of the last row ends inside its first value. The 1 MiB of zero bytes after it stands for
  // the damaged rest of the part, which the salvage has to leave out.
  out << row.substr(0, row.size() / 2) << std::string(1 << 20, '\0');
}

TEST(StreamedSalvage, MemoryStaysFlatAsACutPartGrows) {
  // About 150 MB of rows: a pass that held the part, its cut points or its rows would grow by
  // as much; the salvage and the reference pass over its result hold pieces only.
  const auto in = Scratch("big.xml"), out = Scratch("big.out"), fixed = Scratch("big.fixed");
  // This hides the smaller kRows of the same name that other tests use and applies to this test
  // alone.
  constexpr int kRows = 1'700'000;
  WriteCutSheet(in, kRows);
  // Read after the file is written, so whatever the writer needed is already in the peak and is
  // not charged to the salvage.
  const long before = PeakRssKiB();
  // UINT64_MAX sets no limit to the good bytes, so the pass has to find the cut by itself.
  const salvage::XmlSalvage result = salvage::SalvageXmlFile(in.string(), salvage::XmlPartKind::Worksheet, UINT64_MAX, out.string());
  salvage::CellFix counts;
  bool changed = false;
  const bool passed = salvage::FixWorksheetReferencesFile(out.string(), kRows / 2, 1, fixed.string(), &counts, &changed);
  // Taken before the checks, whose IsWellFormedXmlFile() pass could raise the peak as well.
  const long grown = PeakRssKiB() - before;
  ASSERT_TRUE(result.salvaged) << result.detail;
  EXPECT_EQ(result.unitsKept, static_cast<uint64_t>(kRows));
  EXPECT_EQ(result.partialUnits, 1u);
  EXPECT_TRUE(passed && changed);
  // With 850,000 strings the first dangling index is 850,000 and the last is 1,700,000, which
  // makes 850,001 dropped values.
  EXPECT_EQ(counts.valuesDropped, static_cast<uint64_t>(kRows - kRows / 2 + 1));
  // Each whole row has one cell with style 3, past the single format. The cut row has the same
  // style and would raise the count by one if it had been kept.
  EXPECT_EQ(counts.formatsDropped, static_cast<uint64_t>(kRows));
  EXPECT_TRUE(salvage::IsWellFormedXmlFile(fixed.string()));
  // The limit is 32 MiB, a fraction of the part's size but with room for buffers and the
  // allocator.
  EXPECT_LT(grown, 32 * 1024) << "KiB";
  for (const auto& p : {in, out, fixed}) std::filesystem::remove(p);
}

}  // namespace

namespace {

// A sheet of a few MB, so that its passes go in pieces on several cores: rows numbered from 1,
// a shared string in every third row, `between` after every row, `extra` after row `at`.
std::string BigSheet(int rows, const std::string& between, int at = 0, const std::string& extra = "") {
  // The text is returned without its closing tags, so it is a cut sheet as it stands and callers
  // append an ending where they need one. Against two cell formats the column's style 3 and the
  // row style 2 dangle, while the cell style 1 is valid.
  std::string sheet =
      "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cols><col min=\"1\" max=\"2\" style=\"3\"/></cols><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\" s=\"2\" customFormat=\"1\"><c r=\"A" + n + "\" s=\"1\"" + (r % 3 ? "" : " t=\"s\"") + "><v>" + n +
             "</v></c><c r=\"B" + n + "\"><v>" + std::to_string(r * 7) + "</v></c></row>" + between;
    // Rows count from 1, so the default of 0 matches none and nothing extra is inserted.
    if (r == at) sheet += extra;
  }
  return sheet;
}

}  // namespace

TEST(PiecesOnEveryCore, ALargeSheetIsSalvagedAsInOneLine) {
  // Rows of about 110 bytes: 30,000 of them make more than six pieces.
  const std::string plain = BigSheet(30000, "");
  // Taking 30 bytes off this ending removes the two closing tags, 25 bytes, and the last 5 bytes
  // of the mergeCell tag. The cut then lies in an element that follows the rows.
  const std::string ending = plain + "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";
  std::string nul = plain;
  nul[nul.size() / 2] = '\0';
  // A comment whose row is the first one past 1 MiB, where a piece is looked for.
  std::string commented = plain;
  // The search starts at 1,048,576 bytes. The comment put there holds something that looks like a
  // row start, so a piece that began at it would start inside a comment and parse differently from
  // the whole.
  commented.insert(commented.find("<row", 1u << 20), "<!-- <row r=\"1\"> -->");
  struct Case {
    const char* name;
    std::string data;
    // The number of leading bytes that are good; npos means the whole file. The bytes past it are
    // still written to the file, and the salvage must not let them into its result.
    size_t good;
  } cases[] = {
      {"cut inside a row", plain, plain.size() - 50},
      {"cut inside a tag", plain, plain.size() / 3 * 2 + 7},
      {"a zero byte half-way", nul, std::string::npos},
      {"line breaks between rows", BigSheet(30000, "\r\n"), 2'000'000},
      {"a comment holding a row where a piece would start", commented, 2'500'000},
      {"rows in CDATA-free text that the parser refuses", BigSheet(30000, "", 20000, "<row r=\"x\" r=\"y\"/>"), std::string::npos},
      {"cut after the sheet data", ending, ending.size() - 30},
      {"complete", ending, std::string::npos},
  };
  const auto in = Scratch("pieces.xml"), out = Scratch("pieces.out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // npos is the largest size_t, so std::min turns it into the full length.
    const std::string_view data = std::string_view(c.data).substr(0, std::min(c.good, c.data.size()));
    // (In memory the bytes past the good ones are left out: a whole that parses would pass.)
    const salvage::XmlSalvage memory = salvage::SalvageXml(data, salvage::XmlPartKind::Worksheet);
    // The stream truncates an existing file, so each case starts afresh even though ApplyCut()
    // below changes this file.
    std::ofstream(in, std::ios::binary) << c.data;
    const uint64_t good = c.good == std::string::npos ? UINT64_MAX : c.good;
    const salvage::XmlSalvage file = salvage::SalvageXmlFile(in.string(), salvage::XmlPartKind::Worksheet, good, out.string());
    EXPECT_EQ(file.wellFormed, memory.wellFormed);
    ASSERT_EQ(file.salvaged, memory.salvaged);
    // The salvage in memory is the reference. The text of the detail and the counts must agree
    // too, so that a report does not depend on how the work was divided.
    EXPECT_EQ(file.detail, memory.detail);
    EXPECT_EQ(file.unitsKept, memory.unitsKept);
    EXPECT_EQ(file.partialUnits, memory.partialUnits);
    EXPECT_EQ(file.bytesKept, memory.bytesKept);
    // Written as a plain comparison in EXPECT_TRUE because EXPECT_EQ would print both texts,
    // several megabytes, on a failure.
    if (memory.salvaged) EXPECT_TRUE(Slurp(out) == memory.xml);
    // Left unwritten, the same cut comes back as the file's start and a tail.
    std::filesystem::remove(out);
    // Passing this pointer asks the salvage to describe a cut instead of writing the result. It
    // stays empty when there is nothing to describe, as for a complete sheet.
    std::optional<salvage::PendingCut> cut;
    const salvage::XmlSalvage unwritten =
        salvage::SalvageXmlFile(in.string(), salvage::XmlPartKind::Worksheet, good, out.string(), &cut);
    EXPECT_EQ(unwritten.detail, memory.detail);
    if (cut) {
      EXPECT_FALSE(std::filesystem::exists(out));
      // A cut consists of a number of bytes to keep from the start of the file and a tail to put
      // behind them. Together they must equal the text salvaged in memory.
      EXPECT_TRUE(std::string(data.substr(0, cut->keep)) + cut->tail == memory.xml);
      // Asked to, the same pass fixes the cut sheet's references as the pass after it would.
      salvage::CutReferences references;
      // String references are the multiples of 3 up to 30,000, so those from 3000 on dangle. The
      // row style 2 lies past two formats as well, which is why a change is expected in each case
      // that has a cut.
      references.sharedStrings = 3000;
      references.cellFormats = 2;
      references.outPath = out.string();
      std::optional<salvage::PendingCut> again;
      salvage::SalvageXmlFile(in.string(), salvage::XmlPartKind::Worksheet, good, out.string(), &again, &references);
      // The reference for the combined pass: salvage first, then fix the complete text in a
      // separate step.
      const salvage::CellFix fix = salvage::FixWorksheetReferences(memory.xml, 3000, 2);
      EXPECT_TRUE(references.written);
      if (references.written) {
        ASSERT_TRUE(fix.xml);
        EXPECT_TRUE(Slurp(out) == *fix.xml);
        EXPECT_TRUE(references.changed);
        EXPECT_EQ(references.valuesDropped, fix.valuesDropped);
        EXPECT_EQ(references.formatsDropped, fix.formatsDropped);
        EXPECT_EQ(references.sharedStringRefs, fix.sharedStringRefs);
        std::filesystem::remove(out);
      } else {
        EXPECT_FALSE(std::filesystem::exists(out));
      }
      // ApplyCut() edits the input in place and therefore comes last, after the passes that still
      // need the damaged file.
      ASSERT_TRUE(salvage::ApplyCut(in, *cut));
      EXPECT_TRUE(Slurp(in) == memory.xml);
    } else if (memory.salvaged) {
      // Without a pending cut the pass must have written its result to the output file, even
      // though the caller was ready to take a cut.
      EXPECT_TRUE(Slurp(out) == memory.xml);
    }
    std::filesystem::remove(out);
  }
  std::filesystem::remove(in);
}

// A shared-string table is cut in pieces where its strings begin, and comes to what a cut in
// one line comes to: the same strings kept, the same counts on its root.
TEST(PiecesOnEveryCore, ALargeStringTableIsSalvagedAsInOneLine) {
  auto table = [](int strings, const std::string& between, int oddAt = -1, const std::string& odd = "") {
    // The root claims twice as many uses as strings, and both numbers go wrong once strings are
    // lost. The salvage must correct them alike in both ways of working.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst xmlns=\"" +
                      std::string("http://schemas.openxmlformats.org/spreadsheetml/2006/main") + "\" count=\"" +
                      std::to_string(strings * 2) + "\" uniqueCount=\"" + std::to_string(strings) + "\">";
    for (int i = 0; i < strings; ++i) {
      // The odd string goes in before the string with that index. The default of -1 matches none,
      // as the indexes start at 0.
      if (i == oddAt) xml += odd;
      // One string in seven is rich text with two runs, so a string does not always begin with the
      // same bytes after its "<si>".
      xml += i % 7 == 3 ? "<si><r><rPr><b/></rPr><t>Rich " + std::to_string(i) + "</t></r><r><t xml:space=\"preserve\"> &amp; plain</t></r></si>"
                        : "<si><t>String number " + std::to_string(i) + " of the table</t></si>";
      xml += between;
    }
    return xml + "</sst>";
  };
  const std::string plain = table(40000, "");
  std::string commented = plain;
  // The commented-out string sits at the first string past 1 MiB. A piece started there would
  // begin inside the comment and count a string that does not exist.
  commented.insert(commented.find("<si>", 1u << 20), "<!-- <si><t>x</t></si> -->");
  struct Case {
    const char* name;
    std::string data;
    size_t good;
  } cases[] = {
      {"cut inside a string", plain, plain.size() * 3 / 5},
      {"cut inside a tag", plain, plain.size() / 3 * 2 + 3},
      {"line breaks between strings", table(40000, "\r\n"), 1'500'000},
      {"a comment holding a string where a piece would start", commented, 1'400'000},
      {"a string the parser refuses", table(40000, "", 25000, "<si><t a=\"1\" a=\"2\">x</t></si>"), std::string::npos},
      {"complete", plain, std::string::npos},
  };
  const auto in = Scratch("strings.xml"), out = Scratch("strings.out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slice ends at the good bytes, while the file written below holds everything and gets the
    // limit as a number.
    const std::string_view data = std::string_view(c.data).substr(0, std::min(c.good, c.data.size()));
    const salvage::XmlSalvage memory = salvage::SalvageXml(data, salvage::XmlPartKind::SharedStrings);
    std::ofstream(in, std::ios::binary | std::ios::trunc) << c.data;
    const uint64_t good = c.good == std::string::npos ? UINT64_MAX : c.good;
    const salvage::XmlSalvage file = salvage::SalvageXmlFile(in.string(), salvage::XmlPartKind::SharedStrings, good, out.string());
    EXPECT_EQ(file.wellFormed, memory.wellFormed);
    ASSERT_EQ(file.salvaged, memory.salvaged);
    EXPECT_EQ(file.detail, memory.detail);
    EXPECT_EQ(file.unitsKept, memory.unitsKept);
    EXPECT_EQ(file.partialUnits, memory.partialUnits);
    EXPECT_EQ(file.bytesKept, memory.bytesKept);
    // No cut is asked for here, so a salvaged table must be found complete in the output file.
    if (memory.salvaged) EXPECT_TRUE(Slurp(out) == memory.xml);
    std::filesystem::remove(out);
  }
  std::filesystem::remove(in);
}

// Rewriting in pieces must give the bytes and counts of one pass over the whole text. The comments
// in the cases hold tags that a search for a row or cell start would hit, and one of them stands
// between a cell and its value.
TEST(PiecesOnEveryCore, ALargeSheetsReferencesAreRewrittenAsInOneLine) {
  struct Case {
    const char* name;
    std::string sheet;
  } cases[] = {
      {"one line", BigSheet(30000, "") + "</sheetData></worksheet>"},
      {"comments holding rows and cells everywhere", BigSheet(30000, "<!-- <row r=\"0\"><c t=\"s\"> -->") + "</sheetData></worksheet>"},
      {"a shared string's value behind markup",
       BigSheet(30000, "", 12000, "<row r=\"x\"><c t=\"s\"><!-- <row> --><v>1</v></c></row>") + "</sheetData></worksheet>"},
  };
  const auto in = Scratch("refs.xml"), out = Scratch("refs.out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const salvage::CellFix whole = salvage::FixWorksheetReferences(c.sheet, 5000, 2);
    ASSERT_TRUE(whole.xml);
    std::ofstream(in, std::ios::binary) << c.sheet;
    salvage::CellFix counts;
    bool changed = false;
    ASSERT_TRUE(salvage::FixWorksheetReferencesFile(in.string(), 5000, 2, out.string(), &counts, &changed));
    // Each row has style 2 with only two formats, so every case has something to remove.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(Slurp(out) == *whole.xml);
    EXPECT_EQ(counts.valuesDropped, whole.valuesDropped);
    EXPECT_EQ(counts.formatsDropped, whole.formatsDropped);
    EXPECT_EQ(counts.sharedStringRefs, whole.sharedStringRefs);
    // The same sheet as the cut of a longer file: what lies past the cut is never read.
    const std::string closing = "</sheetData></worksheet>";
    // The cut keeps the sheet up to its closing tags and puts them back as the tail, so file and
    // cut together spell the same sheet as before.
    const salvage::PendingCut cut{c.sheet.size() - closing.size(), closing};
    // The unfinished row past the cut refers to string 99999, far beyond the 5000. If it were
    // read, it would change the output or the count of dropped values.
    std::ofstream(in, std::ios::binary) << c.sheet.substr(0, cut.keep) << "<row r=\"9\"><c t=\"s\"><v>99999";
    // With an empty output path the pass still has to say whether the sheet would change, so a
    // caller can ask before it writes anything.
    ASSERT_TRUE(salvage::FixWorksheetReferencesFile(in.string(), 5000, 2, "", &counts, &changed, &cut));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(salvage::FixWorksheetReferencesFile(in.string(), 5000, 2, out.string(), &counts, &changed, &cut));
    EXPECT_TRUE(Slurp(out) == *whole.xml);
    // The same counts object has now gone through three calls and must still equal those of one
    // pass, so a call sets the counts and does not add to them.
    EXPECT_EQ(counts.valuesDropped, whole.valuesDropped);
    EXPECT_EQ(counts.sharedStringRefs, whole.sharedStringRefs);
  }
  for (const auto& p : {in, out}) std::filesystem::remove(p);
}
