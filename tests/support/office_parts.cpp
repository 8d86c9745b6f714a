// Minimal Office packages (workbook, document, presentation) that real consumers open.
#include "tests/support/package_writer.h"

#include <string>

namespace testsupport {
namespace {

const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
const char* const kSheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kPmlNs = "http://schemas.openxmlformats.org/presentationml/2006/main";
const char* const kDmlNs = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A relationship carries no id of its own: Rels numbers the list by position, so the order in
// which these are pushed decides the ids.
struct Rel {
  std::string type;    // last segment of the relationship type
  std::string target;
};

// Ids run from rId1 in list order, and XML elsewhere that names an r:id depends on that order.
// Each type gets the officeDocument prefix, and targets are written unescaped.
std::string Rels(const std::vector<Rel>& rels) {
  std::string x = std::string(kXmlHead) + "<Relationships xmlns=\"" + kRelNs + "\">";
  for (size_t i = 0; i < rels.size(); ++i)
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kDocRel + "/" + rels[i].type +
         "\" Target=\"" + rels[i].target + "\"/>";
  return x + "</Relationships>";
}

// Override part names need a leading slash, which the ZIP entry names do not have. A part without
// an override falls back to the default for its extension, which is enough for the .rels parts.
std::string Types(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::string x = std::string(kXmlHead) + "<Types xmlns=\"" + kTypesNs + "\">" +
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& [part, type] : overrides) x += "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
  return x + "</Types>";
}

std::string ColumnName(int column) {  // 1-based
  std::string name;
  // Letters run from 1 to 26 with no zero digit, hence the column - 1 in both steps. Column 28
  // gives 27 % 26 = 1, a B, then 27 / 26 = 1, an A in front: AB. Column 26 gives Z and stops, and
  // 0 gives an empty name.
  for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

// Overwrites the method and descriptor of every part, so one setting holds for the whole package.
std::vector<ZipEntry> Finish(std::vector<ZipEntry> parts, uint16_t method, Descriptor descriptor) {
  for (auto& p : parts) {
    p.method = method;
    p.descriptor = descriptor;
  }
  return parts;
}

// Method, level and descriptor stay at ZipEntry's defaults unless Finish sets them afterwards.
ZipEntry Part(const std::string& name, std::string data) {
  ZipEntry e;
  e.name = name;
  e.data = std::move(data);
  return e;
}

// The single cell format points at index 0 of the fonts, fills, borders and cellStyleXfs lists, so
// each of them needs at least one element. Each count attribute must follow its list when an
// element is added. Spreadsheet programs reserve the first two fills for none and gray125, so both
// are present although no cell uses them.
const char* const kStyles =
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";

}  // namespace

// One pass over the sheets fills the content types, the workbook relationships, the sheet list and
// the sheet XML side by side. The lists are turned into parts only after the loop, when they are
// complete.
std::vector<ZipEntry> XlsxParts(const XlsxOptions& o) {
  const std::string sml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::vector<std::pair<std::string, std::string>> overrides = {{"/xl/workbook.xml", sml + "sheet.main+xml"},
                                                                {"/xl/styles.xml", sml + "styles+xml"}};
  std::vector<Rel> bookRels;
  std::string book = std::string(kXmlHead) + "<workbook xmlns=\"" + kSheetNs + "\" xmlns:r=\"" + kDocRel + "\"><sheets>";
  std::vector<ZipEntry> sheets;
  // Zero or a negative number counts as one string, which keeps the remainder below from dividing
  // by zero.
  const int strings = o.distinctStrings > 0 ? o.distinctStrings : 1;
  for (int s = 1; s <= o.sheets; ++s) {
    const std::string n = std::to_string(s);
    overrides.push_back({"/xl/worksheets/sheet" + n + ".xml", sml + "worksheet+xml"});
    // Sheet relationships are pushed before any other, so sheet n gets rId n, the id that the
    // workbook's sheet element names.
    bookRels.push_back({"worksheet", "worksheets/sheet" + n + ".xml"});
    book += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    std::string x = std::string(kXmlHead) + "<worksheet xmlns=\"" + kSheetNs + "\"><sheetData>";
    for (int r = 1; r <= o.rows; ++r) {
      const std::string rn = std::to_string(r);
      x += "<row r=\"" + rn + "\">";
      // The value tells where the cell is: sheet 2, row 3, column 4 holds 3 * 1000 + 4 + 2 *
      // 1000000 = 2003004. Values stay distinct while rows and columns are below 1000. The 64-bit
      // arithmetic leaves room for large fixtures.
      for (int c = 1; c <= o.columns; ++c)
        x += "<c r=\"" + ColumnName(c) + rn + "\"><v>" + std::to_string(int64_t(r) * 1000 + c + int64_t(s) * 1000000) + "</v></c>";
      // The string cell goes in the column after the last number and cycles through the table:
      // with 3 strings, rows 1 to 4 use indexes 0, 1, 2, 0. Every sheet starts again at index 0.
      if (o.sharedStrings)
        x += "<c r=\"" + ColumnName(o.columns + 1) + rn + "\" t=\"s\"><v>" + std::to_string((r - 1) % strings) + "</v></c>";
      x += "</row>";
    }
    x += "</sheetData></worksheet>";
    sheets.push_back(Part("xl/worksheets/sheet" + n + ".xml", std::move(x)));
  }
  book += "</sheets></workbook>";
  // Comes after the sheets so as not to shift their ids: with 2 sheets, the styles get rId3 and
  // the shared strings rId4.
  bookRels.push_back({"styles", "styles.xml"});
  std::vector<ZipEntry> parts;
  // The shared strings must be declared before Types and Rels turn the lists into text, though
  // their part is added last.
  if (o.sharedStrings) {
    overrides.push_back({"/xl/sharedStrings.xml", sml + "sharedStrings+xml"});
    bookRels.push_back({"sharedStrings", "sharedStrings.xml"});
  }
  // The order fixes the indexes that mutators such as RemoveEntry and FlipEntryData take: 0 to 4
  // are the parts up to the styles, sheet n is at 4 + n, and the shared strings come last.
  parts.push_back(Part("[Content_Types].xml", Types(overrides)));
  parts.push_back(Part("_rels/.rels", Rels({{"officeDocument", "xl/workbook.xml"}})));
  parts.push_back(Part("xl/workbook.xml", book));
  parts.push_back(Part("xl/_rels/workbook.xml.rels", Rels(bookRels)));
  parts.push_back(Part("xl/styles.xml", std::string(kXmlHead) + "<styleSheet xmlns=\"" + kSheetNs + "\">" + kStyles + "</styleSheet>"));
  for (auto& s : sheets) parts.push_back(std::move(s));
  if (o.sharedStrings) {
    // The count attribute is the number of cells that refer to the table, one per row and sheet,
    // while uniqueCount is the number of strings in it: 2 sheets of 10 rows give 20.
    const int used = o.rows * o.sheets;
    std::string x = std::string(kXmlHead) + "<sst xmlns=\"" + kSheetNs + "\" count=\"" + std::to_string(used) +
                    "\" uniqueCount=\"" + std::to_string(strings) + "\">";
    for (int i = 0; i < strings; ++i) x += "<si><t>text-" + std::to_string(i) + "</t></si>";
    parts.push_back(Part("xl/sharedStrings.xml", x + "</sst>"));
  }
  return Finish(std::move(parts), o.method, o.descriptor);
}

BuiltPackage BuildXlsx(const XlsxOptions& options) { return BuildPackage(XlsxParts(options)); }

// Paragraph text is inserted as it is, so an ampersand or a less-than sign must arrive already
// escaped. The xml:space attribute keeps leading and trailing spaces. The document refers to no
// other part and so gets no relationships part.
std::vector<ZipEntry> DocxParts(const std::vector<std::string>& paragraphs) {
  std::string doc = std::string(kXmlHead) +
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& p : paragraphs) doc += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  doc += "<w:sectPr/></w:body></w:document>";
  std::vector<ZipEntry> parts;
  parts.push_back(Part("[Content_Types].xml",
                       Types({{"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})));
  parts.push_back(Part("_rels/.rels", Rels({{"officeDocument", "word/document.xml"}})));
  parts.push_back(Part("word/document.xml", doc));
  return parts;
}

// A slide refers to the layout, the layout to the master, and the master to the theme, so even a
// deck with no slides carries all three. Every slide is blank and uses the same layout.
std::vector<ZipEntry> PptxParts(int slides) {
  const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
  const std::string ns = std::string(" xmlns:a=\"") + kDmlNs + "\" xmlns:r=\"" + kDocRel + "\" xmlns:p=\"" + kPmlNs + "\"";
  // The slide, master and layout share this tree; its one group is the mandatory root and holds no
  // shapes.
  const std::string emptyTree =
      "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
      "<p:grpSpPr/></p:spTree></p:cSld>";
  std::vector<std::pair<std::string, std::string>> overrides = {
      {"/ppt/presentation.xml", pml + "presentation.main+xml"},
      {"/ppt/slideMasters/slideMaster1.xml", pml + "slideMaster+xml"},
      {"/ppt/slideLayouts/slideLayout1.xml", pml + "slideLayout+xml"},
      {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"}};
  // The master must stay first, because the presentation XML names it as rId1. The theme takes
  // rId2, so slides begin at rId3.
  std::vector<Rel> presRels = {{"slideMaster", "slideMasters/slideMaster1.xml"}, {"theme", "theme/theme1.xml"}};
  std::string pres = std::string(kXmlHead) + "<p:presentation" + ns +
                     "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst>";
  std::vector<ZipEntry> slideParts;
  for (int i = 1; i <= slides; ++i) {
    const std::string n = std::to_string(i);
    overrides.push_back({"/ppt/slides/slide" + n + ".xml", pml + "slide+xml"});
    presRels.push_back({"slide", "slides/slide" + n + ".xml"});
    // PresentationML requires slide ids of at least 256, so slide 1 gets 255 + 1. The relationship
    // was pushed just above, so the list's size is its number: 3 for slide 1.
    pres += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + std::to_string(presRels.size()) + "\"/>";
    slideParts.push_back(Part("ppt/slides/slide" + n + ".xml", std::string(kXmlHead) + "<p:sld" + ns + ">" + emptyTree + "</p:sld>"));
    slideParts.push_back(Part("ppt/slides/_rels/slide" + n + ".xml.rels", Rels({{"slideLayout", "../slideLayouts/slideLayout1.xml"}})));
  }
  pres += "</p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";

  std::string colors;
  const char* names[] = {"dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
  const char* values[] = {"000000", "FFFFFF", "1F497D", "EEECE1", "4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646", "0000FF", "800080"};
  // The two arrays are read in step, so a colour added to one needs its partner in the other and a
  // higher bound here. The schema fixes the order of the names.
  for (int i = 0; i < 12; ++i) colors += std::string("<a:") + names[i] + "><a:srgbClr val=\"" + values[i] + "\"/></a:" + names[i] + ">";
  // The schema wants at least three entries in each list of the format scheme, which is why these
  // pieces are repeated three times below.
  const std::string solid = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  const std::string line = "<a:ln w=\"9525\">" + solid + "</a:ln>";
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  std::string theme = std::string(kXmlHead) + "<a:theme xmlns:a=\"" + kDmlNs + "\" name=\"Plain\"><a:themeElements>" +
                      "<a:clrScheme name=\"Plain\">" + colors + "</a:clrScheme>" +
                      "<a:fontScheme name=\"Plain\"><a:majorFont><a:latin typeface=\"Arial\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
                      "<a:minorFont><a:latin typeface=\"Arial\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme>" +
                      "<a:fmtScheme name=\"Plain\"><a:fillStyleLst>" + solid + solid + solid + "</a:fillStyleLst><a:lnStyleLst>" + line + line +
                      line + "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect + "</a:effectStyleLst><a:bgFillStyleLst>" + solid +
                      solid + solid + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
  // The layout id is one above the master id in the presentation XML, since the two kinds share
  // one range and must not collide. Here rId1 is resolved through the master's own relationships,
  // where the layout comes first.
  std::string master = std::string(kXmlHead) + "<p:sldMaster" + ns + ">" + emptyTree +
                       "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" "
                       "accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>"
                       "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst></p:sldMaster>";
  std::string layout = std::string(kXmlHead) + "<p:sldLayout" + ns + " type=\"blank\">" + emptyTree +
                       "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";

  std::vector<ZipEntry> parts;
  // Indexes for the mutators: 0 to 8 are the fixed parts in this order, then each slide takes two,
  // its XML at 7 + 2n and its relationships at 8 + 2n. Slide 1 is at 9 and 10.
  parts.push_back(Part("[Content_Types].xml", Types(overrides)));
  parts.push_back(Part("_rels/.rels", Rels({{"officeDocument", "ppt/presentation.xml"}})));
  parts.push_back(Part("ppt/presentation.xml", pres));
  parts.push_back(Part("ppt/_rels/presentation.xml.rels", Rels(presRels)));
  parts.push_back(Part("ppt/slideMasters/slideMaster1.xml", master));
  // Targets are relative to the folder of the part that owns the relationships, hence the step up.
  // Layout must precede theme to keep rId1.
  parts.push_back(Part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                       Rels({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme1.xml"}})));
  parts.push_back(Part("ppt/slideLayouts/slideLayout1.xml", layout));
  parts.push_back(Part("ppt/slideLayouts/_rels/slideLayout1.xml.rels", Rels({{"slideMaster", "../slideMasters/slideMaster1.xml"}})));
  parts.push_back(Part("ppt/theme/theme1.xml", theme));
  for (auto& s : slideParts) parts.push_back(std::move(s));
  return parts;
}

}  // namespace testsupport
