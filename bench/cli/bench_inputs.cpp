// Large Office packages as their producers write them, and the damage each row of the
// benchmark stands for.
#include "bench/cli/bench_inputs.h"

#include <cstdio>
#include <string>

#include "tests/support/package_writer.h"

namespace bench {
namespace {

// Builds whole ZIP packages in memory as lists of named parts, has the test support library turn
// them into bytes, and writes each one both intact and damaged. Workbook and Document produce the
// parts; Rels, Types and Part are the small builders they share. WriteBenchInputs drives it all:
// build a package, write it intact, then drop its central directory or cut it inside a chosen
// entry and write that too. BenchInputs lists the resulting file names with their labels, so the
// names in those two functions have to agree. Content depends only on the shape asked for, which
// keeps runs comparable.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const char* const kSheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace bound to the r: prefix in the workbook and sheet, and as the stem
// to which Rels appends "/" and a relationship type.
const char* const kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// Ends in a dot because callers append the rest of the content type, such as "worksheet+xml".
const char* const kSml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

// The type is just the last segment of the relationship URI, for example "theme"; the target is
// relative to the folder of the part that owns the relationships.
struct Rel {
  std::string type, target;
};

// Ids come from position, so the first element becomes rId1, the second rId2. The workbook XML
// names its sheet by r:id="rId1", which ties the order of the list to that text. Nothing is
// XML-escaped, so types and targets must be plain.
std::string Rels(const std::vector<Rel>& rels) {
  std::string x = std::string(kHead) + "<Relationships xmlns=\"" + kRelNs + "\">";
  for (size_t i = 0; i < rels.size(); ++i)
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kDocRel + "/" + rels[i].type + "\" Target=\"" +
         rels[i].target + "\"/>";
  return x + "</Relationships>";
}

// Override part names start with "/", unlike the ZIP entry names given to Part. The rels and xml
// extensions get defaults; an override replaces the default for its own part.
std::string Types(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::string x = std::string(kHead) + "<Types xmlns=\"" + kTypesNs + "\">" +
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& [part, type] : overrides) x += "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
  return x + "</Types>";
}

// Takes the data by value and moves it on, so a caller that passes a large string with std::move
// avoids a second copy of it.
testsupport::ZipEntry Part(const std::string& name, std::string data) {
  testsupport::ZipEntry e;
  e.name = name;
  e.data = std::move(data);
  return e;
}

// A pseudo-random but repeatable sequence, so that cell values compress like real figures.
struct Lcg {
  // The fixed seed makes each new generator start the same sequence, so two workbooks with equal
  // row counts hold the same numbers in columns A and B.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // The multiplication wraps modulo 2^64 by design. The shift keeps the upper 31 bits, since the
  // low bits of such a generator repeat with short periods; results run from 0 to 2^31 - 1.
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Callers override single fields with designated initializers and keep the other defaults. The
// string count is used as a divisor, so it must be above zero.
struct WorkbookShape {
  int rows = 600000;
  int strings = 5000;
  bool styles = true;
};

// One sheet of three columns per row (two styled numbers, one styled shared string), then the
// theme, the styles and the shared strings, then the document properties: Excel's order.
std::vector<testsupport::ZipEntry> Workbook(const WorkbookShape& shape) {
  std::vector<std::pair<std::string, std::string>> overrides = {
      {"/xl/workbook.xml", std::string(kSml) + "sheet.main+xml"},
      {"/xl/worksheets/sheet1.xml", std::string(kSml) + "worksheet+xml"},
      {"/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
      {"/xl/sharedStrings.xml", std::string(kSml) + "sharedStrings+xml"},
      {"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
      {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}};
  // The worksheet has to stay first: it becomes rId1, the id that the sheet element in
  // xl/workbook.xml refers to.
  std::vector<Rel> bookRels = {{"worksheet", "worksheets/sheet1.xml"}, {"theme", "theme/theme1.xml"}};
  // Styles appear in three places: this content type, this relationship and the part itself
  // further down. All depend on the same flag, so a package without styles doesn't name a part it
  // lacks, while its cells still carry s="1" and s="2".
  if (shape.styles) {
    overrides.push_back({"/xl/styles.xml", std::string(kSml) + "styles+xml"});
    bookRels.push_back({"styles", "styles.xml"});
  }
  bookRels.push_back({"sharedStrings", "sharedStrings.xml"});

  Lcg random;
  std::string sheet = std::string(kHead) + "<worksheet xmlns=\"" + kSheetNs + "\" xmlns:r=\"" + kDocRel +
                      "\"><dimension ref=\"A1:C" + std::to_string(shape.rows) +
                      "\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
                      "<cols><col min=\"1\" max=\"3\" width=\"14\" style=\"1\" customWidth=\"1\"/></cols><sheetData>";
  // A row with a six-digit number takes at most 156 bytes, so 160 per row lets the loop append
  // without regrowing a string of many megabytes.
  sheet.reserve(static_cast<size_t>(shape.rows) * 160);
  for (int r = 1; r <= shape.rows; ++r) {
    const std::string n = std::to_string(r);
    // Two draws per row, in a fixed order. If a is 1234567, column A gets 234567.48 (the
    // remainders by 1000000 and 97); if b is 1234567, column B gets 34567.
    const uint32_t a = random.Next(), b = random.Next();
    sheet += "<row r=\"" + n + "\" spans=\"1:3\">";
    sheet += "<c r=\"A" + n + "\" s=\"1\"><v>" + std::to_string(a % 1000000) + "." + std::to_string(a % 97) + "</v></c>";
    sheet += "<c r=\"B" + n + "\" s=\"2\"><v>" + std::to_string(b % 100000) + "</v></c>";
    // The product is widened to 64 bits because 600000 * 7919 exceeds 32. Stepping by a prime
    // scatters the references: with 5000 strings, row 1 uses 2919 and row 2 uses 838, and any 5000
    // consecutive rows touch each string once.
    sheet += "<c r=\"C" + n + "\" s=\"1\" t=\"s\"><v>" + std::to_string((static_cast<uint64_t>(r) * 7919) % shape.strings) +
             "</v></c></row>";
  }
  sheet += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";

  // The count attribute is the number of references, one string cell per row, while uniqueCount is
  // the number of entries in the table.
  std::string strings = std::string(kHead) + "<sst xmlns=\"" + kSheetNs + "\" count=\"" + std::to_string(shape.rows) +
                        "\" uniqueCount=\"" + std::to_string(shape.strings) + "\">";
  for (int i = 0; i < shape.strings; ++i) strings += "<si><t>Item " + std::to_string(i) + " of the list</t></si>";
  strings += "</sst>";

  // The order here matters to the damage: cutting inside one entry also removes whatever is stored
  // after it, so a cut in the sheet takes the theme, styles and shared strings along.
  std::vector<testsupport::ZipEntry> parts;
  parts.push_back(Part("[Content_Types].xml", Types(overrides)));
  parts.push_back(Part("_rels/.rels", Rels({{"officeDocument", "xl/workbook.xml"}})));
  parts.push_back(Part("xl/workbook.xml", std::string(kHead) + "<workbook xmlns=\"" + kSheetNs + "\" xmlns:r=\"" + kDocRel +
                                              "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"Data\" "
                                              "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"));
  parts.push_back(Part("xl/_rels/workbook.xml.rels", Rels(bookRels)));
  parts.push_back(Part("xl/worksheets/sheet1.xml", std::move(sheet)));
  parts.push_back(Part("xl/theme/theme1.xml", std::string(kHead) +
                                                  "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                                                  "name=\"Office\"><a:themeElements/></a:theme>"));
  // The cells' s values index cellXfs from zero: s="1" picks the 0.00 format declared as 164,
  // s="2" picks built-in format 3. Adding or reordering xf elements changes what the cells mean.
  if (shape.styles)
    parts.push_back(Part(
        "xl/styles.xml",
        std::string(kHead) + "<styleSheet xmlns=\"" + kSheetNs +
            "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
            "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
            "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
            "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
            "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
            "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
            "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
            "<xf numFmtId=\"3\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
            "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>"));
  parts.push_back(Part("xl/sharedStrings.xml", std::move(strings)));
  parts.push_back(Part("docProps/core.xml", std::string(kHead) +
                                                "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
                                                "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                                "<dc:creator>bench</dc:creator></cp:coreProperties>"));
  parts.push_back(Part("docProps/app.xml", std::string(kHead) +
                                               "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                               "extended-properties\"><Application>bench</Application></Properties>"));
  return parts;
}

// A document whose body is one line of `paragraphs` paragraphs.
std::vector<testsupport::ZipEntry> Document(int paragraphs) {
  const char* w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  std::string body = std::string(kHead) + "<w:document xmlns:w=\"" + w + "\"><w:body>";
  body.reserve(static_cast<size_t>(paragraphs) * 90);
  for (int i = 0; i < paragraphs; ++i)
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + std::to_string(i) + " of the body &amp; its words.</w:t></w:r></w:p>";
  body += "<w:sectPr/></w:body></w:document>";
  std::vector<testsupport::ZipEntry> parts;
  parts.push_back(Part("[Content_Types].xml",
                       Types({{"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})));
  parts.push_back(Part("_rels/.rels", Rels({{"officeDocument", "word/document.xml"}})));
  parts.push_back(Part("word/document.xml", std::move(body)));
  return parts;
}

// Callers must pass a name that the package holds, because an unknown one yields the first entry.
// The package may not be empty, and the reference lasts only as long as its entry list is left
// alone.
const testsupport::EntryLocation& Entry(const testsupport::BuiltPackage& package, const std::string& name) {
  for (const auto& e : package.entries)
    if (e.name == name) return e;
  return package.entries.front();
}

// Everything from `fraction` of the way into the entry's compressed data on is gone.
void CutInside(testsupport::BuiltPackage& package, const std::string& name, double fraction) {
  // The fraction applies to the entry's compressed size, not to the package. With data at offset
  // 1000, a size of 500 and 0.6, the package ends at byte 1300.
  const auto& entry = Entry(package, name);
  testsupport::TruncateTo(package, entry.dataOffset + static_cast<uint64_t>(static_cast<double>(entry.dataSize) * fraction));
}

bool Write(const std::string& path, const testsupport::BuiltPackage& package) {
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is printed.
  std::printf("  %-28s %7.1f MB\n", path.substr(path.rfind('/') + 1).c_str(), static_cast<double>(package.bytes.size()) / 1e6);
  std::fflush(stdout);
  return testsupport::WriteFile(path, package.bytes);
}

}  // namespace

std::vector<BenchInput> BenchInputs() {
  // Fields are label, damaged, intact, suffix. Several damaged files share one intact counterpart,
  // and the package without styles is its own. Position here is the row number by which the
  // benchmark selects cases.
  return {{"central directory gone", "cd-gone.xlsx", "workbook.xlsx", ".xlsx"},
          {"cut 60 % in, inside the sheet", "cut-sheet.xlsx", "workbook.xlsx", ".xlsx"},
          {"1,000,000 strings, cut 60 % in", "cut-strings.xlsx", "strings.xlsx", ".xlsx"},
          {"no xl/styles.xml", "no-styles.xlsx", "no-styles.xlsx", ".xlsx"},
          {"40 MB one-line body, cut", "cut-body.docx", "body.docx", ".docx"},
          {"header claims 4 GiB", "claims-4gib.xlsx", "small.xlsx", ".xlsx"},
          {"40 MB one-line body, central directory gone", "body-cd-gone.docx", "body.docx", ".docx"},
          {"100,000 entries, central directory gone", "many-cd-gone.xlsx", "many.xlsx", ".xlsx"}};
}

bool WriteBenchInputs(const std::string& folder, int rows) {
  // Once a write fails, ok stays false and the short-circuit skips all later writes. Each block's
  // packages are freed at its end, before the next large one is built.
  bool ok = true;
  {
    testsupport::BuiltPackage workbook = testsupport::BuildPackage(Workbook({.rows = rows}));
    std::printf("  sheet %.1f MB uncompressed\n", static_cast<double>(Entry(workbook, "xl/worksheets/sheet1.xml").uncompressedSize) / 1e6);
    ok = ok && Write(folder + "workbook.xlsx", workbook);
    // The copy is taken before the cut, which shortens the original in place and leaves nothing to
    // derive another variant from.
    testsupport::BuiltPackage noDirectory = workbook;
    testsupport::DropCentralDirectory(noDirectory);
    ok = ok && Write(folder + "cd-gone.xlsx", noDirectory);
    CutInside(workbook, "xl/worksheets/sheet1.xml", 0.6);
    ok = ok && Write(folder + "cut-sheet.xlsx", workbook);
  }
  {
    testsupport::BuiltPackage strings = testsupport::BuildPackage(Workbook({.rows = rows, .strings = 1000000}));
    ok = ok && Write(folder + "strings.xlsx", strings);
    // The sheet precedes the strings, so it survives whole and only the string table is broken
    // off.
    CutInside(strings, "xl/sharedStrings.xml", 0.6);
    ok = ok && Write(folder + "cut-strings.xlsx", strings);
  }
  ok = ok && Write(folder + "no-styles.xlsx", testsupport::BuildPackage(Workbook({.rows = rows, .styles = false})));
  {
    testsupport::BuiltPackage body = testsupport::BuildPackage(Document(470000));
    std::printf("  body %.1f MB uncompressed\n", static_cast<double>(Entry(body, "word/document.xml").uncompressedSize) / 1e6);
    ok = ok && Write(folder + "body.docx", body);
    testsupport::BuiltPackage noDirectory = body;
    testsupport::DropCentralDirectory(noDirectory);
    ok = ok && Write(folder + "body-cd-gone.docx", noDirectory);
    CutInside(body, "word/document.xml", 0.6);
    ok = ok && Write(folder + "cut-body.docx", body);
  }
  {
    // A small workbook carrying 100,000 small pictures: the count of entries, not their bytes.
    std::vector<testsupport::ZipEntry> parts = Workbook({.rows = 1000});
    // These join the workbook's own ten parts, taking the total past the 65,535 that a 16-bit ZIP
    // entry count can hold. In the literal, P is no hex digit, so the \x89 escape ends before it.
    for (int i = 1; i <= 100000; ++i)
      parts.push_back(Part("xl/media/image" + std::to_string(i) + ".png", "\x89PNG picture " + std::to_string(i)));
    testsupport::BuiltPackage many = testsupport::BuildPackage(parts);
    ok = ok && Write(folder + "many.xlsx", many);
    testsupport::DropCentralDirectory(many);
    ok = ok && Write(folder + "many-cd-gone.xlsx", many);
  }
  {
    testsupport::BuiltPackage small = testsupport::BuildPackage(Workbook({.rows = 16000}));
    ok = ok && Write(folder + "small.xlsx", small);
    // A size field no data can back: the stream breaks long before, and nothing may follow the claim.
    const auto& sheet = Entry(small, "xl/worksheets/sheet1.xml");
    // Offset 22 of a local file header is the uncompressed size. The value stays below 0xFFFFFFFF,
    // which ZIP64 reserves as a marker. The cut that follows also removes the central directory
    // and its correct copy of the size.
    testsupport::PatchU32(small.bytes, sheet.headerOffset + 22, 0xFFFFFFF0u);
    CutInside(small, "xl/worksheets/sheet1.xml", 0.6);
    ok = ok && Write(folder + "claims-4gib.xlsx", small);
  }
  return ok;
}

}  // namespace bench
