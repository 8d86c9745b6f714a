// Elements a cut or a gap left without children their format requires go whole, or get the one
// empty child that completes them; everything else stays byte for byte.
#include "repair/salvage/incomplete_elements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The fragments below are joined into whole parts, a case's input is passed to
// DropIncompleteElements, and the returned XML is compared with the expected text byte for byte.
// This one leaves p:sld, p:cSld and p:spTree open, so shapes can be appended directly. Two cases
// cut it with find and substr at "<p:spTree>" and "<p:cSld>", so those tags must stay spelled
// exactly so: were one not found, substr would return the whole string and the case would no
// longer test a cut.
const std::string kSlide =
    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
// Closes the three elements in reverse order. The two cases that cut kSlide short write their own
// closing tags, because there the tree, or the common data too, was never opened.
const std::string kSlideEnd = "</p:spTree></p:cSld></p:sld>";
// Serves as input and as expected output. The cases with a missing shape tree or common data
// expect exactly this text to be written, so the id of 1, the empty name and the order of the
// children must match what the function generates.
const std::string kTreeHead = "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
// A complete shape set beside damaged ones to show that neighbours survive. It has no a:lstStyle
// and still counts as whole, so the first case also shows that this absence alone changes nothing.
const std::string kShape =
    "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"A\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>"
    "<p:txBody><a:bodyPr/><a:p><a:r><a:t>kept</a:t></a:r></a:p></p:txBody></p:sp>";
// The exact text expected for each added slide table cell. In the row case the grid has three
// columns and the row one cell, so 3 - 1 = 2 copies follow the existing cell, which itself stays
// without a text body.
const std::string kEmptyCell = "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p/></a:txBody><a:tcPr/></a:tc>";
// Declares only the w prefix, which is enough for the table cases; input with drawings needs
// kPicDoc.
const std::string kDoc = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
// Closes kPicDoc as well, since both openings leave the same two elements open.
const std::string kDocEnd = "</w:body></w:document>";
// A document that declares the namespaces of its pictures.
const std::string kPicDoc =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";

// One input with its expected result. The rows share no state, so their order does not matter.
struct Case {
  const char* name;
  // Well-formed even where the case speaks of a cut: the tags are already closed and only required
  // children are missing or wrong.
  std::string in;
  // No value differs from a value equal to the input: a function that returned the unchanged text
  // instead of nothing would fail the case.
  std::optional<std::string> out;  // none: nothing to change
};

// The cases fix how far a removal reaches. A run without text goes but leaves its paragraph as
// "<a:p></a:p>", not "<a:p/>", because the bytes around the removed run are kept; a broken pic:pic
// likewise leaves its frame and an empty a:graphicData.
TEST(DropIncompleteElements, Cases) {
  // Adjacent literals join before any + applies, so a fragment split over several source lines is
  // still one string.
  const Case cases[] = {
      {"whole shapes stay as they are", kSlide + kTreeHead + kShape + kSlideEnd, std::nullopt},
      {"a shape cut inside its non-visual properties goes",
       kSlide + kTreeHead + kShape + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/></p:nvSpPr></p:sp>" + kSlideEnd,
       kSlide + kTreeHead + kShape + kSlideEnd},
      {"a picture without its fill goes",
       kSlide + kTreeHead + "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"P\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr></p:pic>" + kShape +
           kSlideEnd,
       kSlide + kTreeHead + kShape + kSlideEnd},
      {"a text body without a paragraph goes, its shape stays",
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>"
           "<a:bodyPr/></p:txBody></p:sp>" + kSlideEnd,
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/></p:sp>" + kSlideEnd},
      {"a run cut before its text goes, its paragraph stays",
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>"
           "<a:bodyPr/><a:p><a:r><a:rPr lang=\"en-US\"/></a:r></a:p></p:txBody></p:sp>" + kSlideEnd,
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>"
           "<a:bodyPr/><a:p></a:p></p:txBody></p:sp>" + kSlideEnd},
      {"text holding markup is damage that parsed",
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>"
           "<a:bodyPr/><a:p><a:r><a:t>x<a:t/></a:t></a:r></a:p></p:txBody></p:sp>" + kSlideEnd,
       kSlide + kTreeHead + "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>"
           "<a:bodyPr/><a:p></a:p></p:txBody></p:sp>" + kSlideEnd},
      {"a name joined across damage in a table grid goes",
       kSlide + kTreeHead + kShape + "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"T\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"u\"><a:tbl><a:tblGrid><a:gridCol w=\"1\"/><a:gridbl/>"
           "</a:tblGrid></a:tbl></a:graphicData></a:graphic></p:graphicFrame>" + kSlideEnd,
       kSlide + kTreeHead + kShape + "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"T\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"u\"><a:tbl><a:tblGrid><a:gridCol w=\"1\"/>"
           "</a:tblGrid></a:tbl></a:graphicData></a:graphic></p:graphicFrame>" + kSlideEnd},
      {"a shape tree cut after its non-visual properties gets empty group properties",
       kSlide + "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>" + kSlideEnd,
       kSlide + "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" + kSlideEnd},
      {"a shape tree cut inside its own non-visual properties is completed",
       kSlide + "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/></p:nvGrpSpPr>" + kSlideEnd,
       kSlide + "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" + kSlideEnd},
      {"a slide cut before its shape tree gets an empty one",
       kSlide.substr(0, kSlide.find("<p:spTree>")) + "</p:cSld></p:sld>",
       kSlide + kTreeHead + kSlideEnd},
      {"a slide cut before its common data gets an empty one",
       kSlide.substr(0, kSlide.find("<p:cSld>")) + "</p:sld>",
       kSlide + kTreeHead + kSlideEnd},
      {"a document's picture cut inside its frame goes, its run stays",
       kPicDoc + "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"1\" name=\"P\"/>"
           "</wp:inline></w:drawing></w:r></w:p>" + kDocEnd,
       kPicDoc + "<w:p><w:r><w:t>a</w:t></w:r><w:r></w:r></w:p>" + kDocEnd},
      {"a document's picture cut inside the picture goes whole",
       kPicDoc + "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"1\" name=\"P\"/><a:graphic>"
           "<a:graphicData uri=\"u\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"\"/><pic:cNvPicPr/></pic:nvPicPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r></w:p>" + kDocEnd,
       kPicDoc + "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"1\" name=\"P\"/><a:graphic>"
           "<a:graphicData uri=\"u\"></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>" + kDocEnd},
      {"a slide's table row cut short of its cells gets empty ones up to the grid",
       kSlide + kTreeHead + "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"T\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"u\"><a:tbl><a:tblGrid><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/>"
           "<a:gridCol w=\"1\"/></a:tblGrid><a:tr h=\"1\"><a:tc><a:tcPr/></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>" + kSlideEnd,
       kSlide + kTreeHead + "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"T\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"u\"><a:tbl><a:tblGrid><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/>"
           "<a:gridCol w=\"1\"/></a:tblGrid><a:tr h=\"1\"><a:tc><a:tcPr/></a:tc>" +
           kEmptyCell + kEmptyCell + "</a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>" + kSlideEnd},
      {"a document table without its grid goes",
       kDoc + "<w:p/><w:tbl><w:tblPr/></w:tbl>" + kDocEnd, kDoc + "<w:p/>" + kDocEnd},
      {"a table cell cut before its paragraph gets an empty one",
       kDoc + "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl>" + kDocEnd,
       kDoc + "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>" + kDocEnd},
      {"a workbook's styles cut inside a list that needs an item lose the list",
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>"
       "<cellStyles count=\"1\"></cellStyles></styleSheet>",
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>"
       "</styleSheet>"},
      {"other formats are left alone", "<worksheet xmlns=\"x\"><sheetData/></worksheet>", std::nullopt},
      {"a document type is not read", "<!DOCTYPE w:document>" + kDoc + "<w:tbl/>" + kDocEnd, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<salvage::CompletedPart> got = salvage::DropIncompleteElements(c.in);
    // The explicit optional gives both arms of the conditional a common type. Only the xml field
    // is compared, and a mismatch prints the case's name and lets the remaining cases run.
    EXPECT_EQ(got ? std::optional<std::string>(got->xml) : std::nullopt, c.out) << c.name;
  }
  // Nesting deeper than any slide holds is declined, not followed down.
  std::string deep = kSlide + kTreeHead;
  // Nine bytes a level make about 900 KB of opening tags. Code that recursed once for each level
  // could exhaust the stack here, which would end the whole test program and not just fail this
  // check.
  for (int i = 0; i < 100000; ++i) deep += "<p:grpSp>";
  // The count must equal that of the opening tags; otherwise the input would be malformed and
  // could be declined for that reason instead of its depth.
  for (int i = 0; i < 100000; ++i) deep += "</p:grpSp>";
  // Declining gives the same empty result as having nothing to change, so a caller cannot tell the
  // two apart from the return value.
  EXPECT_EQ(salvage::DropIncompleteElements(deep + kSlideEnd), std::nullopt);
}

}  // namespace
