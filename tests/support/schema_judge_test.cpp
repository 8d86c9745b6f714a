// The judge itself: the intact fixtures pass, Markup Compatibility is applied as a consumer
// applies it, and the faults a repair must never write are caught.
#include "tests/support/schema_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/package_writer.h"

using namespace testsupport;

namespace {

// Judges each part of a package. A NotJudged verdict passes the first check but adds nothing to
// the count, so a package whose parts all come back NotJudged fails at the end instead of passing
// with nothing checked.
void ExpectEveryJudgedPartValid(const std::vector<ZipEntry>& parts, const char* what) {
  int judged = 0;
  for (const ZipEntry& part : parts) {
    SchemaJudgement j = JudgePart(part.data);
    EXPECT_NE(j.verdict, SchemaVerdict::Invalid) << what << " " << part.name << ": " << j.errors;
    if (j.verdict == SchemaVerdict::Valid) ++judged;
  }
  EXPECT_GT(judged, 0) << what;
}

// An empty schema folder skips the test rather than failing it.
TEST(SchemaJudge, IntactFixturesValidate) {
  if (testsupport::SchemaFolder().empty()) GTEST_SKIP() << "the part schemas are not on this machine (see tests/schemas/README.md)";

  ExpectEveryJudgedPartValid(XlsxParts({}), "workbook");
  XlsxOptions plain;
  plain.sheets = 3;
  plain.sharedStrings = false;
  ExpectEveryJudgedPartValid(XlsxParts(plain), "workbook without strings");
  ExpectEveryJudgedPartValid(DocxParts({"One", "Two and three"}), "document");
  ExpectEveryJudgedPartValid(PptxParts(3), "presentation");
}

// Pieces of one opening tag. This one stops before the closing bracket, so a case can append the
// namespace declarations below, each starting with its own space, and then has to close the tag
// itself.
constexpr const char* kSheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
constexpr const char* kMc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
constexpr const char* kX14 = " xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"";

struct JudgeCase {
  const char* name;
  std::string xml;
  SchemaVerdict verdict;
};

TEST(SchemaJudge, MarkupCompatibilityAndFaults) {
  if (testsupport::SchemaFolder().empty()) GTEST_SKIP() << "the part schemas are not on this machine (see tests/schemas/README.md)";

  // A std::string copy, because two const char pointers cannot be joined with +, as the cases do
  // with the constants.
  const std::string sheet = kSheet;
  // The x14ac:dyDescent cases form a pair: the same attribute is Valid with mc:Ignorable and
  // Invalid without it, so the declaration alone makes the difference. In the alternate content
  // case the Choice holds an element no schema knows, so the part can be Valid just when the
  // Choice is discarded and sheetData from the Fallback takes its place.
  const JudgeCase cases[] = {
      {"plain sheet", sheet + "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>",
       SchemaVerdict::Valid},
      {"ignorable attribute dropped",
       sheet + kMc + kX14 + " mc:Ignorable=\"x14ac\"><sheetData><row r=\"1\" x14ac:dyDescent=\"0.25\"/></sheetData></worksheet>",
       SchemaVerdict::Valid},
      {"ignorable element dropped",
       sheet + kMc + kX14 + " mc:Ignorable=\"x14ac\"><x14ac:extra/><sheetData/></worksheet>", SchemaVerdict::Valid},
      {"unknown namespace not declared ignorable",
       sheet + kX14 + "><sheetData><row r=\"1\" x14ac:dyDescent=\"0.25\"/></sheetData></worksheet>",
       SchemaVerdict::Invalid},
      {"alternate content becomes its fallback",
       sheet + kMc + "><mc:AlternateContent><mc:Choice Requires=\"x14\"><bogus/></mc:Choice>"
                     "<mc:Fallback><sheetData/></mc:Fallback></mc:AlternateContent></worksheet>",
       SchemaVerdict::Valid},
      {"a value where a row must stand", sheet + "><sheetData><v>1</v></sheetData></worksheet>", SchemaVerdict::Invalid},
      {"a name spliced across damage",
       "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
       "<p:nvGrpSpPrrmAutofit/></p:spTree></p:cSld></p:sld>",
       SchemaVerdict::Invalid},
      {"a table without grid and rows",
       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
       "<w:tbl><w:tblPr/></w:tbl></w:body></w:document>",
       SchemaVerdict::Invalid},
      {"not well-formed", sheet + "><sheetData>", SchemaVerdict::Invalid},
      {"relationships are not judged",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>", SchemaVerdict::NotJudged},
  };
  // EXPECT_EQ does not stop the loop, so one run reports all failing cases by name.
  for (const JudgeCase& c : cases) {
    SchemaJudgement j = JudgePart(c.xml);
    EXPECT_EQ(j.verdict, c.verdict) << c.name << ": " << j.errors;
  }
}

}  // namespace
