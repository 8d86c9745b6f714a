// Damaged packages through the whole repair (extract, bookkeeping, salvage, pack), then opened
// by real consumers: openpyxl for workbooks, LibreOffice for documents and presentations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/temp_path.h"
#include "port/text.h"
#include "repair/commands.h"
#include "repair/repair_outcome.h"
#include "repair/salvage/salvage.h"
#include "tests/salvage/consumers.h"
#include "tests/salvage/repair_fixture.h"
#include "tests/support/package_writer.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// With one distinct string per row, row r shows string r - 1, so a count of surviving strings is
// also the last row that may still show text.
constexpr int kRows = 20;
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr int kColumns = 3;

XlsxOptions Options() {
  XlsxOptions o;
  o.sheets = 2;
  o.rows = kRows;
  o.columns = kColumns;
  o.distinctStrings = kRows;  // one string per row, so a lost string shows in its own row
  return o;
}

// Moves the part named `name` to the end of the package and stores it, so that a cut at a
// chosen byte of its text leaves every other part whole.
std::vector<ZipEntry> LastAndStored(std::vector<ZipEntry> parts, const std::string& name, uint16_t method = 0) {
  // The name must belong to a part in the list, as the iterator is used without a test for the
  // end. The entry is copied out before the erase, which invalidates the iterator.
  auto it = std::find_if(parts.begin(), parts.end(), [&](const ZipEntry& e) { return e.name == name; });
  ZipEntry moved = *it;
  // ZIP method 0 means stored and 8 means deflated. Only with 0 does an offset in the part's text
  // equal an offset in its bytes in the package.
  moved.method = method;
  parts.erase(it);
  parts.push_back(moved);
  return parts;
}

// An unknown name gives entries.size(), one past the last valid index, so callers pass names that
// the built package really holds.
size_t IndexOf(const BuiltPackage& pkg, const std::string& name) {
  for (size_t i = 0; i < pkg.entries.size(); ++i)
    if (pkg.entries[i].name == name) return i;
  return pkg.entries.size();
}

// The package with its last (stored) part cut just after `marker` + `offset` in its text.
BuiltPackage CutLastPartAt(const std::vector<ZipEntry>& parts, const std::string& marker, int offset) {
  BuiltPackage pkg = BuildPackage(parts);
  const EntryLocation& last = pkg.entries.back();
  // The offset counts from the start of the marker, not from its end. With "text-9<" and 3 the
  // part ends in "tex", which leaves text-0 to text-8 whole: nine strings. The sum with dataOffset
  // holds only for a stored part. Cutting here also takes away the ZIP central directory, which
  // follows the last entry.
  size_t at = parts.back().data.find(marker);
  TruncateTo(pkg, last.dataOffset + at + offset);
  return pkg;
}

// Each index is looked up again just before its removal, so no position found earlier is used
// after the package has changed.
BuiltPackage Without(std::vector<std::string> names) {
  BuiltPackage pkg = BuildPackage(XlsxParts(Options()));
  for (const auto& name : names) RemoveEntry(pkg, IndexOf(pkg, name));
  return pkg;
}

// The empty fixture gives the plain test below its suite name and serves as the base of the
// parameterised one.
class SalvagePackage : public testsupport::PackageRepairTest {};

// One kind of damage with what must come back from it. The row count applies to the first sheet
// listed, and any other sheet is expected whole. The string count applies to all listed sheets,
// since they share one string table.
struct XlsxCase {
  const char* name;
  std::function<BuiltPackage()> damage;
  std::vector<std::string> sheets;  // sheets the repaired workbook lists
  int rowsKept;                     // Sheet1 rows that come back whole; -1: a start of unknown length
  int stringsKept;                  // shared strings that survive (index below it)
  std::string part;                 // a part the report must name ...
  std::string action;               // ... with this action
};

// The damage is held as a function, so a package is built when its test runs and not while this
// table is initialised. Rows and strings are counted from the cut: at "<row r=\"8\"" rows 1 to 7
// are complete, at "<row r=\"12\"" rows 1 to 11.
const XlsxCase kXlsxCases[] = {
    {"sheet cut inside a cell value",
     [] { return CutLastPartAt(LastAndStored(XlsxParts(Options()), "xl/worksheets/sheet1.xml"), "<row r=\"8\"", 30); },
     {"Sheet1", "Sheet2"}, 7, kRows, "xl/worksheets/sheet1.xml", "truncated"},
    {"sheet cut inside a row tag",
     [] { return CutLastPartAt(LastAndStored(XlsxParts(Options()), "xl/worksheets/sheet1.xml"), "<row r=\"12\"", 4); },
     {"Sheet1", "Sheet2"}, 11, kRows, "xl/worksheets/sheet1.xml", "truncated"},
    {"shared strings cut inside a string",
     [] { return CutLastPartAt(LastAndStored(XlsxParts(Options()), "xl/sharedStrings.xml"), "text-9<", 3); },
     {"Sheet1", "Sheet2"}, kRows, 9, "xl/sharedStrings.xml", "truncated"},
    {"sheet deflate data cut short",
     [] {
       // Method 8 keeps the sheet compressed. A cut at six tenths of the compressed bytes has no
       // fixed place in the text, which is why this case expects -1 rows.
       BuiltPackage pkg = BuildPackage(LastAndStored(XlsxParts(Options()), "xl/worksheets/sheet1.xml", 8));
       TruncateTo(pkg, pkg.entries.back().dataOffset + pkg.entries.back().dataSize * 6 / 10);
       return pkg;
     },
     {"Sheet1", "Sheet2"}, -1, kRows, "xl/worksheets/sheet1.xml", "truncated"},
    {"sheet deflate data broken",
     [] {
       BuiltPackage pkg = BuildPackage(XlsxParts(Options()));
       size_t sheet = IndexOf(pkg, "xl/worksheets/sheet1.xml");
       // The damage begins half-way through the compressed data. How many rows decode before it
       // depends on the compressor, so the row count is again left open.
       FlipEntryData(pkg, sheet, pkg.entries[sheet].dataSize / 2, 8);
       return pkg;
     },
     {"Sheet1", "Sheet2"}, -1, kRows, "xl/worksheets/sheet1.xml", "truncated"},
    {"workbook relationships lost", [] { return Without({"xl/_rels/workbook.xml.rels"}); },
     {"Sheet1", "Sheet2"}, kRows, kRows, "xl/_rels/workbook.xml.rels", "rebuilt"},
    {"workbook lost", [] { return Without({"xl/workbook.xml"}); },
     {"Recovered sheet 1", "Recovered sheet 2"}, kRows, kRows, "xl/workbook.xml", "rebuilt"},
    {"workbook and content types lost", [] { return Without({"xl/workbook.xml", "[Content_Types].xml"}); },
     {"Recovered sheet 1", "Recovered sheet 2"}, kRows, kRows, "xl/workbook.xml", "rebuilt"},
    {"workbook and its relationships lost", [] { return Without({"xl/workbook.xml", "xl/_rels/workbook.xml.rels"}); },
     {"Recovered sheet 1", "Recovered sheet 2"}, kRows, kRows, "xl/_rels/workbook.xml.rels", "rebuilt"},
    {"relationships of a workbook under another name lost",
     [] {
       std::vector<ZipEntry> parts = XlsxParts(Options());
       std::vector<ZipEntry> renamed;
       for (ZipEntry& e : parts) {
         // Leaving the relationships out of the new list is the damage itself. The rename makes
         // sure the repair derives the name xl/_rels/book.xml.rels from the main part instead of
         // assuming the usual one.
         if (e.name == "xl/_rels/workbook.xml.rels") continue;
         if (e.name == "xl/workbook.xml") e.name = "xl/book.xml";
         // The package relationships and the content types name the main part.
         size_t at = e.data.find("xl/workbook.xml");
         // 15 is the length of "xl/workbook.xml". The first mention in a part is replaced, and the
         // workbook itself, already renamed by the line above, is left alone.
         if (e.name != "xl/book.xml" && at != std::string::npos) e.data.replace(at, 15, "xl/book.xml");
         renamed.push_back(e);
       }
       return BuildPackage(renamed);
     },
     {"Sheet1", "Sheet2"}, kRows, kRows, "xl/_rels/book.xml.rels", "rebuilt"},
    {"table and comments of a sheet lost",
     [] {
       std::vector<ZipEntry> parts = XlsxParts(Options());
       // The sheet gets references to rId1 and rId2, while only the relationships part is added
       // below, not the table, drawing or comments it targets. The repaired workbook must still
       // open, with its cells complete.
       for (ZipEntry& e : parts)
         if (e.name == "xl/worksheets/sheet1.xml")
           e.data.insert(e.data.rfind("</worksheet>"),
                         std::string("<legacyDrawing xmlns:r=\"") + kRelNs + "\" r:id=\"rId2\"/>"
                         "<tableParts xmlns:r=\"" + kRelNs + "\" count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>");
       const std::string base = std::string(kRelNs) + "/";
       parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + base + "table\" Target=\"../tables/table1.xml\"/>"
                        "<Relationship Id=\"rId2\" Type=\"" + base + "vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/>"
                        "<Relationship Id=\"rId3\" Type=\"" + base + "comments\" Target=\"../comments1.xml\"/></Relationships>"});
       return BuildPackage(parts);
     },
     {"Sheet1", "Sheet2"}, kRows, kRows, "xl/worksheets/_rels/sheet1.xml.rels", "kept"},
    {"workbook cut inside its list of sheets",
     [] { return CutLastPartAt(LastAndStored(XlsxParts(Options()), "xl/workbook.xml"), "<sheet name=\"Sheet2\"", 12); },
     {"Sheet1", "Recovered sheet 2"}, kRows, kRows, "xl/workbook.xml", "truncated"},
    {"second sheet lost", [] { return Without({"xl/worksheets/sheet2.xml"}); },
     {"Sheet1"}, kRows, kRows, "xl/workbook.xml", "kept"},
    {"second sheet unreadable",
     [] {
       BuiltPackage pkg = BuildPackage(XlsxParts(Options()));
       SetLocalMethod(pkg, IndexOf(pkg, "xl/worksheets/sheet2.xml"), 99);  // decodes to nothing but zeros
       return pkg;
     },
     {"Sheet1"}, kRows, kRows, "xl/worksheets/sheet2.xml", "dropped"},
    {"shared strings lost", [] { return Without({"xl/sharedStrings.xml"}); },
     {"Sheet1", "Sheet2"}, kRows, 0, "xl/worksheets/sheet1.xml", "kept"},
    {"styles lost", [] { return Without({"xl/styles.xml"}); },
     {"Sheet1", "Sheet2"}, kRows, kRows, "xl/_rels/workbook.xml.rels", "kept"},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const XlsxCase& c, std::ostream* out) { *out << c.name; }

class SalvageWorkbook : public SalvagePackage, public ::testing::WithParamInterface<XlsxCase> {};

TEST_P(SalvageWorkbook, OpensWithEveryCellThatSurvived) {
  const XlsxCase& c = GetParam();
  std::string repaired = Repair(c.damage(), "book.xlsx");

  const PartSalvage* entry = Reported(c.part);
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(entry, nullptr) << c.part;
  EXPECT_EQ(entry->action, c.action) << entry->detail;

  json seen = Consumer({"openpyxl", repaired});
  ASSERT_TRUE(seen.is_object() && seen.contains("sheets")) << seen.dump();
  // The vectors are compared whole, so a changed order or an extra sheet fails as much as a
  // missing one.
  EXPECT_EQ(seen["sheets"].get<std::vector<std::string>>(), c.sheets);
  // Every sheet still listed: numbers as written, text where its string survived, nothing else.
  for (size_t s = 1; s <= c.sheets.size(); ++s) {
    const json& cells = seen["cells"][c.sheets[s - 1]];
    // The cases damage the rows of the first sheet at most, so a later sheet that is still listed
    // must have all its rows.
    int rowsKept = s == 1 ? c.rowsKept : kRows;
    int present = 0;
    for (int r = 1; r <= kRows; ++r) {
      SCOPED_TRACE("sheet " + std::to_string(s) + " row " + std::to_string(r));
      std::string a = "A" + std::to_string(r);
      // Column A stands for its row. A missing row must lie past the kept count and a present one
      // within it, so a known count means exactly rows 1 to that number. With -1 either is
      // accepted.
      if (!cells.contains(a)) {
        if (rowsKept >= 0) {
          EXPECT_GT(r, rowsKept);
        }
        continue;
      }
      ++present;
      EXPECT_TRUE(rowsKept < 0 || r <= rowsKept);
      for (int col = 1; col <= kColumns; ++col) {
        std::string ref = std::string(1, static_cast<char>('A' + col - 1)) + std::to_string(r);
        ASSERT_TRUE(cells.contains(ref)) << ref;
        // The value encodes its own position, so a cell that moved is noticed: C8 on the second
        // sheet holds 8 * 1000 + 3 + 2 * 1000000 = 2008003.
        EXPECT_EQ(cells[ref].get<long>(), r * 1000 + col + static_cast<long>(s) * 1000000);
      }
      // The text sits in the column after the numbers, here D. With nine strings kept, D9 must
      // show text-8 and D10 must be absent.
      std::string text = std::string(1, static_cast<char>('A' + kColumns)) + std::to_string(r);
      if (r - 1 < c.stringsKept) {
        // Comparing dumps lets a missing cell, or one of another type, fail with readable output
        // instead of throwing from a conversion.
        EXPECT_EQ(cells.value(text, json()).dump(), json("text-" + std::to_string(r - 1)).dump());
      } else {
        EXPECT_FALSE(cells.contains(text));
      }
    }
    // A whole row has three numbers and one text, so seven rows give 28 cells. A remainder after
    // dividing by four would betray a partly restored row. This works because the cases with -1
    // keep all their strings.
    if (rowsKept >= 0) EXPECT_EQ(present, rowsKept);
    else EXPECT_EQ(cells.size() % (kColumns + 1), 0u);  // only whole rows came back
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, SalvageWorkbook, ::testing::ValuesIn(kXlsxCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so "styles lost" becomes "styles_lost". Two cases must not
                           // become equal by this, as test names have to be unique.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(SalvagePackage, DocumentsAndPresentationsOpenInLibreOffice) {
  std::vector<std::string> paragraphs;
  for (int i = 1; i <= 12; ++i) paragraphs.push_back("Paragraph number " + std::to_string(i));

  // A document whose body was cut inside its ninth paragraph.
  std::string cutDocument = Repair(CutLastPartAt(LastAndStored(DocxParts(paragraphs), "word/document.xml"), "number 9", 4), "cut.docx");
  // Asked before the next Repair() call, since Reported() takes a part name only and nothing that
  // tells one repaired file from another.
  const PartSalvage* body = Reported("word/document.xml");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->action, "truncated");

  // A presentation that lost the relationships of its main part.
  BuiltPackage slides = BuildPackage(PptxParts(3));
  RemoveEntry(slides, IndexOf(slides, "ppt/_rels/presentation.xml.rels"));
  std::string lostRels = Repair(slides, "rels.pptx");
  const PartSalvage* rels = Reported("ppt/_rels/presentation.xml.rels");
  ASSERT_NE(rels, nullptr);
  EXPECT_EQ(rels->action, "rebuilt");

  // A presentation whose third slide part is gone.
  BuiltPackage twoLeft = BuildPackage(PptxParts(3));
  RemoveEntry(twoLeft, IndexOf(twoLeft, "ppt/slides/slide3.xml"));
  std::string lostSlide = Repair(twoLeft, "slide.pptx");

  // One LibreOffice run opens the three files, and the answers are keyed by the paths passed in.
  json seen = Consumer({"soffice", (m_dir / "out").string(), cutDocument, lostRels, lostSlide});
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  std::string text = seen[cutDocument].value("text", "");
  // The line break in the search keeps "number 1" from matching "number 10". The cut falls after
  // "numb" in paragraph 9, whose remains are left unjudged.
  for (int i = 1; i <= 8; ++i) EXPECT_NE(text.find("Paragraph number " + std::to_string(i) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("number 10"), std::string::npos);
  EXPECT_EQ(seen[lostRels].value("pages", 0), 3) << seen[lostRels].dump();
  // The lost slide must be gone from the presentation's list too, not shown as an empty third
  // page.
  EXPECT_EQ(seen[lostSlide].value("pages", 0), 2) << seen[lostSlide].dump();
}

}  // namespace
