// Content types from part names (per format) and from extensions (per variant and folder kind).
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "port/text.h"
#include "repair/package/catalogue.h"
#include "repair/package/office_file.h"

namespace {

// Feeds tables of part names and extensions to SetPartContentType and
// CExcelFile::SetDefaultContentType, then reads the answer back from the ContentType attribute of
// a fresh tinyxml2 element. Each table row becomes a test case of its own. A missing attribute is
// how a lookup without a match shows itself: part rows write it as "", extension rows as nullopt.
// The extension code table has to be filled by InitExtensionCodes before a lookup, and plain tests
// pin how lookups change it, where the miss text goes by default and which main type a path's
// extension selects.
const char* const kSml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
const char* const kPml = "application/vnd.openxmlformats-officedocument.presentationml.";
const char* const kWml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
const char* const kDml = "application/vnd.openxmlformats-officedocument.drawingml.";
const char* const kOff = "application/vnd.openxmlformats-officedocument.";

// Both outcomes of a lookup are compared exactly: the type set on the element and the text written
// to the stream. Because "" stands for no match, a row can't tell a missing attribute from an
// empty one. The type is a std::string since the rows are joined from prefix and tail at run time.
struct PartCase {
  PackageFormat format;
  const char16_t* partName;
  std::string type;  // "" when no rule matches
  const char* printed;
};

// The prefix already ends in a dot, so the argument is only the tail: Sml("styles+xml") gives
// "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml". One side has to become
// a std::string first, as two character pointers can't be added.
std::string Sml(const char* t) { return std::string(kSml) + t; }
std::string Pml(const char* t) { return std::string(kPml) + t; }
std::string Wml(const char* t) { return std::string(kWml) + t; }
std::string Dml(const char* t) { return std::string(kDml) + t; }
std::string Off(const char* t) { return std::string(kOff) + t; }

constexpr PackageFormat X = PackageFormat::Spreadsheet;
constexpr PackageFormat P = PackageFormat::Presentation;
constexpr PackageFormat D = PackageFormat::WordProcessing;

// The same name can have different answers per format: theme2.xml has a type in presentations but
// none in the other two. Matching is case-sensitive, so sheet12.xml is found while Sheet1.xml and
// Document.xml are not. Misses differ too: spreadsheets print nothing, presentations print their
// text without a line break and word-processing ends its text with one.
const PartCase kPartCases[] = {
    // spreadsheet: one realistic name per row, then the odd cases
    {X, u"/xl/workbook.xml", Sml("sheet.main+xml"), ""},
    {X, u"/xl/worksheets/sheet12.xml", Sml("worksheet+xml"), ""},
    {X, u"/xl/styles.xml", Sml("styles+xml"), ""},
    {X, u"/docProps/app.xml", Off("extended-properties+xml"), ""},
    {X, u"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml", ""},
    {X, u"/docProps/custom.xml", Off("custom-properties+xml"), ""},
    {X, u"/xl/theme/theme1.xml", Off("theme+xml"), ""},
    {X, u"/xl/sharedStrings.xml", Sml("sharedStrings+xml"), ""},
    {X, u"/xl/pivotTables/pivotTable3.xml", Sml("pivotTable+xml"), ""},
    {X, u"/xl/pivotCache/pivotCacheDefinition1.xml", Sml("pivotCacheDefinition+xml"), ""},
    {X, u"/xl/pivotCache/pivotCacheRecords1.xml", Sml("pivotCacheRecords+xml"), ""},
    {X, u"/xl/tables/table1.xml", Sml("table+xml"), ""},
    {X, u"/xl/drawings/drawing1.xml", Off("drawing+xml"), ""},
    {X, u"/xl/diagrams/layout1.xml", Dml("diagramLayout+xml"), ""},
    {X, u"/xl/diagrams/quickStyle1.xml", Dml("diagramStyle+xml"), ""},
    {X, u"/xl/diagrams/data1.xml", Dml("diagramData+xml"), ""},
    {X, u"/xl/diagrams/colors1.xml", Dml("diagramColors+xml"), ""},
    {X, u"/xl/charts/chart1.xml", Dml("chart+xml"), ""},
    {X, u"/xl/charts/style1.xml", "application/vnd.ms-office.chartstyle+xml", ""},
    {X, u"/xl/charts/colors1.xml", "application/vnd.ms-office.chartcolorstyle+xml", ""},
    {X, u"/customXml/itemProps1.xml", Off("customXmlProperties+xml"), ""},
    {X, u"/customXml/itemProps2.xml", Off("customXmlProperties+xml"), ""},
    {X, u"/xl/calcChain.xml", Sml("calcChain+xml"), ""},
    {X, u"/xl/queryTables/queryTable1.xml", Sml("queryTable+xml"), ""},
    {X, u"/xl/connections.xml", Sml("connections+xml"), ""},
    {X, u"/xl/diagrams/drawing1.xml", "application/vnd.ms-office.drawingml.diagramDrawing+xml", ""},
    {X, u"/xl/externalLinks/externalLink1.xml", Sml("externalLink+xml"), ""},
    {X, u"/xl/comments1.xml", Sml("comments+xml"), ""},
    {X, u"/xl/worksheets/Sheet1.xml", "", ""},
    {X, u"/xl/theme/theme2.xml", "", ""},
    {X, u"/docProps/thumbnail.jpeg", "", ""},
    {X, u"/ppt/presentation.xml", "", ""},
    {X, u"/xl/_rels/workbook.xml.rels", Sml("sheet.main+xml"), ""},  // keys are substrings
    // presentation: its own rows first, the shared rows, the notes master last
    {P, u"/ppt/presentation.xml", Pml("presentation.main+xml"), ""},
    {P, u"/ppt/presProps.xml", Pml("presProps+xml"), ""},
    {P, u"/ppt/tableStyles.xml", Pml("tableStyles+xml"), ""},
    {P, u"/ppt/viewProps.xml", Pml("viewProps+xml"), ""},
    {P, u"/ppt/slideLayouts/slideLayout7.xml", Pml("slideLayout+xml"), ""},
    {P, u"/ppt/slideMasters/slideMaster1.xml", Pml("slideMaster+xml"), ""},
    {P, u"/ppt/slides/slide10.xml", Pml("slide+xml"), ""},
    {P, u"/ppt/theme/theme2.xml", Off("theme+xml"), ""},
    {P, u"/ppt/notesMasters/notesMaster1.xml", Pml("notesMaster+xml"), ""},
    {P, u"/docProps/app.xml", Off("extended-properties+xml"), ""},
    {P, u"/customXml/itemProps2.xml", Off("customXmlProperties+xml"), ""},
    {P, u"/ppt/charts/chart1.xml", "", "unknow partname"},
    {P, u"/ppt/notesSlides/notesSlide1.xml", "", "unknow partname"},
    {P, u"/xl/workbook.xml", "", "unknow partname"},
    // word-processing
    {D, u"/word/document.xml", Wml("document.main+xml"), ""},
    {D, u"/word/glossary/document.xml", Wml("document.main+xml"), ""},
    {D, u"/word/styles.xml", Wml("styles+xml"), ""},
    {D, u"/docProps/app.xml", Off("extended-properties+xml"), ""},
    {D, u"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml", ""},
    {D, u"/word/numbering.xml", Wml("numbering+xml"), ""},
    {D, u"/word/settings.xml", Wml("settings+xml"), ""},
    {D, u"/word/fontTable.xml", Wml("fontTable+xml"), ""},
    {D, u"/word/webSettings.xml", Wml("webSettings+xml"), ""},
    {D, u"/word/theme/theme1.xml", Off("theme+xml"), ""},
    {D, u"/word/footnotes.xml", Wml("footnotes+xml"), ""},
    {D, u"/word/endnotes.xml", Wml("endnotes+xml"), ""},
    {D, u"/customXml/itemProps1.xml", Off("customXmlProperties+xml"), ""},
    {D, u"/word/stylesWithEffects.xml", "application/vnd.ms-word.stylesWithEffects+xml", ""},
    {D, u"/word/charts/chart2.xml", Dml("chart+xml"), ""},
    {D, u"/word/header1.xml", Wml("header+xml"), ""},
    {D, u"/word/footer2.xml", Wml("footer+xml"), ""},
    {D, u"/word/diagrams/quickStyle1.xml", Dml("diagramStyle+xml"), ""},
    {D, u"/word/diagrams/colors1.xml", Dml("diagramColors+xml"), ""},
    {D, u"/word/diagrams/data1.xml", Dml("diagramData+xml"), ""},
    {D, u"/word/diagrams/layout1.xml", Dml("diagramLayout+xml"), ""},
    {D, u"/word/people.xml", Wml("people+xml"), ""},
    {D, u"/docProps/custom.xml", Off("custom-properties+xml"), ""},
    {D, u"/word/comments.xml", Wml("comments+xml"), ""},
    {D, u"/word/commentsIds.xml", Wml("commentsIds+xml"), ""},
    {D, u"/word/commentsExtended.xml", Wml("commentsExtended+xml"), ""},
    {D, u"/word/charts/colors1.xml", "application/vnd.ms-office.chartcolorstyle+xml", ""},
    {D, u"/word/charts/style1.xml", "application/vnd.ms-office.chartstyle+xml", ""},
    {D, u"/word/diagrams/drawing1.xml", "application/vnd.ms-office.drawingml.diagramDrawing+xml", ""},
    {D, u"/customXml/itemProps2.xml", "", "unknow context type.\n"},
    {D, u"/word/theme/theme2.xml", "", "unknow context type.\n"},
    {D, u"/word/Document.xml", "", "unknow context type.\n"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PartCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const PartCase& c, std::ostream* os) { *os << port::ToUtf8(c.partName); }

// The plain TEST further down uses this name as well. They don't clash, because the parameterised
// cases are registered under "Rows/PartNameCatalogue"; a filter of "PartNameCatalogue.*" therefore
// selects only the plain one.
class PartNameCatalogue : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartNameCatalogue, GivesTheTypeOfTheFirstMatchingRow) {
  const PartCase& c = GetParam();
  tinyxml2::XMLDocument document;
  // The document owns the element even though it is never linked into the tree, so the document
  // must outlive each use of the pointer.
  tinyxml2::XMLElement* element = document.NewElement("Override");
  std::ostringstream printed;
  SetPartContentType(c.format, c.partName, element, printed);
  const char* type = element->Attribute("ContentType");
  // Attribute returns null when nothing was set, and a std::string must not be built from null,
  // hence the check before the comparison.
  EXPECT_EQ(type ? std::string(type) : std::string(), c.type);
  EXPECT_EQ(printed.str(), c.printed);
}

// Cases are named by row index, since test names allow only letters, digits and underscores and
// the part names contain slashes and dots. The workbook row is case0; a row inserted in the middle
// renames all rows after it.
INSTANTIATE_TEST_SUITE_P(Rows, PartNameCatalogue, ::testing::ValuesIn(kPartCases),
                         [](const ::testing::TestParamInfo<PartCase>& info) { return "case" + std::to_string(info.index); });

// Leaves out the stream argument to pin the default. One element serves all three calls, which
// works because a miss sets no attribute.
TEST(PartNameCatalogue, MissTextGoesToStandardOutput) {
  tinyxml2::XMLDocument document;
  tinyxml2::XMLElement* element = document.NewElement("Override");
  ::testing::internal::CaptureStdout();
  SetPartContentType(PackageFormat::WordProcessing, u"/word/unknown.xml", element);
  SetPartContentType(PackageFormat::Presentation, u"/ppt/unknown.xml", element);
  SetPartContentType(PackageFormat::Spreadsheet, u"/xl/unknown.xml", element);
  // The two texts run on in call order: the word-processing one brings its line break, the
  // presentation one has none, and the spreadsheet miss adds nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unknow context type.\nunknow partname");
  // Checked once for all three calls: an attribute set by an earlier call would still be there.
  EXPECT_EQ(element->Attribute("ContentType"), nullptr);
}

// An optional type keeps "no attribute" apart from an empty value. The folder kind is "" where the
// folder plays no part or isn't one of the special ones.
struct ExtensionCase {
  const char16_t* extension;
  const char16_t* folderKind;
  DefaultTypeVariant variant;
  std::optional<std::string> type;
};

constexpr DefaultTypeVariant S = DefaultTypeVariant::Spreadsheet;
constexpr DefaultTypeVariant Wv = DefaultTypeVariant::WordProcessing;

// For "bin" the answer depends on folder and variant together: printerSettings gives the printer
// settings type in the spreadsheet variant but oleObject in the word-processing one, while activeX
// gives the same type in both. Letter case counts: "jpg" becomes image/jpeg, but "JPG" is echoed
// as image/JPG. The whole extension is looked up, so "tmp" gives image/png and "tmp.png" gives
// image/tmp.png.
const ExtensionCase kExtensionCases[] = {
    {u"jpeg", u"", S, "image/jpeg"},
    {u"jpg", u"", S, "image/jpeg"},
    {u"JPG", u"", S, "image/JPG"},
    {u"png", u"", S, "image/png"},
    {u"PNG", u"", S, "image/PNG"},
    {u"gif", u"", S, "image/gif"},
    {u"bmp", u"", S, "image/bmp"},
    {u"svg", u"", S, "image/svg+xml"},
    {u"wdp", u"", S, "image/wdp"},
    {u"", u"", S, "image/"},
    {u"tmp.png", u"", S, "image/tmp.png"},
    {u"db", u"", Wv, "image/db"},
    {u"xlsx", u"", S, Sml("sheet")},
    {u"bin", u"activeX", S, "application/vnd.ms-office.activeX"},
    {u"bin", u"printerSettings", S, Sml("printerSettings")},
    {u"bin", u"", S, std::nullopt},
    {u"bin", u"activeX", Wv, "application/vnd.ms-office.activeX"},
    {u"bin", u"printerSettings", Wv, Off("oleObject")},
    {u"bin", u"", Wv, Off("oleObject")},
    {u"emf", u"", S, "image/x-emf"},
    {u"wmf", u"", Wv, "image/x-wmf"},
    {u"pptx", u"", S, Pml("presentation")},
    {u"xlsm", u"", S, "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {u"sldm", u"", S, "application/vnd.ms-powerpoint.slide.macroEnabled.12"},
    {u"xls", u"", S, "application/vnd.ms-excel"},
    {u"xlsb", u"", S, "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {u"ppt", u"", S, std::nullopt},
    {u"docx", u"", Wv, Wml("document")},
    {u"pptm", u"", S, "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {u"doc", u"", S, "application/msword"},
    {u"docm", u"", S, "application/vnd.ms-word.document.macroEnabled.12"},
    {u"sldx", u"", S, Pml("slide")},
    {u"tmp", u"", S, "image/png"},
    {u"svg+xml", u"", S, std::nullopt},
    {u"vml", u"", S, std::nullopt},
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
  *os << '"' << port::ToUtf8(c.extension) << "\" " << port::ToUtf8(c.folderKind);
}

class ExtensionTableCase : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTableCase, GivesTheRowsType) {
  const ExtensionCase& c = GetParam();
  // A new object for each row keeps the rows independent, because looking up an unknown extension
  // adds it to the object's table.
  CExcelFile file;
  file.InitExtensionCodes();
  tinyxml2::XMLDocument document;
  tinyxml2::XMLElement* element = document.NewElement("Default");
  // The variant is an argument, so the word-processing rows can run through a CExcelFile too.
  file.SetDefaultContentType(c.extension, c.folderKind, element, c.variant);
  const char* type = element->Attribute("ContentType");
  EXPECT_EQ(type ? std::optional<std::string>(type) : std::nullopt, c.type);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtensionTableCase, ::testing::ValuesIn(kExtensionCases),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                           // The index is used because extensions repeat ("bin" has several rows),
                           // can be empty and can contain dots, none of which works as a unique
                           // test name.
                           return "case" + std::to_string(info.index);
                         });

// A lookup here is not read-only: an unknown extension is inserted with the code of "jpeg", and
// later lookups find that entry.
TEST(ExtensionTable, UnknownLookupsGrowTheTableWithTheJpegCode) {
  CWordFile file;
  file.InitExtensionCodes();
  // Taken after InitExtensionCodes and before the first lookup, so the later checks count only
  // what lookups add. The known "jpeg" and "png" leave the size alone; the first "PNG" makes it
  // initial + 1 and the second adds nothing.
  const size_t initial = file.m_extensionCodes.size();
  const int32_t jpeg = file.ExtensionCode(u"jpeg");
  EXPECT_NE(file.ExtensionCode(u"png"), jpeg);
  EXPECT_EQ(file.m_extensionCodes.size(), initial);
  EXPECT_EQ(file.ExtensionCode(u"PNG"), jpeg);
  EXPECT_EQ(file.m_extensionCodes.size(), initial + 1);
  EXPECT_EQ(file.ExtensionCode(u"PNG"), jpeg);
  EXPECT_EQ(file.m_extensionCodes.size(), initial + 1);
  // code-unit order, shorter prefix first, upper case before lower case
  EXPECT_EQ(file.m_extensionCodes.begin()->first, u"PNG");
  // Both results of find are dereferenced unchecked, which relies on InitExtensionCodes having put
  // "xls" and "xlsb" in the table.
  EXPECT_LT(file.m_extensionCodes.find(u"xls")->first, file.m_extensionCodes.find(u"xlsb")->first);
}

}  // namespace

namespace {

// The main part of each variant, whatever the letter case of the name; the plain kinds and other
// names keep the catalogue's own type.
TEST(VariantMainContentType, FollowsTheExtensionInAnyCase) {
  // The last two rows mark the limits of the match: "xlsm" has no dot and so no extension, and
  // "xlsmx" shows that the extension must match as a whole, not just at its start.
  const struct {
    const char16_t* path;
    const char* type;  // nullptr: no variant
  } cases[] = {
      {u"/tmp/Book.XLSM", "application/vnd.ms-excel.sheet.macroEnabled.main+xml"},
      {u"a.xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"},
      {u"a.xlam", "application/vnd.ms-excel.addin.macroEnabled.main+xml"},
      {u"a.Dotm", "application/vnd.ms-word.template.macroEnabledTemplate.main+xml"},
      {u"a.ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml"},
      {u"a.potm", "application/vnd.ms-powerpoint.template.macroEnabled.main+xml"},
      {u"a.xlsx", nullptr},
      {u"a.DOCX", nullptr},
      {u"xlsm", nullptr},
      {u"a.xlsmx", nullptr},
  };
  for (const auto& c : cases) {
    // All rows share one test, so the trace adds the path to a failure message to tell which row
    // it came from.
    SCOPED_TRACE(port::ToUtf8(c.path));
    auto type = VariantMainContentType(c.path);
    if (c.type) {
      // Must be an ASSERT, since the next line dereferences the optional. A failure here ends the
      // test and leaves the remaining rows unchecked, while the EXPECT lines let the loop go on.
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(*type, c.type);
    } else {
      EXPECT_FALSE(type.has_value());
    }
  }
}

}  // namespace
