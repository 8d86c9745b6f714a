// The check that names where decoded XML first stops making sense.
#include "xml/xml_fault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::optional<uint64_t> FaultOf(const std::string& xml, size_t chunk, bool numbering = false) {
  xml::XmlFaultFinder finder(numbering);
  for (size_t i = 0; i < xml.size(); i += chunk)
    finder.Write(reinterpret_cast<const unsigned char*>(xml.data()) + i, std::min(chunk, xml.size() - i));
  return finder.Fault();
}

struct FaultCase {
  const char* label;
  std::string xml;
  std::optional<uint64_t> fault;
};

TEST(XmlFault, NamesTheFirstByteThatBreaksTheForm) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c --><w:doc xmlns:w=\"u\">";
  const size_t h = head.size();
  const FaultCase cases[] = {
      {"well-formed", head + "<w:p a='1' b=\"&amp;&#x41;&#65;\">t &lt; x<![CDATA[<&]]><?pi x?></w:p><e/></w:doc>", std::nullopt},
      {"fragments side by side", "<row r=\"1\"/><row r=\"2\"><v>1</v></row>", std::nullopt},
      {"cut short", head + "<w:p><w:t>abc", std::nullopt},
      {"utf-8 text", head + "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</w:doc>", std::nullopt},
      {"end tag of another element", head + "<w:p></w:r></w:doc>", h + 10},
      {"tag name cut", head + "<w:p><1/></w:p>", h + 6},
      {"attribute without value", head + "<w:p a></w:p>", h + 6},
      {"attributes run together", head + "<w:p a=\"1\"b=\"2\"/>", h + 10},
      {"'<' in a value", head + "<w:p a=\"<\"/>", h + 8},
      {"bare '&' in text", head + "<w:t>a & b</w:t>", h + 8},
      {"reference too long", head + "<w:t>&" + std::string(40, 'a') + ";</w:t>", h + 38},
      {"empty character reference", head + "<w:t>&#;</w:t>", h + 7},
      {"control character", head + "<w:t>a\x0B</w:t>", h + 6},
      {"overlong utf-8", head + "<w:t>\xC0\xAF</w:t>", h + 5},
      {"utf-8 continuation missing", head + "<w:t>\xE2\x82x</w:t>", h + 7},
      {"surrogate in utf-8", head + "<w:t>\xED\xA0\x80</w:t>", h + 5},
      {"text after the elements", "<a/>x", 4},
      {"end tag at the top", "<a/></a>", 5},
      {"'--' inside a comment", head + "<!-- a -- b -->", h + 9},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Fed whole and a byte at a time: the answer does not depend on how the bytes arrive.
    EXPECT_EQ(FaultOf(c.xml, c.xml.size() + 1), c.fault);
    EXPECT_EQ(FaultOf(c.xml, 1), c.fault);
  }
}

// In a worksheet, garbage that parses copies pieces of other rows: their numbers give it away.
TEST(XmlFault, WorksheetRowsMustBeNumberedInOrder) {
  const std::string head = "<x:worksheet xmlns:x=\"m\"><x:sheetData>";
  const size_t h = head.size();
  const FaultCase cases[] = {
      {"in order", head + "<x:row r=\"1\"><x:c r=\"A1\"/><x:c r=\"C1\"><x:v>1</x:v></x:c></x:row><x:row r=\"3\"><x:c r=\"B3\"/></x:row>", std::nullopt},
      {"rows and cells without numbers", head + "<x:row><x:c/><x:c/></x:row><x:row><x:c/></x:row>", std::nullopt},
      {"a row before the last", head + "<x:row r=\"5\"/><x:row r=\"4\"/>", h + 26},
      {"a cell of another row", head + "<x:row r=\"5\"><x:c r=\"A4\"/></x:row>", h + 24},
      {"cells out of column order", head + "<x:row r=\"5\"><x:c r=\"B5\"/><x:c r=\"A5\"/></x:row>", h + 37},
      {"a cell name without a column", head + "<x:row r=\"5\"><x:c r=\"55\"/></x:row>", h + 24},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FaultOf(c.xml, c.xml.size() + 1, true), c.fault);
    EXPECT_EQ(FaultOf(c.xml, 1, true), c.fault);
  }
  // Other documents' numbers are not checked.
  EXPECT_EQ(FaultOf(head + "<x:row r=\"5\"/><x:row r=\"4\"/>", 64), std::nullopt);
}

TEST(XmlFault, GivesUpPastItsDepthBound) {
  std::string deep;
  for (size_t i = 0; i <= xml::kMaxXmlFaultDepth; ++i) deep += "<a>";
  deep += "</b>";
  xml::XmlFaultFinder finder;
  finder.Write(reinterpret_cast<const unsigned char*>(deep.data()), deep.size());
  EXPECT_TRUE(finder.Failed());
  EXPECT_FALSE(finder.Fault());
}

// Data taken up again after a corrupt stretch starts inside elements opened before it: their
// end tags and the text between them pass, and the first element it opens is seen to close.
TEST(XmlFault, AStretchThatStartsInsideElements) {
  struct Case {
    const char* label;
    std::string xml;
    std::optional<uint64_t> fault;
    std::optional<uint64_t> firstClosed;
  };
  const std::string row = "<row r=\"7\"><c r=\"A7\"><v>7</v></c></row>";
  const Case cases[] = {
      {"rows, then the ends of their parents", row + "<row r=\"8\"/></sheetData>\n<pageMargins left=\"1\"/></worksheet>", std::nullopt, row.size()},
      {"a row not after the one before", row + "<row r=\"3\"/>", row.size() + 10, row.size()},
      {"garbage before the first unit closes", "<row r=\"7\"><c r=\"A7\"><v>\xFF</v></c></row>", 24, std::nullopt},
      {"an end tag that does not match", "<si><t>a</si>", 12, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    xml::XmlFaultFinder finder(true);
    finder.StartInside();
    finder.Write(reinterpret_cast<const unsigned char*>(c.xml.data()), c.xml.size());
    EXPECT_EQ(finder.Fault(), c.fault);
    EXPECT_EQ(finder.FirstTopClosed(), c.firstClosed);
  }
  // From the document's start, an end tag with nothing open still breaks it.
  EXPECT_EQ(FaultOf("<a/></b>", 3), 5u);
}

// What a restart after a corrupt stretch decodes, '?' standing for bytes of unknown value: held
// to the form of markup in every run of known bytes, vouched for from one run's fourth whole tag.
TEST(XmlFault, KnownRunsAfterARestart) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<size_t> vouchedFrom;
  };
  const std::string rows = "<row r=\"8\"><c r=\"A8\"><v>1</v></c></row>";
  const Case cases[] = {
      {"text, then whole rows", "5</v></c></row>" + rows, 15},
      {"runs between unknown copies", "??\"n\"><v>2??" "?<c r=\"B9\"><v>3</v></c></row>" + rows, 31},
      {"too few whole tags in any run", "<v>1</v>??" "<c>?<v>2</v>", std::nullopt},
      {"a '>' in text behind a cut tag", "<v>2><c><r2v>25618</v>" + rows, std::nullopt},
      {"an end tag that does not match", "<c r=\"A1\"><v>1</c></v>" + rows, std::nullopt},
      {"rows out of order", rows + "<row r=\"3\"></row>", std::nullopt},
      {"nothing known", "????????", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string unknown(c.bytes.size(), '\0');
    for (size_t i = 0; i < c.bytes.size(); ++i) unknown[i] = c.bytes[i] == '?' ? 1 : 0;
    EXPECT_EQ(xml::KnownRunsHoldAsXml(reinterpret_cast<const unsigned char*>(c.bytes.data()), reinterpret_cast<const unsigned char*>(unknown.data()),
                                           c.bytes.size(), true, 4),
              c.vouchedFrom);
  }
}

}  // namespace
