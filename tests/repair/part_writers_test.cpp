// The two bookkeeping parts as written: golden bytes, the content-types routes, the main part.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repair/package/office_file.h"
#include "tests/support/package_writer.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Sets up a package object over a temporary folder with a hand-made file list, lets it write
// [Content_Types].xml or _rels/.rels, and compares the file with the expected text byte for byte.
// Make has to come before a write, as it fills the extension table and sets the work folder and
// the list. The listed parts are not created on disk; the one part that is, docProps/custom.xml,
// is there to switch its relationship on. Expected texts are put together from lines ending in CR
// LF, so indentation, attribute order and line ends are all pinned.
const std::string kCrLf = "\r\n";

// The kind must be 'x', 'p' or 'w'; another letter would leave the pointer null for the calls that
// follow. The list is taken by value and moved in, so a table row passed by a test stays
// unchanged.
std::unique_ptr<COfficeFile> Make(char kind, const TempDir& dir, std::vector<std::u16string> list) {
  std::unique_ptr<COfficeFile> file;
  if (kind == 'x') file = std::make_unique<CExcelFile>();
  if (kind == 'p') file = std::make_unique<CPowerpoint>();
  if (kind == 'w') file = std::make_unique<CWordFile>();
  file->InitExtensionCodes();
  file->m_workFolder = dir.Slash16();
  file->m_fileList = std::move(list);
  return file;
}

// Finds the concrete class by dynamic_cast and calls WriteContentTypes on that type; a cast that
// doesn't fit gives null and is skipped. A further package class would need its own line here, or
// nothing would be written for it.
void WriteTypes(COfficeFile& file) {
  if (auto* x = dynamic_cast<CExcelFile*>(&file)) x->WriteContentTypes();
  if (auto* p = dynamic_cast<CPowerpoint*>(&file)) p->WriteContentTypes();
  if (auto* w = dynamic_cast<CWordFile*>(&file)) w->WriteContentTypes();
}

// Each line gets its line end, the last one included, and an empty vector gives an empty string.
// The EmptyList case relies on that: its expected file is just head and tail.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + kCrLf;
  return text;
}

// Built during static initialisation by Lines, which reads kCrLf. Globals of one source file are
// initialised from top to bottom, so kCrLf must stay defined above this.
const std::string kTypesHead = Lines({
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)",
    R"(    <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
    R"(    <Default Extension="xml" ContentType="application/xml"/>)",
});
const std::string kTypesTail = "</Types>" + kCrLf;

// Shows the order and the omissions in one list. Entries follow the file list and are not grouped,
// so the png default stands between overrides. Folders, .rels parts and [Content_Types].xml itself
// get no entry, image2.png adds nothing because image1.png already brought the png default, and
// thumbnail.jpeg outside a media folder becomes an override without a type.
TEST(ContentTypesWriter, WorkedExampleByteForByte) {
  TempDir dir;
  auto file = Make('x', dir,
                   {u"docProps", u"docProps/app.xml", u"docProps/core.xml", u"docProps/thumbnail.jpeg", u"xl", u"xl/_rels",
                    u"xl/_rels/workbook.xml.rels", u"xl/media", u"xl/media/image1.png", u"xl/media/image2.png",
                    u"xl/printerSettings", u"xl/printerSettings/printerSettings1.bin", u"xl/styles.xml",
                    u"xl/workbook.xml", u"xl/worksheets", u"xl/worksheets/sheet1.xml", u"[Content_Types].xml", u"_rels",
                    u"_rels/.rels"});
  WriteTypes(*file);
  const std::string expected =
      kTypesHead +
      Lines({
          R"(    <Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)",
          R"(    <Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)",
          R"(    <Override PartName="/docProps/thumbnail.jpeg"/>)",
          R"(    <Default Extension="png" ContentType="image/png"/>)",
          R"(    <Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"/>)",
          R"(    <Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)",
          R"(    <Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)",
          R"(    <Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
      }) +
      kTypesTail;
  EXPECT_EQ(ReadFile(dir / "[Content_Types].xml"), expected);
}

// Holds only what varies between cases; the test adds the head, the indent and the tail. An empty
// children list means that no part in the list earned an entry.
struct RoutesCase {
  const char* name;
  char kind;
  std::vector<std::u16string> list;
  std::vector<std::string> children;  // lines after the two fixed defaults, without the indent
  std::string printed;
};

// Has to be defined before the table below, which joins it into a row during static
// initialisation.
const std::string kOle = "application/vnd.openxmlformats-officedocument.oleObject";

// The folder decides the route and the first file of an extension decides its type. In
// FirstBinDecides the activeX file comes first, so the later oleObject1.bin adds no second bin
// default. Extensions start at the first dot: image1.tmp.png gives "tmp.png" and "x." gives "".
// Thumbs.db takes three routes: dropped at the root, an override under xl, a db default under
// xl/media.
const RoutesCase kRoutesCases[] = {
    {"EmptyList", 'x', {}, {}, ""},
    {"ImageRule", 'x', {u"xl/media/image1.jpg", u"xl/media/logo.svg"},
     {R"(<Default Extension="jpg" ContentType="image/jpeg"/>)", R"(<Default Extension="svg" ContentType="image/svg+xml"/>)"}, ""},
    {"ExtensionsAreCaseSensitive", 'x', {u"xl/media/image2.png", u"xl/media/IMAGE3.PNG", u"xl/media/image4.png"},
     {R"(<Default Extension="png" ContentType="image/png"/>)", R"(<Default Extension="PNG" ContentType="image/PNG"/>)"}, ""},
    {"ExtensionFromTheFirstDot", 'x', {u"xl/media/image1.tmp.png", u"xl/media/x."},
     {R"(<Default Extension="tmp.png" ContentType="image/tmp.png"/>)", R"(<Default Extension="" ContentType="image/"/>)"}, ""},
    {"OleObjectsDroppedInWorkbooks", 'x', {u"xl/embeddings/oleObject1.bin"}, {}, ""},
    {"OleObjectsKeptInDocuments", 'w', {u"word/embeddings/oleObject1.bin"},
     {R"(<Default Extension="bin" ContentType=")" + kOle + R"("/>)"}, ""},
    {"FirstBinDecides", 'w', {u"word/activeX/activeX1.bin", u"word/embeddings/oleObject1.bin"},
     {R"(<Default Extension="bin" ContentType="application/vnd.ms-office.activeX"/>)"}, ""},
    {"ActiveXInWorkbooks", 'x', {u"xl/activeX/activeX1.xml", u"xl/activeX/activeX1.bin", u"xl/printerSettings/printerSettings1.bin"},
     {R"(<Default Extension="bin" ContentType="application/vnd.ms-office.activeX"/>)"}, ""},
    {"ThumbsOnlyDroppedAtTheRoot", 'x', {u"Thumbs.db", u"xl/Thumbs.db", u"xl/media/Thumbs.db"},
     {R"(<Override PartName="/xl/Thumbs.db"/>)", R"(<Default Extension="db" ContentType="image/db"/>)"}, ""},
    {"VmlInWorkbooks", 'x', {u"xl/drawings/vmlDrawing1.vml"}, {R"(<Default Extension="vml"/>)"}, ""},
    {"VmlAndPrinterSettingsInDocuments", 'w', {u"word/vmlDrawing1.vml", u"word/printerSettings/printerSettings1.bin"},
     {R"(<Override PartName="/word/vmlDrawing1.vml"/>)", R"(<Override PartName="/word/printerSettings/printerSettings1.bin"/>)"},
     "unknow context type.\nunknow context type.\n"},
    {"CustomXmlDataLeftToTheXmlDefault", 'x',
     {u"customXml", u"customXml/item1.xml", u"customXml/itemProps1.xml", u"customXml/_rels", u"customXml/_rels/item1.xml.rels",
      u"customXml/item2.bin"},
     {R"(<Override PartName="/customXml/itemProps1.xml" ContentType="application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/>)",
      R"(<Override PartName="/customXml/item2.bin"/>)"},
     ""},
    {"PresentationCatalogueWithSpreadsheetTable", 'p',
     {u"ppt/presentation.xml", u"ppt/notesSlides/notesSlide1.xml", u"ppt/media/image1.emf", u"ppt/embeddings/oleObject1.bin",
      u"ppt/printerSettings/printerSettings1.bin"},
     {R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)",
      R"(<Override PartName="/ppt/notesSlides/notesSlide1.xml"/>)", R"(<Default Extension="emf" ContentType="image/x-emf"/>)",
      R"(<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"/>)"},
     "unknow partname"},
    {"FolderWithADotIsACandidate", 'x', {u"xl/odd.folder", u"xl/odd.folder/a.xml"},
     {R"(<Override PartName="/xl/odd.folder"/>)", R"(<Override PartName="/xl/odd.folder/a.xml"/>)"}, ""},
    {"MarkupIsEscaped", 'x', {u"xl/a&b<c>.xml", u"xl/media/\u00e9t\u00e9.png"},
     {R"(<Override PartName="/xl/a&amp;b&lt;c&gt;.xml"/>)", "<Default Extension=\"png\" ContentType=\"image/png\"/>"}, ""},
};

// Prints the case name in failure messages in place of the raw bytes of the struct.
void PrintTo(const RoutesCase& c, std::ostream* os) { *os << c.name; }

class ContentTypesRoutes : public ::testing::TestWithParam<RoutesCase> {};

TEST_P(ContentTypesRoutes, ChildrenInCandidateOrder) {
  const RoutesCase& c = GetParam();
  TempDir dir;
  auto file = Make(c.kind, dir, c.list);
  ::testing::internal::CaptureStdout();
  // Capturing spans only this call, so the text compared next comes from the writer and not from
  // the set-up.
  WriteTypes(*file);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  std::vector<std::string> indented;
  // Children are indented by four spaces in the file, as are the two fixed defaults in the head.
  for (const std::string& child : c.children) indented.push_back("    " + child);
  EXPECT_EQ(ReadFile(dir / "[Content_Types].xml"), kTypesHead + Lines(indented) + kTypesTail);
}

// The name field doubles as the test name, so it must be unique in the table and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContentTypesRoutes, ::testing::ValuesIn(kRoutesCases),
                         [](const ::testing::TestParamInfo<RoutesCase>& info) { return std::string(info.param.name); });

// Writes twice with the same object. If the extensions already seen were kept from the first run,
// the second file would lack its png and jpeg defaults.
TEST(ContentTypesWriter, EveryRunStartsAfresh) {
  TempDir dir;
  auto file = Make('x', dir, {u"xl/media/image1.png", u"xl/media/image1.jpeg"});
  WriteTypes(*file);
  const std::string first = ReadFile(dir / "[Content_Types].xml");
  // Removed so that the next read can't find the first run's file; otherwise a second run that
  // wrote nothing would pass.
  fs::remove(dir / "[Content_Types].xml");
  WriteTypes(*file);
  EXPECT_EQ(ReadFile(dir / "[Content_Types].xml"), first);
  // Guards the comparison above against being met by two outputs that both lack the image entries.
  EXPECT_NE(first.find(R"(Extension="png")"), std::string::npos);
}

// The order Id, Type, Target and the indent belong to the expected bytes. Values are put in
// unescaped, so they must not contain markup characters.
std::string Relationship(const char* id, const std::string& type, const std::string& target) {
  return R"(    <Relationship Id=")" + std::string(id) + R"(" Type=")" + type + R"(" Target=")" + target + R"("/>)";
}

// Ends in a slash so that the kind can be appended directly. The core properties relationship has
// a different base and is written out in full below.
const std::string kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The ids are not in numeric order in the file: rId3, rId2, rId1, and then rId4 when custom
// properties exist. The encoding in the declaration is lower case here, unlike in the content
// types file, and a byte comparison notices the difference.
std::string ExpectedRels(const std::string& mainTarget, bool custom) {
  std::vector<std::string> lines = {
      R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)",
      Relationship("rId3", kDocRel + "extended-properties", "docProps/app.xml"),
      Relationship("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                   "docProps/core.xml"),
      Relationship("rId1", kDocRel + "officeDocument", mainTarget)};
  if (custom) lines.push_back(Relationship("rId4", kDocRel + "custom-properties", "docProps/custom.xml"));
  lines.push_back("</Relationships>");
  return Lines(lines);
}

TEST(RelationshipsWriter, GoldenBytesWithAndWithoutCustomProperties) {
  TempDir dir;
  auto file = Make('x', dir, {u"xl", u"xl/_rels", u"xl/_rels/workbook.xml.rels", u"xl/workbook.xml"});
  // The list names neither docProps/app.xml nor docProps/core.xml, yet both relationships are
  // expected: they are written whatever the list holds.
  file->WriteRelationships();  // the _rels folder is missing and gets created
  EXPECT_EQ(ReadFile(dir / "_rels" / ".rels"), ExpectedRels("xl/workbook.xml", false));

  // Put on disk only, while the word-processing object below gets an empty list. The rId4 line
  // thus depends on the file in the work folder and not on the list.
  testsupport::WriteFile(dir / "docProps" / "custom.xml", "<Properties/>");
  auto word = Make('w', dir, {});
  // Writes over the .rels file of the workbook in the same folder, so the comparison also shows
  // that the old content is replaced and not added to.
  word->WriteRelationships();
  EXPECT_EQ(ReadFile(dir / "_rels" / ".rels"), ExpectedRels("word/document.xml", true));
}

struct MainPartCase {
  const char* name;
  char kind;
  std::vector<std::u16string> list;
  std::string target;
};

// A part's own .rels file contains the main part's name but must not be taken for it, even when
// listed first. The standard location wins over an earlier match such as xl/old/workbook.xml;
// failing that, a match elsewhere is used, and with no match the standard name is written anyway.
// Documents don't search: word/document2.xml still gives word/document.xml, whereas
// ppt/presentation2.xml is accepted for presentations.
const MainPartCase kMainPartCases[] = {
    {"WorkbookAfterItsRels", 'x', {u"xl/_rels/workbook.xml.rels", u"xl/workbook.xml"}, "xl/workbook.xml"},
    {"WorkbookMissing", 'x', {u"xl/_rels/workbook.xml.rels", u"xl/worksheets/sheet1.xml"}, "xl/workbook.xml"},
    {"WorkbookElsewhere", 'x', {u"xl", u"workbook.xml", u"xl/styles.xml"}, "workbook.xml"},
    {"StandardNameWins", 'x', {u"xl/old/workbook.xml", u"xl/workbook.xml"}, "xl/workbook.xml"},
    {"Presentation", 'p', {u"ppt/_rels/presentation.xml.rels", u"ppt/presentation.xml"}, "ppt/presentation.xml"},
    {"PresentationMissing", 'p', {u"ppt/slides/slide1.xml"}, "ppt/presentation.xml"},
    {"PresentationElsewhere", 'p', {u"ppt/presentation2.xml"}, "ppt/presentation2.xml"},
    {"DocumentAlwaysStandard", 'w', {u"word/document2.xml"}, "word/document.xml"},
};

void PrintTo(const MainPartCase& c, std::ostream* os) { *os << c.name; }

class MainPartTarget : public ::testing::TestWithParam<MainPartCase> {};

TEST_P(MainPartTarget, IsThePartFound) {
  const MainPartCase& c = GetParam();
  TempDir dir;
  auto file = Make(c.kind, dir, c.list);
  file->WriteRelationships();
  // Custom properties are never expected here, because each case has a fresh folder without
  // docProps/custom.xml.
  EXPECT_EQ(ReadFile(dir / "_rels" / ".rels"), ExpectedRels(c.target, false));
}

INSTANTIATE_TEST_SUITE_P(Cases, MainPartTarget, ::testing::ValuesIn(kMainPartCases),
                         [](const ::testing::TestParamInfo<MainPartCase>& info) { return std::string(info.param.name); });

}  // namespace
