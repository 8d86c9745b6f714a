// A producer's lexical mistakes mended where they are: everything else of the part stays byte
// for byte, and the result parses.
#include <gtest/gtest.h>

#include <string>

#include "repair/salvage_xml.h"
#include "repair/xml_mend.h"

using namespace salvage;

namespace {

std::string Cells(const std::string& middle) {
  std::string xml = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < 500; ++i) xml += "<si><t>item " + std::to_string(i) + "</t></si>";
  xml += middle;
  for (int i = 500; i < 1000; ++i) xml += "<si><t>item " + std::to_string(i) + "</t></si>";
  return xml + "</sst>";
}

struct MendCase {
  const char* name;
  std::string written;  // the faulty item
  std::string mended;   // what it becomes
  uint64_t faults;
};

TEST(MendLexicalFaults, FaultsAreMendedWhereTheyAreAndNothingElseChanges) {
  const MendCase cases[] = {
      {"vertical tab in text", "<si><t>a\vb</t></si>", "<si><t>ab</t></si>", 1},
      {"bare ampersand in text", "<si><t>Smith & Sons</t></si>", "<si><t>Smith &amp; Sons</t></si>", 1},
      {"ampersand starting an unknown reference", "<si><t>R&D;</t></si>", "<si><t>R&amp;D;</t></si>", 1},
      {"bare ampersand in an attribute", "<si><t xml:space=\"a&b\">x</t></si>", "<si><t xml:space=\"a&amp;b\">x</t></si>", 1},
      {"less-than in an attribute", "<si><t xml:space=\"a<b\">x</t></si>", "<si><t xml:space=\"a&lt;b\">x</t></si>", 1},
      {"invalid UTF-8 byte", "<si><t>caf\xE9!</t></si>", "<si><t>caf\xEF\xBF\xBD!</t></si>", 1},
      {"U+FFFF", "<si><t>x\xEF\xBF\xBFy</t></si>", "<si><t>x\xEF\xBF\xBDy</t></si>", 1},
      {"several faults", "<si><t>\x01 & \x02</t></si>", "<si><t> &amp; </t></si>", 3},
  };
  for (const MendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string part = Cells(c.written);
    ASSERT_FALSE(IsWellFormedXml(part));
    XmlMend mend = MendLexicalFaults(part);
    ASSERT_TRUE(mend.mended);
    EXPECT_EQ(mend.xml, Cells(c.mended));
    EXPECT_EQ(mend.count, c.faults);
    size_t fault = c.written.find_first_of("\v&\xE9\xEF\x01");
    if (fault == std::string::npos) fault = c.written.find("a<b") + 1;
    EXPECT_EQ(mend.firstOffset, part.find(c.written) + fault);
    EXPECT_NE(mend.detail.find("mended in place"), std::string::npos);
  }
}

TEST(MendLexicalFaults, StructuralFaultsAndTooManyFaultsAreNotMended) {
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>x</si>")).mended);         // not lexical: the salvage cuts
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>x</t></si>")).mended);      // nothing to mend
  EXPECT_FALSE(MendLexicalFaults(Cells("<si><t>\x01\x01\x01</t></si>"), 2).mended);
}

}  // namespace
