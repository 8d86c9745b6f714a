// Every part the repair writes, cuts, resumes or mends must be one the part schemas accept
// whenever the same part was accepted in the undamaged original: Office asks to repair a file
// (or refuses it) for one element out of place, where more lenient readers open it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/commands/zip_reader.h"
#include "tests/salvage/repair_fixture.h"
#include "tests/support/package_writer.h"
#include "tests/support/schema_judge.h"

using namespace testsupport;

namespace {

// A slide of the shapes real ones hold: placeholders with text, a picture, a table, a group, a
// connector with its style.
std::string RichSlide() {
  // Starts with a space because it is appended directly to the root's tag name.
  const std::string ns =
      " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
      " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
      " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
  // The offset grows with the id, so shape 3 sits at 300000 on both axes and no two shapes share a
  // place.
  auto xfrm = [](int i) {
    const std::string off = std::to_string(100000 * i);
    return "<a:xfrm><a:off x=\"" + off + "\" y=\"" + off + "\"/><a:ext cx=\"2000000\" cy=\"500000\"/></a:xfrm>";
  };
  // Two paragraphs, so damage can fall between them as well as inside a run. The order of the
  // children is the schema's: non-visual properties, shape properties, then text, with endParaRPr
  // last in its paragraph.
  auto shape = [&](int id, const std::string& text) {
    const std::string n = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + n + "\" name=\"Text " + n + "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
           "<p:spPr>" + xfrm(id) + "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>"
           "<p:txBody><a:bodyPr wrap=\"square\" rtlCol=\"0\"><a:normAutofit/></a:bodyPr><a:lstStyle/>"
           "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr lang=\"en-US\" sz=\"1800\" dirty=\"0\"/><a:t>" + text + "</a:t></a:r></a:p>"
           "<a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + text + " continued</a:t></a:r>"
           "<a:endParaRPr lang=\"en-US\" dirty=\"0\"/></a:p></p:txBody></p:sp>";
  };
  // The blip names no relationship, so the slide needs no image part and no entry in its
  // relationships.
  auto picture = [&](int id) {
    const std::string n = std::to_string(id);
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + n + "\" name=\"Picture " + n + "\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/>"
           "</p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip/><a:stretch><a:fillRect/></a:stretch></p:blipFill>"
           "<p:spPr>" + xfrm(id) + "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
  };
  auto cell = [](const std::string& text) {
    return "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + text +
           "</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>";
  };
  // The grid declares two columns, and each row below has two cells to match.
  std::string table = "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"20\" name=\"Table 20\"/><p:cNvGraphicFramePr>"
                      "<a:graphicFrameLocks noGrp=\"1\"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr>"
                      "<p:xfrm><a:off x=\"500000\" y=\"3000000\"/><a:ext cx=\"4000000\" cy=\"1000000\"/></p:xfrm>"
                      "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
                      "<a:tbl><a:tblPr firstRow=\"1\" bandRow=\"1\"/><a:tblGrid><a:gridCol w=\"2000000\"/><a:gridCol w=\"2000000\"/></a:tblGrid>";
  for (int r = 1; r <= 4; ++r)
    table += "<a:tr h=\"370840\">" + cell("Row " + std::to_string(r) + " left") + cell("Row " + std::to_string(r) + " right") + "</a:tr>";
  table += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  // The group's own properties come before its shapes. The nested shapes use ids 31 and 32, so ids
  // stay unique across the slide.
  const std::string group = "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"30\" name=\"Group 30\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
                            "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1\" cy=\"1\"/><a:chOff x=\"0\" y=\"0\"/>"
                            "<a:chExt cx=\"1\" cy=\"1\"/></a:xfrm></p:grpSpPr>" + shape(31, "Grouped one") + shape(32, "Grouped two") +
                            "</p:grpSp>";
  const std::string connector =
      "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"40\" name=\"Connector 40\"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr>"
      "<p:spPr>" + xfrm(40) + "<a:prstGeom prst=\"line\"><a:avLst/></a:prstGeom></p:spPr>"
      "<p:style><a:lnRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:lnRef><a:fillRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:fillRef>"
      "<a:effectRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:effectRef><a:fontRef idx=\"minor\"><a:schemeClr val=\"tx1\"/></a:fontRef>"
      "</p:style></p:cxnSp>";
  // The shape tree is itself a group, so its two property elements must precede every shape.
  // Damage this early leaves a slide that is not valid until they are completed.
  std::string tree = "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
  for (int i = 2; i <= 7; ++i) tree += shape(i, "Point number " + std::to_string(i) + " of the talk");
  // Mixes the kinds and puts plain shapes on both sides of the table, group and connector, so
  // damage at different fractions meets different elements.
  tree += picture(10) + table + group + connector + picture(11) + shape(12, "Closing words");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld" + ns + "><p:cSld><p:spTree>" + tree +
         "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

// A document of formatted paragraphs and two tables.
std::string RichDocument() {
  // The properties element comes first in both paragraph and run. The second text begins with a
  // space, which is why it asks for whitespace to be preserved.
  auto paragraph = [](int i) {
    return "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Heading " + std::to_string(i) +
           "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> and the text of paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
  };
  // The column definitions come before the rows, and every cell ends with a paragraph, which the
  // schema requires of a cell.
  auto table = [](int n) {
    std::string t = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
                    "<w:gridCol w:w=\"3000\"/></w:tblGrid>";
    for (int r = 1; r <= 5; ++r)
      for (int pass = 0; pass < 1; ++pass) {
        t += "<w:tr>";
        for (int c = 1; c <= 2; ++c)
          t += "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>Table " + std::to_string(n) + " cell " +
               std::to_string(r) + "." + std::to_string(c) + "</w:t></w:r></w:p></w:tc>";
        t += "</w:tr>";
      }
    return t + "</w:tbl>";
  };
  std::string body;
  for (int i = 1; i <= 24; ++i) {
    body += paragraph(i);
    // Tables follow paragraphs 4, 12 and 20, and the table's number is that of the paragraph. Text
    // therefore surrounds each table.
    if (i % 8 == 4) body += table(i);
  }
  // The section properties close the body. Content that a repair adds or keeps has to stay ahead
  // of them.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
         "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>";
}

enum class Kind { Sheet, Document, Slides };

// An undamaged package as a list of parts, still to be built into a file. The same list later says
// which parts were valid before the damage.
struct Original {
  std::vector<ZipEntry> parts;
  // Has to be the exact name of an entry in `parts`. The damage is done to the last entry, and the
  // target becomes that only when its name is found.
  std::string target;  // the part the damage hits
  // Includes the dot, as it is appended directly to a file name.
  std::string extension;
};

// The sheet comes from the package writer as it is. For the other two kinds a single part is
// replaced by a richer one, and the rest of the package stays as the writer made it.
Original Make(Kind kind) {
  if (kind == Kind::Sheet) {
    XlsxOptions o;
    o.sheets = 2;
    o.rows = 60;
    o.distinctStrings = 60;
    return {XlsxParts(o), "xl/worksheets/sheet1.xml", ".xlsx"};
  }
  if (kind == Kind::Document) {
    std::vector<ZipEntry> parts = DocxParts();
    for (ZipEntry& e : parts)
      if (e.name == "word/document.xml") e.data = RichDocument();
    return {parts, "word/document.xml", ".docx"};
  }
  std::vector<ZipEntry> parts = PptxParts(2);
  for (ZipEntry& e : parts)
    if (e.name == "ppt/slides/slide1.xml") e.data = RichSlide();
  return {parts, "ppt/slides/slide1.xml", ".pptx"};
}

// A cut loses everything behind it, inverted bytes spoil 16 bytes in place, and a gap overwrites
// 300 bytes while the data after it stays readable.
enum class Damage { Cut, InvertedBytes, Gap };

struct SchemaCase {
  const char* name;
  Kind kind;
  Damage damage;
  std::vector<double> at;  // where in the target part's data, as fractions: one repair each
};

// GoogleTest finds this function by the type of its argument and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const SchemaCase& c, std::ostream* out) { *out << c.name; }

BuiltPackage Damaged(const Original& original, Damage damage, double at) {
  std::vector<ZipEntry> parts = original.parts;
  // The target goes last, so that a cut leaves every other part whole.
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].name == original.target) {
      // Copied before the erase, which would otherwise destroy the entry. The loop stops right
      // after the move, as the indexes have shifted by then.
      ZipEntry target = parts[i];
      parts.erase(parts.begin() + static_cast<long>(i));
      // Stored blocks for a gap: what follows the lost stretch decodes again, so salvage resumes.
      if (damage == Damage::Gap) target.level = 0;
      parts.push_back(target);
      break;
    }
  BuiltPackage pkg = BuildPackage(parts);
  const EntryLocation& last = pkg.entries.back();
  // The fraction is of the data as it lies in the package, not of the XML text. With 1000 bytes of
  // data, 0.5 hits byte 500, which in a deflated part need not be the middle of the text.
  const uint64_t offset = static_cast<uint64_t>(static_cast<double>(last.dataSize) * at);
  switch (damage) {
    case Damage::Cut:
      // The ZIP central directory stands at the end of the file, so it is lost too and the entries
      // have to be found without it.
      TruncateTo(pkg, last.dataOffset + offset);
      break;
    case Damage::InvertedBytes:
      FlipEntryData(pkg, pkg.entries.size() - 1, offset, 16);
      break;
    case Damage::Gap:
      // Writes straight into the package bytes, so the gap has to fit inside the entry. At 0.75,
      // the largest fraction used for a gap, that takes at least 1200 bytes of data.
      for (uint64_t i = 0; i < 300; ++i) pkg.bytes[last.dataOffset + offset + i] = '\xff';
      break;
  }
  return pkg;
}

// (A deflated document damaged in its first third keeps nothing: its first blocks hold the
// code tables and little text, so those places are not in the table.)
const SchemaCase kCases[] = {
    {"sheet cut", Kind::Sheet, Damage::Cut, {0.2, 0.5, 0.93}},
    {"sheet with inverted bytes", Kind::Sheet, Damage::InvertedBytes, {0.35, 0.5, 0.65, 0.8}},
    {"sheet with a gap", Kind::Sheet, Damage::Gap, {0.15, 0.4, 0.6}},
    {"document cut", Kind::Document, Damage::Cut, {0.33, 0.5, 0.65, 0.9}},
    {"document with inverted bytes", Kind::Document, Damage::InvertedBytes, {0.35, 0.5, 0.65, 0.8}},
    {"document with a gap", Kind::Document, Damage::Gap, {0.15, 0.3, 0.55, 0.75}},
    {"slide cut", Kind::Slides, Damage::Cut, {0.2, 0.5, 0.65, 0.85}},
    // Cut in the shape tree's own properties, or before them: the slide's skeleton is completed.
    {"slide cut in its skeleton", Kind::Slides, Damage::Cut, {0.03, 0.06, 0.1}},
    {"slide with inverted bytes", Kind::Slides, Damage::InvertedBytes, {0.25, 0.35, 0.45, 0.5, 0.65, 0.8}},
    {"slide with a gap", Kind::Slides, Damage::Gap, {0.15, 0.3, 0.6, 0.75}},
};

// Combines the repair fixture with a table of cases, so each case shows up as a test of its own.
class SchemaValidRepair : public PackageRepairTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(SchemaValidRepair, PartsValidInTheOriginalStayValid) {
  if (testsupport::SchemaFolder().empty()) GTEST_SKIP() << "the part schemas are not on this machine (see tests/schemas/README.md)";

  const SchemaCase& c = GetParam();
  const Original original = Make(c.kind);
  // The target has to be valid before any damage. Otherwise the loop below would skip it as not
  // valid in the original, and the case would pass without testing anything.
  for (const ZipEntry& part : original.parts)
    if (part.name == original.target) {
      const SchemaJudgement intact = JudgePart(part.data);
      ASSERT_EQ(intact.verdict, SchemaVerdict::Valid) << "the intact " << part.name << ": " << intact.errors;
    }
  for (double at : c.at) {
    SCOPED_TRACE("damage at " + std::to_string(at));
    // The fraction is part of the name, so the repairs of one case use different files, such as
    // damaged0.200000.xlsx for 0.2.
    const std::string repaired = Repair(Damaged(original, c.damage, at), "damaged" + std::to_string(at) + original.extension);
    const auto written = ReadZipStrict(repaired);
    ASSERT_TRUE(written.has_value());
    for (const ZipEntry& part : original.parts) {
      // Judged against the original: a part that did not get a Valid verdict when intact says
      // nothing about the repair.
      if (JudgePart(part.data).verdict != SchemaVerdict::Valid) continue;
      auto it = written->find(part.name);
      // A part missing from the result is passed over. This test is about the validity of what was
      // written, not about how much was saved.
      if (it == written->end()) continue;
      const SchemaJudgement now = JudgePart(it->second);
      // On failure the start of the part is printed along with the errors, limited so that a large
      // sheet does not flood the log.
      EXPECT_EQ(now.verdict, SchemaVerdict::Valid) << part.name << ": " << now.errors << "\n" << it->second.substr(0, 20000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, SchemaValidRepair, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SchemaCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores here, so
                           // "sheet cut" becomes "sheet_cut". Names must still differ after this
                           // change. The cast is needed because isalnum is undefined for negative
                           // values other than EOF.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Parts written anew where the originals were lost put their children in the order the
// schemas give: every part the repaired package holds that the judge knows must pass.
class SchemaValidRebuild : public PackageRepairTest {};

TEST_F(SchemaValidRebuild, EveryJudgedPartPasses) {
  if (testsupport::SchemaFolder().empty()) GTEST_SKIP() << "the part schemas are not on this machine (see tests/schemas/README.md)";

  // A complete package and the names of the parts to leave out of it. Nothing is damaged at the
  // byte level here: the file is a sound ZIP that lacks some parts.
  struct Lost {
    const char* name;
    std::vector<ZipEntry> parts;
    // Compared with entry names exactly; a name that matches no entry removes nothing.
    std::vector<std::string> gone;
    const char* extension;
  };
  // A main part is removed both alone and together with its relationships, since with the
  // relationships still there a rebuild has more to go on. The last case takes away
  // [Content_Types].xml alone.
  const Lost cases[] = {
      {"presentation main part", PptxParts(3), {"ppt/presentation.xml"}, ".pptx"},
      {"presentation main part and relationships", PptxParts(3), {"ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"}, ".pptx"},
      {"presentation relationships", PptxParts(3), {"ppt/_rels/presentation.xml.rels"}, ".pptx"},
      {"workbook", XlsxParts({}), {"xl/workbook.xml"}, ".xlsx"},
      {"workbook and its relationships", XlsxParts({}), {"xl/workbook.xml", "xl/_rels/workbook.xml.rels"}, ".xlsx"},
      {"document relationships and content types", Make(Kind::Document).parts, {"[Content_Types].xml"}, ".docx"},
  };
  for (const Lost& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> kept;
    // The remaining parts keep their order, so the package differs from the full one only by what
    // is gone.
    for (const ZipEntry& e : c.parts)
      if (std::find(c.gone.begin(), c.gone.end(), e.name) == c.gone.end()) kept.push_back(e);
    const auto written = ReadZipStrict(Repair(BuildPackage(kept), std::string("lost") + c.extension));
    ASSERT_TRUE(written.has_value());
    int judged = 0;
    // Walks the parts of the result rather than of the original, so parts that exist only because
    // the repair wrote them are judged as well.
    for (const auto& [name, data] : *written) {
      const SchemaJudgement j = JudgePart(data);
      // Only an Invalid verdict fails. A part the judge has no answer for is accepted, as a
      // package also holds parts the schemas do not cover.
      EXPECT_NE(j.verdict, SchemaVerdict::Invalid) << name << ": " << j.errors << "\n" << data.substr(0, 4000);
      judged += j.verdict == SchemaVerdict::Valid;
    }
    // Guards against an empty success: if no part had been judged valid, the loop above could pass
    // without having checked anything.
    EXPECT_GT(judged, 0);
  }
}

}  // namespace
