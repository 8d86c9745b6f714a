// Relinking parts after damage: relationship targets, the main part and its relationships,
// cells pointing past what survived, and content-type overrides.
#include "repair/salvage/salvage_structure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>

#include "repair/salvage/salvage_xml.h"

using namespace salvage;
using namespace package;

namespace {

// Prefix of the Type values used here; each test appends the last word, so kRel + "worksheet" is
// the full type of a worksheet relationship.
const std::string kRel = kOfficeRelationshipTypeBase;

// Wraps `sheets` in a minimal workbook that binds the r prefix, without which the r:id attributes
// would not be well formed. `extra` goes right after the sheet list, where the tests put defined
// names. The active tab is fixed at index 2, the third sheet, so a test that loses a sheet can see
// whether that index is put right.
std::string Workbook(const std::string& sheets, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><bookViews><workbookView activeTab=\"2\"/></bookViews><sheets>" +
         sheets + "</sheets>" + extra + "</workbook>";
}

// The sheetId is the relationship id without its first three characters: "rId7" gives sheetId 7.
// An id shorter than three characters would make substr throw. Both arguments go in unescaped, so
// they must hold no markup characters.
std::string Sheet(const std::string& name, const std::string& id) {
  return "<sheet name=\"" + name + "\" sheetId=\"" + id.substr(3) + "\" r:id=\"" + id + "\"/>";
}

// The relationship with `id`, or an empty one.
Relationship Find(const std::string& relsXml, const std::string& id) {
  // Text that does not parse is treated as an empty list, so a broken result shows up as empty
  // fields in the caller's comparison rather than as a crash. value_or returns the vector by
  // value, which keeps it alive for the whole loop.
  for (const Relationship& r : ParseRelationships(relsXml).value_or(std::vector<Relationship>{}))
    if (r.id == id) return r;
  return {};
}

TEST(ResolveTarget, RelativeAbsoluteAndEscaping) {
  // `source` is the part that holds the relationship, and a relative target starts from its
  // folder: for xl/worksheets/sheet1.xml, "../drawings/drawing1.xml" climbs from xl/worksheets to
  // xl and then goes down to xl/drawings/drawing1.xml. A leading slash starts at the package root,
  // as does an empty source. A target that climbs above the root, as two steps up from xl do,
  // resolves to the empty string.
  struct Case {
    const char* source;
    const char* target;
    const char* expected;
  } cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"},
      {"xl/worksheets/sheet1.xml", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
      {"xl/workbook.xml", "./theme/theme1.xml", "xl/theme/theme1.xml"},
      {"xl/workbook.xml", "media/a%20b.png", "xl/media/a b.png"},
      {"xl/workbook.xml", "../../etc/passwd", ""},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " + " + c.target);
    EXPECT_EQ(ResolveTarget(c.source, c.target), c.expected);
  }
  // A part's relationships live in a _rels folder beside it, under the part's full file name with
  // .rels added. SourceOfRelationships, tested further down, goes the other way.
  EXPECT_EQ(RelationshipsPartOf("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(RelationshipsPartOf("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
}

TEST(FixMainPart, LostRelationshipsTakeTheIdsTheWorkbookUses) {
  // Everything but the relationships survived: the workbook itself, two sheets and three parts
  // that the workbook text never mentions by id.
  std::set<std::string> parts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/styles.xml",
                                 "xl/sharedStrings.xml", "xl/theme/theme1.xml"};
  // The ids run downwards on purpose. The first sheet listed uses rId7 and must get sheet1.xml;
  // pairing by sorted id would give sheet1.xml to rId3 instead.
  std::string book = Workbook(Sheet("Totals", "rId7") + Sheet("Detail", "rId3"));
  MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, book, std::nullopt);
  ASSERT_TRUE(fix.relsXml);
  EXPECT_TRUE(fix.relsRebuilt);
  EXPECT_FALSE(fix.mainXml);  // the workbook itself is fine
  EXPECT_EQ(Find(*fix.relsXml, "rId7").target, "worksheets/sheet1.xml");
  EXPECT_EQ(Find(*fix.relsXml, "rId3").target, "worksheets/sheet2.xml");
  EXPECT_EQ(Find(*fix.relsXml, "rId7").type, kRel + "worksheet");
  auto rels = *ParseRelationships(*fix.relsXml);
  // Six parts less the workbook itself: two worksheets, the styles, the shared strings and the
  // theme.
  ASSERT_EQ(rels.size(), 5u);
  // A set drops duplicates, so it reaches the same size as the list only if all the ids differ.
  std::set<std::string> ids;
  for (const auto& r : rels) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 5u) << *fix.relsXml;  // new ids never collide with the workbook's
  EXPECT_EQ(fix.tiedByOrder, 2u) << "two sheets, two parts: tied by order alone, which the report says may differ";
}

TEST(FixMainPart, SheetsWhosePartsCannotBeToldApartComeBackUnderTheirPartsNames) {
  // Four sheets listed, the first two parts lost with the relationships: pairing the names
  // in order with what survived would show "Part 3"'s rows under "Part 1".
  std::set<std::string> parts = {"xl/workbook.xml", "xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml", "xl/styles.xml"};
  std::string book = Workbook(Sheet("Part 1", "rId1") + Sheet("Part 2", "rId2") + Sheet("Part 3", "rId3") + Sheet("Part 4", "rId4"),
                              "<definedNames/>");
  // Two parts for four listed sheets leave no sure pairing, unlike the test above, where the
  // counts match and order decides.
  MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, book, std::nullopt);
  // Both texts must change: the sheet list gets new entries, and the relationships must carry the
  // ids those entries use.
  ASSERT_TRUE(fix.mainXml && fix.relsXml);
  EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
  // All four listed references count as lost, even though two sheet parts survive, because none of
  // the four could be tied to a part.
  EXPECT_EQ(fix.lostReferences.size(), 4u);
  EXPECT_EQ(fix.tiedByOrder, 0u);
  EXPECT_EQ(fix.recoveredSheets, (std::vector<std::string>{"Recovered sheet 3", "Recovered sheet 4"}));
  for (const char* name : {"Part 1", "Part 2", "Part 3", "Part 4"})
    EXPECT_EQ(fix.mainXml->find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  // Kept in a named variable because the loop refers to the vector inside it; dereferencing the
  // temporary in the loop header could leave the loop reading a destroyed vector.
  auto relationships = ParseRelationships(*fix.relsXml);
  for (const auto& r : *relationships) {
    // The new ids are read from the relationships rather than fixed here, so the test only asks
    // that both texts agree. Names follow the part's number while sheetId counts from 1:
    // sheet3.xml becomes "Recovered sheet 3" with sheetId 1.
    if (r.target == "worksheets/sheet3.xml")
      EXPECT_NE(fix.mainXml->find("name=\"Recovered sheet 3\" sheetId=\"1\" r:id=\"" + r.id + "\""), std::string::npos) << *fix.mainXml;
    if (r.target == "worksheets/sheet4.xml")
      EXPECT_NE(fix.mainXml->find("name=\"Recovered sheet 4\" sheetId=\"2\" r:id=\"" + r.id + "\""), std::string::npos) << *fix.mainXml;
  }
  EXPECT_NE(fix.mainDetail.find("\"Recovered sheet 3\", \"Recovered sheet 4\""), std::string::npos) << fix.mainDetail;
}

TEST(FixMainPart, SheetWhosePartVanishedIsRemovedWithItsNames) {
  // sheet2.xml is absent although rId2 still points to it. The relationships are readable here, so
  // nothing has to be guessed: A and C keep their parts and only B is lost.
  std::set<std::string> parts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml", "xl/styles.xml"};
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet3.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + kRel + "styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId9\" Type=\"" + kRel + "hyperlink\" Target=\"https://example.invalid/\" TargetMode=\"External\"/>"
      "</Relationships>";
  // localSheetId is a zero-based position in the sheet list, not a sheetId: 1 means B and 2 means
  // C.
  std::string book = Workbook(Sheet("A", "rId1") + Sheet("B", "rId2") + Sheet("C", "rId3"),
                              "<definedNames><definedName name=\"x\" localSheetId=\"1\">B!$A$1</definedName>"
                              "<definedName name=\"y\" localSheetId=\"2\">C!$A$1</definedName></definedNames>");
  MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, book, rels);
  ASSERT_TRUE(fix.mainXml);
  ASSERT_TRUE(fix.relsXml);
  // Only rId2 is reported. rId9 has no part in the package either, but its target is external.
  EXPECT_EQ(fix.lostReferences, std::vector<std::string>{"rId2"});
  EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
  EXPECT_EQ(fix.mainXml->find("name=\"B\""), std::string::npos);
  EXPECT_NE(fix.mainXml->find("name=\"C\""), std::string::npos);
  EXPECT_EQ(fix.mainXml->find("name=\"x\""), std::string::npos) << "a name local to the lost sheet goes with it";
  // With B gone, C moves from position 2 to position 1, so the name local to it must be
  // renumbered. Left at 2, it would point past the end of a two-sheet list.
  EXPECT_NE(fix.mainXml->find("localSheetId=\"1\">C!"), std::string::npos) << *fix.mainXml;
  // The active tab was 2, which no longer exists once two sheets are left, so it goes back to the
  // first.
  EXPECT_NE(fix.mainXml->find("activeTab=\"0\""), std::string::npos);
  // Find returns an empty Relationship when the id is absent, so an empty id means that the
  // dangling relationship was taken out.
  EXPECT_TRUE(Find(*fix.relsXml, "rId2").id.empty());
  EXPECT_EQ(Find(*fix.relsXml, "rId9").targetMode, "External");  // external targets are never "absent"
}

// Names local to a lost sheet go, and a list of names left empty goes too, as does the empty
// list openpyxl always writes. Removed elements are collected first: the sanitizer build sees
// any freed node read again.
TEST(FixMainPart, NamesOfALostSheetAndEmptyNameLists) {
  // In each case B is the lost sheet: rId2 names sheet2.xml, which is not in this set, and B's
  // position in the list is 1.
  const std::set<std::string> parts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml"};
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet3.xml\"/></Relationships>";
  // `names` is the markup placed after the sheet list. `kept` and `gone` are pieces of text that
  // the fixed workbook must and must not contain. The last two cases put one element that has to
  // go inside another, so removing the outer one takes the inner one with it.
  const struct {
    const char* name;
    std::string names;
    // These strings also check the numbering: z was local to position 2 and must come back with 1,
    // while the closing bracket right after g's name shows that a name for the whole workbook
    // gains no localSheetId.
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  } cases[] = {
      {"empty list", "<definedNames/>", {}, {"definedNames"}},
      {"the only name is the lost sheet's", "<definedNames><definedName name=\"x\" localSheetId=\"1\">B!$A$1</definedName></definedNames>",
       {}, {"definedNames", "name=\"x\""}},
      {"the lost sheet's names around others",
       "<definedNames><definedName name=\"x\" localSheetId=\"1\">B!$A$1</definedName><definedName name=\"g\">A!$A$1</definedName>"
       "<definedName name=\"y\" localSheetId=\"1\">B!$B$1</definedName><definedName name=\"z\" localSheetId=\"2\">C!$A$1</definedName></definedNames>",
       {"name=\"g\">", "name=\"z\" localSheetId=\"1\""}, {"name=\"x\"", "name=\"y\""}},
      {"a lost sheet's name inside another", "<definedNames><definedName name=\"x\" localSheetId=\"1\"><definedName name=\"y\" localSheetId=\"1\"/></definedName></definedNames>",
       {}, {"definedNames"}},
      {"a lost sheet's name with a lost sheet inside it",
       "<definedNames><definedName name=\"x\" localSheetId=\"1\"><sheet name=\"D\" sheetId=\"4\" r:id=\"rId8\"/></definedName></definedNames>",
       {}, {"definedNames", "name=\"D\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, Workbook(Sheet("A", "rId1") + Sheet("B", "rId2") + Sheet("C", "rId3"), c.names), rels);
    // Set in each case, even for the empty list, because sheet B has to be removed anyway.
    ASSERT_TRUE(fix.mainXml);
    EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
    EXPECT_EQ(fix.mainXml->find("name=\"B\""), std::string::npos);
    for (const std::string& text : c.kept) EXPECT_NE(fix.mainXml->find(text), std::string::npos) << text << "\n" << *fix.mainXml;
    for (const std::string& text : c.gone) EXPECT_EQ(fix.mainXml->find(text), std::string::npos) << text << "\n" << *fix.mainXml;
  }
}

TEST(FixMainPart, UnreadableWorkbookIsRebuiltFromTheSheetsFound) {
  // A std::set orders these as text, which puts sheet10.xml before sheet2.xml, so the number order
  // expected below has to come from FixMainPart. The .rels entry sits under xl/worksheets too but
  // is not a sheet.
  std::set<std::string> parts = {"xl/worksheets/sheet2.xml", "xl/worksheets/sheet10.xml", "xl/worksheets/sheet1.xml",
                                 "xl/chartsheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"};
  // Neither the workbook nor its relationships are given, so the part names are all there is to
  // rebuild from.
  MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, std::nullopt, std::nullopt);
  ASSERT_TRUE(fix.mainXml);
  EXPECT_TRUE(fix.mainRebuilt);
  EXPECT_TRUE(fix.lostReferences.empty() && fix.lostSheets.empty()) << "the sheets it lists are not lost";
  EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
  ASSERT_TRUE(fix.relsXml);
  auto rels = *ParseRelationships(*fix.relsXml);
  // Three worksheets and one chart sheet; the sheet's own relationships part gets no entry.
  ASSERT_EQ(rels.size(), 4u);
  // Worksheets in number order, then chart sheets; the workbook lists them in that order.
  EXPECT_EQ(rels[0].target, "worksheets/sheet1.xml");
  EXPECT_EQ(rels[1].target, "worksheets/sheet2.xml");
  EXPECT_EQ(rels[2].target, "worksheets/sheet10.xml");
  EXPECT_EQ(rels[3].type, kRel + "chartsheet");
  // No name survived: each sheet is named after its part.
  const char* names[] = {"Recovered sheet 1", "Recovered sheet 2", "Recovered sheet 10", "Recovered chart sheet 1"};
  // sheetId is the position in the list while the name carries the part's number, so sheet10.xml,
  // third in the list, is "Recovered sheet 10" with sheetId 3. The chart sheet's number is its
  // own, which is why a second sheet1.xml does not clash.
  for (size_t i = 0; i < rels.size(); ++i)
    EXPECT_NE(fix.mainXml->find(std::string("name=\"") + names[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + rels[i].id + "\""),
              std::string::npos) << *fix.mainXml;
}

TEST(FixMainPart, WorkbookCutShortListsItsOtherSheetsAgain) {
  std::set<std::string> parts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"};
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>";
  // What a workbook cut inside its second sheet element is salvaged to.
  std::string book = Workbook("<sheet name=\"Sheet2\" sheetId=\"4\" r:id=\"rId1\"/>");
  // The last argument is what makes the fix look for sheets beyond those listed. The call at the
  // end of this test leaves it out and, with the same parts and texts, gets no new main part.
  MainPartFix fix = FixMainPart(OfficeFormat::Spreadsheet, parts, book, rels, "", true);
  ASSERT_TRUE(fix.mainXml && fix.relsXml);
  EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
  // Names and sheet ids stay unique; the sheet no relationship named gets one.
  EXPECT_NE(fix.mainXml->find("<sheet name=\"Recovered sheet 2\" sheetId=\"5\" r:id=\"rId2\"/>"), std::string::npos) << *fix.mainXml;
  // Sheet ids go on from the highest in use: the listed sheet has 4, so the added ones get 5 and
  // 6. sheet2.xml keeps rId2, which already pointed to it, and sheet3.xml gets rId3, an id not yet
  // taken.
  EXPECT_NE(fix.mainXml->find("<sheet name=\"Recovered sheet 3\" sheetId=\"6\" r:id=\"rId3\"/>"), std::string::npos) << *fix.mainXml;
  EXPECT_EQ(Find(*fix.relsXml, "rId3").target, "worksheets/sheet3.xml");
  // An intact workbook is left with the sheets it lists.
  EXPECT_FALSE(FixMainPart(OfficeFormat::Spreadsheet, parts, book, rels).mainXml);
}

TEST(FixMainPart, PresentationSlidesReclaimTheirParts) {
  std::set<std::string> parts = {"ppt/presentation.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                                 "ppt/slideMasters/slideMaster1.xml", "ppt/theme/theme1.xml"};
  std::string pres =
      "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
      "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/><p:sldId id=\"257\" r:id=\"rId3\"/><p:sldId id=\"258\" r:id=\"rId4\"/></p:sldIdLst>"
      "</p:presentation>";
  // One master is listed and one master part survives, so rId1 can be tied even though the slides
  // cannot.
  MainPartFix fix = FixMainPart(OfficeFormat::Presentation, parts, pres, std::nullopt);
  ASSERT_TRUE(fix.relsXml && fix.mainXml);
  EXPECT_EQ(Find(*fix.relsXml, "rId1").target, "slideMasters/slideMaster1.xml");
  // Three places in the show, two slides: which place each held is unknown, so none is
  // claimed; the slides follow in number order and the report says their order was lost.
  EXPECT_EQ(fix.lostReferences, (std::vector<std::string>{"rId2", "rId3", "rId4"}));
  EXPECT_EQ(fix.slidesListedApart, 2u);
  EXPECT_TRUE(IsWellFormedXml(*fix.mainXml));
  // Both start as not found, so the checks below also fail if no relationship targets the slide at
  // all.
  size_t slide1 = std::string::npos, slide2 = std::string::npos;
  auto relationships = ParseRelationships(*fix.relsXml);
  for (const auto& r : *relationships) {
    // The slide ids start again at 256 in slide number order, so slide1.xml must hold 256 and
    // slide2.xml 257, whatever relationship ids they were given.
    if (r.target == "slides/slide1.xml") slide1 = fix.mainXml->find("<p:sldId id=\"256\" r:id=\"" + r.id + "\"/>");
    if (r.target == "slides/slide2.xml") slide2 = fix.mainXml->find("<p:sldId id=\"257\" r:id=\"" + r.id + "\"/>");
  }
  EXPECT_NE(slide1, std::string::npos) << *fix.mainXml;
  EXPECT_NE(slide2, std::string::npos) << *fix.mainXml;
  // As many places as slides: tied by order, and said to be so.
  parts.insert("ppt/slides/slide3.xml");
  // The presentation text is the same as before; only the number of slide parts changed, from two
  // to three for three places. That alone turns the result from listing slides apart to tying
  // them.
  fix = FixMainPart(OfficeFormat::Presentation, parts, pres, std::nullopt);
  EXPECT_EQ(Find(*fix.relsXml, "rId2").target, "slides/slide1.xml");
  EXPECT_EQ(Find(*fix.relsXml, "rId4").target, "slides/slide3.xml");
  // Only the three slides count as tied by order; the single master does not.
  EXPECT_EQ(fix.tiedByOrder, 3u);
}

TEST(FixWorksheetReferences, ValuesAndFormatsPastWhatSurvived) {
  // Each cell tests one rule: A1 uses string 0 and format 1, B1 string 7, C1 a plain number with
  // format 9, and D1 a string index that is not a number. The column and the row carry formats of
  // their own, 5 and 4, which have to be checked as well.
  const std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols><col min=\"1\" max=\"1\" style=\"5\"/></cols>"
      "<sheetData><row r=\"1\" s=\"4\" customFormat=\"1\"><c r=\"A1\" t=\"s\" s=\"1\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>7</v></c>"
      "<c r=\"C1\" s=\"9\"><v>3.5</v></c><c r=\"D1\" t=\"s\"><v>x</v></c></row></sheetData></worksheet>";
  struct Case {
    const char* name;
    // How many shared strings and cell formats survived. An index is good only if it is below the
    // count, so UINT64_MAX lets each numeric index here pass.
    uint64_t strings, formats;
    // With 5 strings, index 0 stays while 7 and "x" go: one reference kept, two values dropped.
    // With 2 formats, A1's format 1 stays while 5 on the column, 4 on the row and 9 on C1 go:
    // three dropped.
    uint64_t refs, valuesDropped, formatsDropped;
  } cases[] = {
      {"nothing lost", UINT64_MAX, UINT64_MAX, 2, 1, 0},  // "x" is no index at all
      {"strings cut to 5", 5, UINT64_MAX, 1, 2, 0},
      {"no strings left", 0, UINT64_MAX, 0, 3, 0},
      {"two formats left", UINT64_MAX, 2, 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellFix fix = FixWorksheetReferences(sheet, c.strings, c.formats);
    EXPECT_EQ(fix.sharedStringRefs, c.refs);
    EXPECT_EQ(fix.valuesDropped, c.valuesDropped);
    EXPECT_EQ(fix.formatsDropped, c.formatsDropped);
    // Each case changes the sheet, since D1's value is dropped even when nothing was lost.
    ASSERT_TRUE(fix.xml);
    EXPECT_TRUE(IsWellFormedXml(*fix.xml));
    EXPECT_NE(fix.xml->find("<v>3.5</v>"), std::string::npos);  // numbers are never touched
  }
  // A sheet with nothing to correct returns no text, even with no strings left.
  EXPECT_FALSE(FixWorksheetReferences("<worksheet/>", 0, 1).xml);
}

TEST(CountCellFormats, CountsOnlyCellFormatEntries) {
  // The result is the number of xf elements inside cellXfs. The count attribute, here a wrong 9,
  // is not believed, and the xf under cellStyleXfs belongs to another list.
  EXPECT_EQ(CountCellFormats("<styleSheet><cellStyleXfs><xf/></cellStyleXfs><cellXfs count=\"9\"><xf/><xf/></cellXfs></styleSheet>"), 2u);
  EXPECT_EQ(CountCellFormats("<styleSheet><fonts/></styleSheet>"), 0u);
  // Text cut off before its end tags gives 0 rather than a failure.
  EXPECT_EQ(CountCellFormats("<styleSheet><cellXfs>"), 0u);
}

}  // namespace

namespace {

TEST(PartRelationships, SourcePartOfARelationshipsPart) {
  struct Case {
    const char* rels;
    // The empty string and no value mean different things: _rels/.rels belongs to the package
    // itself, whose source is "", while nullopt says that the path is not a relationships part.
    // The folder must be named exactly _rels and hold the file directly, so my_rels and
    // _rels/deeper do not qualify.
    std::optional<std::string> source;
  } cases[] = {
      {"xl/_rels/workbook.xml.rels", "xl/workbook.xml"},
      {"xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sheet1.xml"},
      {"_rels/.rels", ""},
      {"xl/worksheets/sheet1.xml", std::nullopt},
      {"xl/my_rels/a.xml.rels", std::nullopt},
      {"xl/_rels/deeper/a.xml.rels", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rels);
    EXPECT_EQ(SourceOfRelationships(c.rels), c.source);
  }
}

TEST(PartRelationships, DanglingOnesGoWithTheElementsThatUseThem) {
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "table\" Target=\"../tables/table1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "table\" Target=\"../tables/table2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + kRel + "drawing\" Target=\"/xl/drawings/drawing1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + kRel + "hyperlink\" Target=\"https://example.invalid/\" TargetMode=\"External\"/>"
      "</Relationships>";
  // table1.xml and drawing1.xml are missing, so rId1, with a relative target, and rId3, with an
  // absolute one, both dangle. rId2 still has its part, and rId4 is external.
  std::set<std::string> parts = {"xl/worksheets/sheet1.xml", "xl/tables/table2.xml"};
  std::set<std::string> dropped;
  // The ids collected in `dropped` are what RemoveWorksheetReferences needs next. Removing the
  // relationships alone would leave the sheet using ids that no longer exist.
  auto fixed = DropDanglingRelationships(rels, "xl/worksheets/sheet1.xml", parts, &dropped);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(dropped, (std::set<std::string>{"rId1", "rId3"}));
  EXPECT_EQ(ParseRelationships(*fixed)->size(), 2u);
  // A second pass finds nothing to drop and returns no text. The set of dropped ids is optional:
  // null is accepted.
  EXPECT_FALSE(DropDanglingRelationships(*fixed, "xl/worksheets/sheet1.xml", parts, nullptr));

  std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData/>"
      "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId4\"/></hyperlinks><drawing r:id=\"rId3\"/>"
      "<tableParts count=\"2\"><tablePart r:id=\"rId1\"/><tablePart r:id=\"rId2\"/></tableParts></worksheet>";
  // Uses the ids from the step above: the drawing goes with rId3 and one table part with rId1,
  // while the hyperlink keeps rId4.
  auto cleaned = RemoveWorksheetReferences(sheet, dropped);
  ASSERT_TRUE(cleaned);
  EXPECT_TRUE(IsWellFormedXml(*cleaned));
  EXPECT_EQ(cleaned->find("<drawing"), std::string::npos);
  // The list's count attribute must follow its contents, from 2 to 1.
  EXPECT_NE(cleaned->find("<tableParts count=\"1\"><tablePart r:id=\"rId2\"/></tableParts>"), std::string::npos) << *cleaned;
  EXPECT_NE(cleaned->find("r:id=\"rId4\""), std::string::npos);
  // A list whose only member goes, goes with it.
  auto emptied = RemoveWorksheetReferences(sheet, {"rId1", "rId2"});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->find("tableParts"), std::string::npos) << *emptied;
  // No element uses rId9, so there is nothing to change and no text comes back.
  EXPECT_FALSE(RemoveWorksheetReferences(sheet, {"rId9"}));
  // An embedded object and its picture both lost: the picture's element goes inside the object's.
  const std::string object =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData/><oleObjects>"
      "<oleObject progId=\"Package\" shapeId=\"1025\" r:id=\"rId5\"><objectPr r:id=\"rId6\"/></oleObject></oleObjects></worksheet>";
  auto unembedded = RemoveWorksheetReferences(object, {"rId5", "rId6"});
  ASSERT_TRUE(unembedded);
  // The search text also matches oleObjects, so this checks that the emptied list went along with
  // the object.
  EXPECT_EQ(unembedded->find("oleObject"), std::string::npos) << *unembedded;
}

}  // namespace

namespace {

}  // namespace

namespace {

// A large main part is summed up as a stream; the fix reached from the summary is the one the
// whole text gives, as long as the main part itself need not change.
TEST(MainPartSkeleton, GivesTheRelationshipsTheWholeTextGives) {
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string body = "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\"><w:body>";
  // Two thousand paragraphs without a relationship id bring the body to over 80,000 characters.
  // The limit of 1000 on the summary below shows that such text is left out of it.
  for (int i = 0; i < 2000; ++i) body += "<w:p><w:r><w:t>line " + std::to_string(i) + "</w:t></w:r></w:p>";
  body += "<w:p><w:hyperlink r:id=\"rId9\"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>"
          "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:footerReference w:type=\"default\" r:id=\"rId8\"/></w:sectPr>"
          "</w:body></w:document>";
  // The process id in the name keeps test processes running at the same time from writing to each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() / ("skeleton-" + std::to_string(getpid()) + ".xml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(path, std::ios::binary) << body;
  const auto skeleton = salvage::MainPartSkeleton(path.string());
  ASSERT_TRUE(skeleton);
  EXPECT_LT(skeleton->size(), 1000u) << *skeleton;
  // A header and a footer are here for rId7 and rId8. Nothing here matches the hyperlink's rId9,
  // yet neither call below is expected to change the main part because of it.
  const std::set<std::string> parts = {"word/document.xml", "word/header1.xml", "word/footer1.xml", "word/styles.xml"};
  const auto whole = salvage::FixMainPart(OfficeFormat::WordProcessing, parts, body, std::nullopt);
  const auto summed = salvage::FixMainPart(OfficeFormat::WordProcessing, parts, *skeleton, std::nullopt);
  EXPECT_FALSE(whole.mainXml);
  EXPECT_FALSE(summed.mainXml);
  ASSERT_TRUE(whole.relsXml && summed.relsXml);
  EXPECT_EQ(*summed.relsXml, *whole.relsXml);
  // A reference that must go needs the whole text: the summary says so by changing too.
  const auto lost = salvage::FixMainPart(OfficeFormat::WordProcessing, {"word/document.xml"}, *skeleton, std::nullopt);
  EXPECT_TRUE(lost.mainXml);
  // Opening the file again replaces its contents. Half the body leaves elements unclosed, so it is
  // not well formed and gives no summary.
  std::ofstream(path, std::ios::binary) << body.substr(0, body.size() / 2);
  EXPECT_FALSE(salvage::MainPartSkeleton(path.string()));
  std::filesystem::remove(path);
}

// A part its producer wrote (or the parser took) has its tags walked instead of parsed: the
// summary is the parser's own, namespaces in scope, references and all, and whatever the walk
// does not judge the parser still decides.
TEST(MainPartSkeleton, WalkOfAVouchedPartGivesTheParsersSummary) {
  // Here `w` is the whole namespace declaration, while `r` is only the address, so that the cases
  // can bind it to different prefixes.
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  // Holds no relationship id, but does hold a character entity in its text, which the walk has to
  // pass over.
  const std::string filler = "<w:p><w:r><w:t xml:space=\"preserve\">text &amp; more</w:t></w:r></w:p>";
  struct Case {
    const char* what;
    std::string xml;
    // Whether the parser accepts the text. Checking it separately keeps a case from passing merely
    // because both ways failed when the text should have parsed.
    bool parses;
  };
  // The accepted cases are ones where looking at raw bytes would mislead: &#114; is the letter r,
  // so the namespace address never appears literally, and &#55; makes an id read rId7. A prefix
  // counts by what it is bound to where it is used, so r can stop meaning relationships inside a
  // subtree. Among the refused ones, r:id and s:id are the same attribute, since both prefixes
  // have one address.
  const std::vector<Case> cases = {
      {"no relationship namespace at all: the root alone", head + "<w:document " + w + "><w:body>" + filler + "</w:body></w:document>", true},
      {"relationships used throughout", head + "<w:document " + w + " xmlns:r=\"" + r + "\" r:ignored=\"x\"><w:body>" + filler +
           "<w:p><w:hyperlink r:id=\"rId9\" w:history=\"1\"/></w:p><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/>"
           "<w:footerReference r:id='rId8'\r\n/></w:sectPr></w:body></w:document>", true},
      {"bound on an inner element, under another prefix",
       head + "<w:document " + w + "><w:body><w:sectPr xmlns:rel=\"" + r + "\"><w:headerReference rel:id=\"rId7\"/></w:sectPr>" +
           "<w:p rel:id=\"gone\" xmlns:rel=\"urn:other\"/></w:body></w:document>", true},
      {"the prefix bound elsewhere in a subtree",
       head + "<w:document " + w + " xmlns:r=\"" + r + "\"><w:body><w:sectPr xmlns:r=\"urn:other\"><w:headerReference r:id=\"rId7\"/>" +
           "</w:sectPr><w:footerReference r:id=\"rId8\"/></w:body></w:document>", true},
      {"the namespace spelled with a reference, a value with references and white space",
       head + "<w:document " + w + " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/&#114;elationships\"><w:body>" +
           "<w:headerReference r:id=\"rId&#55;&amp;&#x4e2d;\"/><w:footerReference r:id=\"a\tb\r\nc\"/></w:body></w:document>", true},
      {"markup in a comment, a CDATA section and an instruction is no element",
       head + "<!-- <w:headerReference r:id=\"rId1\"/> --><w:document " + w + " xmlns:r=\"" + r + "\"><w:body><?pi <w:x r:id=\"rId2\"/>?>" +
           "<w:p><w:t><![CDATA[<w:footerReference xmlns:r=\"" + r + "\" r:id=\"rId3\"/>]]></w:t></w:p></w:body></w:document>", true},
      {"an end tag that closes another element", head + "<w:document " + w + " xmlns:r=\"" + r + "\"><w:body><w:p r:id=\"a\"></w:r></w:body></w:document>", false},
      {"an undeclared prefix", head + "<w:document " + w + " xmlns:r=\"" + r + "\"><w:body><x:p r:id=\"a\"/></w:body></w:document>", false},
      {"one attribute twice under two prefixes", head + "<w:document " + w + " xmlns:r=\"" + r + "\" xmlns:s=\"" + r +
           "\"><w:body><w:p r:id=\"a\" s:id=\"b\"/></w:body></w:document>", false},
      {"a second root", head + "<w:document " + w + " xmlns:r=\"" + r + "\"/><w:document " + w + "/>", false},
      {"a comment with a double hyphen", head + "<w:document " + w + " xmlns:r=\"" + r + "\"><!-- a -- b --></w:document>", false},
  };
  const auto path = std::filesystem::temp_directory_path() / ("walk-" + std::to_string(getpid()) + ".xml");
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.xml;
    // The second argument chooses the way: false has the parser read the whole part, true allows
    // the tag walk. The parser's result is the reference.
    const auto parsed = salvage::MainPartSkeleton(path.string(), false);
    const auto walked = salvage::MainPartSkeleton(path.string(), true);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.what;
    // Compares the optionals themselves: both must hold the same text or both must be empty, so
    // the walk may not accept what the parser refuses.
    EXPECT_EQ(walked, parsed) << c.what;
  }
  // Where nothing binds the namespace only the root is read: a part that would not parse then
  // sums up to its root, which leaves the fix where no summary at all leaves it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << head + "<w:document " + w + "><w:body></w:document>";
  // The body element is never closed, so the text is not well formed, but with no relationship
  // namespace bound the walk stops at the root and still gives a summary.
  const auto rootOnly = salvage::MainPartSkeleton(path.string(), true);
  ASSERT_TRUE(rootOnly);
  const std::set<std::string> parts = {"word/document.xml", "word/header1.xml", "word/styles.xml"};
  // The root alone names no relationship ids, so the header and the styles are linked just as they
  // are when no main part text is given at all.
  const auto fromRoot = salvage::FixMainPart(OfficeFormat::WordProcessing, parts, *rootOnly, std::nullopt);
  const auto fromNone = salvage::FixMainPart(OfficeFormat::WordProcessing, parts, std::nullopt, std::nullopt);
  EXPECT_FALSE(fromRoot.mainXml);
  EXPECT_EQ(fromRoot.relsXml, fromNone.relsXml);
  std::filesystem::remove(path);
}

}  // namespace
