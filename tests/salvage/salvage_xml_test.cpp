// Cutting damaged XML parts back to a well-formed start: where damage begins, which units
// survive, and that every result reads back strictly.
#include "repair/salvage/salvage_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using salvage::XmlPartKind;

namespace {

// Salvage both ways, in memory and from a file (mapped, one parse per candidate): the two must
// come to the same result. Answers the one in memory.
salvage::XmlSalvage Salvage(const std::string& data, XmlPartKind kind, size_t good = std::string::npos) {
  // With `good` left at npos nothing limits how much of the data may be used. A smaller value is
  // the count of leading bytes that may be kept from.
  const auto memory = salvage::SalvageXml(data, kind, good);
  // The process id keeps test processes running side by side out of each other's files. Calls
  // within one process run one after another, so they can share the name.
  const std::string base = (std::filesystem::temp_directory_path() / ("salvage-xml-" + std::to_string(getpid()))).string();
  // The stream is a temporary and is closed at the end of this statement. Its bytes are therefore
  // on disk before the file version opens the input.
  std::ofstream(base + ".in", std::ios::binary) << data;
  // npos is a size_t and the file version takes 64 bits, so "no limit" is passed as UINT64_MAX
  // rather than by widening npos, which would be a real limit where size_t is narrower.
  const auto file = salvage::SalvageXmlFile(base + ".in", kind, good == std::string::npos ? UINT64_MAX : good, base + ".out");
  std::stringstream written;
  // If there is no output file, nothing is inserted and `written` stays empty. That does no harm,
  // because the text is compared only when both ways report a salvage.
  written << std::ifstream(base + ".out", std::ios::binary).rdbuf();
  EXPECT_EQ(file.wellFormed, memory.wellFormed);
  EXPECT_EQ(file.salvaged, memory.salvaged);
  // Differing lengths are allowed only when both ways salvaged something. The verdicts themselves
  // have already been compared above without exception.
  if (file.salvaged && memory.salvaged && file.bytesKept != memory.bytesKept) {
    // Where the parser refuses what the scanner let pass, the file's way goes back to where the
    // parser stopped, the search in memory by halves: both keep a start that parses, the
    // file's way never less.
    EXPECT_TRUE(salvage::IsWellFormedXml(written.str())) << written.str();
    EXPECT_GT(file.bytesKept, memory.bytesKept);
  } else if (file.salvaged && memory.salvaged) {
    // Once the kept lengths agree, everything else has to agree too, down to the end tags added
    // after the kept bytes and the wording of `detail`.
    EXPECT_EQ(written.str(), memory.xml);
    EXPECT_EQ(file.bytesKept, memory.bytesKept);
    EXPECT_EQ(file.bytesDropped, memory.bytesDropped);
    EXPECT_EQ(file.unitsKept, memory.unitsKept);
    EXPECT_EQ(file.partialUnits, memory.partialUnits);
    EXPECT_EQ(file.detail, memory.detail);
  }
  // Both files go before the next call, so a run that writes no output cannot be compared with
  // what an earlier call left behind. Removing a file that does not exist is not an error here.
  std::filesystem::remove(base + ".in");
  std::filesystem::remove(base + ".out");
  return memory;
}

// Ends with sheetData still open, so rows can be appended directly. The complete dimension and
// cols elements before it give the tests something to cut ahead of the first row.
const char* kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<dimension ref=\"A1:B5\"/><cols><col min=\"1\" max=\"2\" width=\"9\"/></cols><sheetData>";

// Each row holds one number cell and one inline string with a two-byte character and an entity, so
// a cut can land in any of these. Row(2) has 20 in A2 and "café &amp; 2" in B2. Since the row
// number appears throughout, searching for Row(r) finds that row and no other.
std::string Row(int r) {
  return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 10) +
         "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>caf\xC3\xA9 &amp; " + std::to_string(r) +
         "</t></is></c></row>";
}

// The pageMargins element after sheetData shows whether structure behind the rows survives.
std::string Sheet(int rows) {
  std::string s = kSheetHead;
  for (int r = 1; r <= rows; ++r) s += Row(r);
  return s + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

// The prefix of `whole` up to just before the n-th occurrence of `marker`, plus `offset` bytes.
size_t At(const std::string& whole, const std::string& marker, int n, int offset) {
  // `n` counts from 1, and npos stands for "not searched yet", so the first round starts at 0 and
  // later rounds one byte past the previous hit. The occurrence has to exist, since a miss also
  // leaves npos. For example, ("<row", 3, 3) gives the position just after "<ro" of the third row.
  size_t pos = std::string::npos;
  for (int i = 0; i < n; ++i) pos = whole.find(marker, pos == std::string::npos ? 0 : pos + 1);
  return pos + offset;
}

// The count attribute is always 40 while uniqueCount is the real number of items, so a count that
// was not rewritten is easy to tell. Each item holds a rich run and a plain tail, which means the
// end of the first text is not yet the end of the item.
std::string Sst(int items) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"40\" uniqueCount=\"" +
      std::to_string(items) + "\">";
  for (int i = 0; i < items; ++i)
    s += "<si><r><rPr><b/></rPr><t>rich " + std::to_string(i) + "</t></r><t xml:space=\"preserve\"> tail</t></si>";
  return s + "</sst>";
}

// The answer is the offset of the first byte of the bad sequence, not of the byte at which it
// turned out to be bad. A multi-byte character cut off by the end therefore counts as damage from
// its lead byte. U+FFFE is valid UTF-8 but not a character XML allows.
TEST(DamageStart, FirstByteThatNoIntactPartHolds) {
  struct Case {
    const char* name;
    // Data with zero bytes is built with an explicit length, because construction from a plain
    // literal would stop at the first zero.
    std::string data;
    // Equals the size of the data when nothing is damaged, as with the clean case's 3 + 3 + 4 = 10
    // bytes.
    size_t expected;
  } cases[] = {
      {"clean", "<a>\t\r\n</a>", 10},
      {"zero byte", std::string("<a>x\0\0\0", 7), 4},
      {"control character", "<a>\x01</a>", 3},
      {"two-byte sequence", "<a>\xC3\xA9</a>", 9},
      {"overlong slash", "<a>\xC0\xAF", 3},
      {"overlong three-byte", "ab\xE0\x80\xAF", 2},
      {"surrogate", "ab\xED\xA0\x80", 2},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"sequence cut by the end", "ab\xE2\x82", 2},
      {"stray continuation", "ab\x80", 2},
      {"noncharacter U+FFFE", "a\xEF\xBF\xBE", 1},
      {"four-byte emoji", "a\xF0\x9F\x98\x80", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(salvage::FindDamageStart(c.data), c.expected);
  }
}

TEST(SalvageXml, IntactPartIsLeftAlone) {
  std::string sheet = Sheet(3);
  auto result = Salvage(sheet, XmlPartKind::Worksheet);
  EXPECT_TRUE(result.wellFormed);
  EXPECT_FALSE(result.salvaged);
  // A whole part comes back without a copy of its text, so a caller has to go on using its own
  // data.
  EXPECT_TRUE(result.xml.empty());
  // Whatever may follow the root's end tag, and an end tag written loosely: still whole.
  for (const std::string whole : {"<a><b/></a>\r\n", "<a/>", "<x:a xmlns:x=\"u\"><x:b/></x:a  >", "<a></a><!--</a-->",
                                  "<a></a><!-- </b> -->", "<a></a><?pi </b>?>\n", "\xEF\xBB\xBF<a>t</a>"}) {
    SCOPED_TRACE(whole);
    EXPECT_TRUE(Salvage(whole, XmlPartKind::Generic).wellFormed);
  }
}

struct SheetCut {
  const char* name;
  std::string data;       // the damaged part
  // Rows present from start tag to end tag. As rows are numbered from 1, this is also the number
  // of the last whole row.
  uint64_t rowsKept;
  // 1 when the damage falls inside a row that had begun, even if only "<ro" of its tag is there,
  // and 0 when it falls between rows.
  uint64_t partialRows;
  bool keepsPageMargins;  // complete structure after sheetData survives
};

TEST(SalvageXml, WorksheetKeepsWholeRows) {
  const std::string whole = Sheet(5);
  const std::string zeros(300, '\0');
  // The expected counts follow from what a row contains. There is one <v> per row, so the fourth
  // lies in row 4 and leaves three whole rows and one begun. There are two </c> per row, so the
  // fifth closes the first cell of row 3 and leaves two whole rows and one begun.
  SheetCut cases[] = {
      {"cut inside a cell value", whole.substr(0, At(whole, "<v>", 4, 4)), 3, 1, false},
      {"cut inside a row tag", whole.substr(0, At(whole, "<row", 3, 3)), 2, 1, false},
      {"cut inside an attribute value", whole.substr(0, At(whole, " r=\"B", 2, 4)), 1, 1, false},
      {"cut inside an inline string", whole.substr(0, At(whole, "caf", 5, 2)), 4, 1, false},
      {"cut inside an entity", whole.substr(0, At(whole, "&amp;", 2, 3)), 1, 1, false},
      {"cut inside a multi-byte character", whole.substr(0, At(whole, "\xC3\xA9", 3, 1)), 2, 1, false},
      {"zero-filled tail after a row", whole.substr(0, At(whole, "<row", 4, 0)) + zeros, 3, 0, false},
      {"zero-filled tail inside a row", whole.substr(0, At(whole, "</c>", 5, 2)) + zeros, 2, 1, false},
      {"whole part, then zeros", whole + zeros, 5, 0, true},
      {"garbage after a row", whole.substr(0, At(whole, "<row", 2, 0)) + "<rOw r=\"2\"></row>" + whole.substr(At(whole, "<row", 3, 0)), 1, 1, false},
      {"cut after sheetData", whole.substr(0, At(whole, "<pageMargins", 1, 12)), 5, 0, false},
  };
  for (const SheetCut& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Salvage(c.data, XmlPartKind::Worksheet);
    // An assertion that ends the test, because the checks below read text that is meaningful only
    // after a salvage.
    ASSERT_TRUE(result.salvaged) << result.detail;
    EXPECT_TRUE(salvage::IsWellFormedXml(result.xml)) << result.xml;
    EXPECT_EQ(result.unitsKept, c.rowsKept);
    EXPECT_EQ(result.partialUnits, c.partialRows);
    // The kept bytes are the input's own, and every kept row is there whole.
    EXPECT_EQ(result.xml.substr(0, result.bytesKept), c.data.substr(0, result.bytesKept));
    // bytesKept counts input bytes only. The end tags added to close the part are in `xml` but in
    // neither number.
    EXPECT_EQ(result.bytesKept + result.bytesDropped, c.data.size());
    for (uint64_t r = 1; r <= c.rowsKept; ++r) EXPECT_NE(result.xml.find(Row(static_cast<int>(r))), std::string::npos) << r;
    // The row after the last whole one must not appear complete. Where all five rows survive, this
    // looks for a sixth that never existed and so holds trivially.
    EXPECT_EQ(result.xml.find(Row(static_cast<int>(c.rowsKept + 1))), std::string::npos);
    EXPECT_EQ(result.xml.find("<pageMargins") != std::string::npos, c.keepsPageMargins);
    EXPECT_NE(result.xml.find("</sheetData>"), std::string::npos);
  }
}

TEST(SalvageXml, WorksheetCutBeforeRowsGetsAnEmptySheetData) {
  const std::string whole = Sheet(2);
  // The space in the marker keeps it from matching "<cols>". Seven bytes in, the cut leaves "<col
  // mi", in the middle of an attribute name.
  auto result = Salvage(whole.substr(0, At(whole, "<col ", 1, 7)), XmlPartKind::Worksheet);
  ASSERT_TRUE(result.salvaged);
  EXPECT_TRUE(salvage::IsWellFormedXml(result.xml));
  // The partial cols element goes; the complete dimension stays.
  EXPECT_NE(result.xml.find("<dimension ref=\"A1:B5\"/><sheetData/></worksheet>"), std::string::npos) << result.xml;
  // A salvage may succeed with no rows at all, so unitsKept of zero does not mean failure.
  EXPECT_EQ(result.unitsKept, 0u);
}

TEST(SalvageXml, PrefixedWorksheetClosesWithItsPrefix) {
  // The input stops inside the value of A2, with row 1 complete and row 2 begun.
  std::string data =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
      "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row><x:row r=\"2\"><x:c r=\"A2\"><x:v>";
  auto result = Salvage(data, XmlPartKind::Worksheet);
  ASSERT_TRUE(result.salvaged);
  EXPECT_EQ(result.unitsKept, 1u);
  // Added end tags must carry the prefix of the tags they close, as a plain </sheetData> would not
  // match <x:sheetData>.
  EXPECT_TRUE(result.xml.ends_with("</x:row></x:sheetData></x:worksheet>")) << result.xml;
}

TEST(SalvageXml, SharedStringsKeepWholeItemsWithTrueCounts) {
  const std::string whole = Sst(6);
  struct Case {
    const char* name;
    std::string data;
    // Whole items only; an item cut in the middle is not counted. The fourth "rich" belongs to the
    // fourth item, so three remain.
    uint64_t kept;
  } cases[] = {
      {"cut inside rich text", whole.substr(0, At(whole, "rich", 4, 3)), 3},
      {"cut between items", whole.substr(0, At(whole, "<si>", 3, 0)), 2},
      {"zero-filled tail", whole.substr(0, At(whole, "</si>", 5, 3)) + std::string(100, '\0'), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Salvage(c.data, XmlPartKind::SharedStrings);
    ASSERT_TRUE(result.salvaged) << result.detail;
    EXPECT_TRUE(salvage::IsWellFormedXml(result.xml)) << result.xml;
    EXPECT_EQ(result.unitsKept, c.kept);
    // The closing quote is part of the pattern, so 3 cannot match the start of 30.
    std::string count = "\"" + std::to_string(c.kept) + "\"";
    // The search is case-sensitive, so "count=" is not found inside "uniqueCount=" and the two
    // attributes are checked separately.
    EXPECT_NE(result.xml.find("count=" + count), std::string::npos) << result.xml;
    EXPECT_NE(result.xml.find("uniqueCount=" + count), std::string::npos) << result.xml;
    EXPECT_EQ(result.xml.find("count=\"40\""), std::string::npos);
  }
}

TEST(SalvageXml, GenericPartsKeepTheLongestStartThatCloses) {
  // Two paragraphs, so damage at the second leaves a complete first one to keep.
  const std::string doc =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>first line</w:t></w:r></w:p><w:p><w:r><w:t>second &amp; last</w:t></w:r></w:p></w:body></w:document>";
  struct Case {
    const char* name;
    std::string data;
    // The kept start followed by the missing end tags, innermost first. Text may be cut anywhere,
    // so "seco" stays, but an unfinished entity or tag goes back to its first byte. Where a
    // complete construct is itself refused, such as an unbound prefix or a repeated attribute, the
    // result ends just before it, even though intact text follows.
    std::string expected;
  } cases[] = {
      {"cut inside text", doc.substr(0, At(doc, "second", 1, 4)),
       doc.substr(0, At(doc, "second", 1, 4)) + "</w:t></w:r></w:p></w:body></w:document>"},
      {"cut inside an entity", doc.substr(0, At(doc, "&amp;", 1, 2)),
       doc.substr(0, At(doc, "&amp;", 1, 0)) + "</w:t></w:r></w:p></w:body></w:document>"},
      {"cut inside an end tag", doc.substr(0, At(doc, "</w:p>", 1, 3)),
       doc.substr(0, At(doc, "</w:p>", 1, 0)) + "</w:p></w:body></w:document>"},
      {"mismatched end tag", doc.substr(0, At(doc, "</w:r>", 1, 0)) + "</w:q>" + doc.substr(At(doc, "</w:r>", 1, 6)),
       doc.substr(0, At(doc, "</w:r>", 1, 0)) + "</w:r></w:p></w:body></w:document>"},
      {"undeclared prefix", doc.substr(0, At(doc, "<w:p>", 2, 0)) + "<v:p>x</v:p>" + doc.substr(At(doc, "<w:p>", 2, 0)),
       doc.substr(0, At(doc, "<w:p>", 2, 0)) + "</w:body></w:document>"},
      {"name starting with U+00B7", doc.substr(0, At(doc, "<w:p>", 2, 0)) + "<\xC2\xB7p>x</\xC2\xB7p>" + doc.substr(At(doc, "<w:p>", 2, 0)),
       doc.substr(0, At(doc, "<w:p>", 2, 0)) + "</w:body></w:document>"},
      {"duplicate attribute", doc.substr(0, At(doc, "<w:body>", 1, 0)) + "<w:body a=\"1\" a=\"2\">",
       doc.substr(0, At(doc, "<w:body>", 1, 0)) + "</w:document>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Salvage(c.data, XmlPartKind::Generic);
    ASSERT_TRUE(result.salvaged) << result.detail;
    EXPECT_EQ(result.xml, c.expected);
    EXPECT_TRUE(salvage::IsWellFormedXml(result.xml));
  }
}

// Without a complete root start tag there is no element to close, and a document type is turned
// down for every kind.
TEST(SalvageXml, NothingToKeep) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"zeros", std::string(64, '\0')},
      {"declaration only", "<?xml version=\"1.0\"?>"},
      {"cut in the root tag", "<?xml version=\"1.0\"?><worksheet xmlns=\"urn:x"},
      {"not XML", "PK\x03\x04 binary"},
      {"document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The worksheet kind can supply an empty sheetData, and this makes sure it does not go on to
    // invent a root as well.
    for (XmlPartKind kind : {XmlPartKind::Generic, XmlPartKind::Worksheet, XmlPartKind::SharedStrings}) {
      auto result = Salvage(c.data, kind);
      EXPECT_FALSE(result.wellFormed);
      EXPECT_FALSE(result.salvaged);
      // When nothing is kept the whole input counts as dropped, which is 0 for the empty case.
      EXPECT_EQ(result.bytesDropped, c.data.size());
    }
  }
}

TEST(SalvageXml, DecodedSizeLimitsWhatIsTrusted) {
  // Bytes past the point where decoding broke may look like XML by chance; they are not kept.
  const std::string whole = Sheet(4);
  // Ten bytes into the third row is just after <row r="3", before its closing bracket. The data
  // itself runs to the end of that row, so the third row is lost to the limit alone and not to a
  // cut.
  size_t good = At(whole, "<row", 3, 10);
  auto result = Salvage(whole.substr(0, At(whole, "<row", 4, 0)), XmlPartKind::Worksheet, good);
  ASSERT_TRUE(result.salvaged);
  EXPECT_EQ(result.unitsKept, 2u);
}

// An existing value is replaced where it stands and the other attributes keep their order and
// quotes. A new attribute goes last, before ">" or "/>".
TEST(StartTagAttribute, ReplacesOrAdds) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;
  } cases[] = {
      {"replace", "<sst count=\"9\" uniqueCount='9'>", "<sst count=\"2\" uniqueCount='9'>"},
      {"add", "<sst xmlns=\"u\">", "<sst xmlns=\"u\" count=\"2\">"},
      {"add to empty tag", "<sst/>", "<sst count=\"2\"/>"},
      {"similar name is not it", "<sst uniqueCount=\"9\">", "<sst uniqueCount=\"9\" count=\"2\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function edits the string in place, starting from the tag at the given offset, so it
    // works on a copy of the constant case.
    std::string xml = c.xml;
    EXPECT_TRUE(salvage::SetStartTagAttribute(xml, 0, "count", "2"));
    EXPECT_EQ(xml, c.expected);
  }
}

}  // namespace

namespace {

// Every cut and every damaged byte of a small sheet, for every kind of part: whatever comes
// out is well-formed and begins with the input's own bytes.
TEST(SalvageXml, EveryCutAndEveryBadByteGivesAWellFormedStart) {
  std::string sheet = Sheet(6);
  // Adds a comment and a CDATA section, so that cuts and flips also land inside those.
  sheet.insert(sheet.find("<sheetData>"), "<!-- comment --><sheetPr><![CDATA[x]]></sheetPr>");
  for (XmlPartKind kind : {XmlPartKind::Generic, XmlPartKind::Worksheet, XmlPartKind::SharedStrings}) {
    // Position 0 gives an empty input for the cut, and the last position lacks just the final
    // byte.
    for (size_t at = 0; at < sheet.size(); ++at) {
      for (int variant = 0; variant < 2; ++variant) {
        std::string data = variant == 0 ? sheet.substr(0, at) : sheet;
        // XOR with a non-zero value always changes the byte. An ASCII byte stays ASCII, so '<'
        // becomes 'f' and the damage is to the syntax rather than to the encoding.
        if (variant == 1) data[at] = static_cast<char>(data[at] ^ 0x5A);
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (variant ? " flip at " : " cut at ") + std::to_string(at));
        auto result = Salvage(data, kind);
        // Passes over inputs where nothing could be kept and flips that leave the part
        // well-formed, for instance a changed letter in text.
        if (!result.salvaged) continue;
        // Ends the test at the first failure, as the loops go through thousands of inputs.
        ASSERT_TRUE(salvage::IsWellFormedXml(result.xml)) << result.xml;
        // (a string table's root tag gets true counts; everything else is the input's own)
        if (kind != XmlPartKind::SharedStrings) {
          ASSERT_EQ(result.xml.compare(0, result.bytesKept, data, 0, result.bytesKept), 0);
        }
      }
    }
  }
}

TEST(SalvageXml, DeepNestingIsCutWhereAReaderStillFollows) {
  std::string deep = "<a>";
  // Leaves 5001 elements open without a single end tag, so an end tag has to be added for each
  // level kept. How many levels stay is left open here; the result only has to pass the strict
  // check.
  for (int i = 0; i < 5000; ++i) deep += "<b>";
  auto result = Salvage(deep, XmlPartKind::Generic);
  ASSERT_TRUE(result.salvaged);
  EXPECT_TRUE(salvage::IsWellFormedXml(result.xml));
}

}  // namespace
