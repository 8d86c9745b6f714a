// The pieces every byte reader shares: characters, names, where markup ends, attributes.
#include "xml/characters.h"
#include "xml/markup.h"
#include "xml/xml_fault.h"
#include "xml/xml_lexical_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(XmlCharacters, Utf8StepsAndWhereTheyFail) {
  struct Case {
    const char* label;
    std::string bytes;
    xml::Utf8Status status;
    unsigned length;  // Ok: bytes used; Invalid: the maximal invalid subpart; Incomplete: bytes at hand
    unsigned fault;   // Invalid: where it breaks
    uint32_t code;
  };
  const Case cases[] = {
      {"ascii", "a", xml::Utf8Status::Ok, 1, 0, 'a'},
      {"two bytes", "\xC3\xA9", xml::Utf8Status::Ok, 2, 0, 0xE9},
      {"three bytes", "\xE2\x82\xAC", xml::Utf8Status::Ok, 3, 0, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", xml::Utf8Status::Ok, 4, 0, 0x1F600},
      {"last code point", "\xF4\x8F\xBF\xBF", xml::Utf8Status::Ok, 4, 0, 0x10FFFF},
      {"cut short", "\xE2\x82", xml::Utf8Status::Incomplete, 2, 0, 0},
      {"bad continuation", "\xE2\x82x", xml::Utf8Status::Invalid, 2, 2, 0},
      {"continuation as lead", "\x80", xml::Utf8Status::Invalid, 1, 0, 0},
      {"overlong two bytes", "\xC0\xAF", xml::Utf8Status::Invalid, 1, 0, 0},
      {"overlong three bytes", "\xE0\x80\xAF", xml::Utf8Status::Invalid, 1, 0, 0},
      {"overlong cut short", "\xE0\x80", xml::Utf8Status::Invalid, 1, 0, 0},
      {"surrogate", "\xED\xA0\x80", xml::Utf8Status::Invalid, 1, 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", xml::Utf8Status::Invalid, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const xml::Utf8Step step = xml::DecodeUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(step.status, c.status);
    EXPECT_EQ(step.length, c.length);
    if (c.status == xml::Utf8Status::Ok) {
      EXPECT_EQ(step.code, c.code);
    } else if (c.status == xml::Utf8Status::Invalid) {
      EXPECT_EQ(step.fault, c.fault);
    }
  }
}

// Names are judged by code point. A reader that looked at bytes took every byte past ASCII for
// a name start, so "<·a/>" passed it while the fault finder (and libxml2) refused it; the fault
// finder in turn took every code point from U+00C0 on, combining marks included.
TEST(XmlCharacters, NameStartIsTheGrammarsByCodePoint) {
  struct Case {
    uint32_t code;
    bool start, name;
  };
  const Case cases[] = {
      {'a', true, true},     {':', true, true},      {'_', true, true},      {'1', false, true},    {'-', false, true},
      {0xB7, false, true},   {0xC0, true, true},     {0xD7, false, false},   {0xF7, false, false},  {0x300, false, true},
      {0x370, true, true},   {0x37E, false, false},  {0x2000, false, false}, {0x203F, false, true}, {0x4E2D, true, true},
      {0x10000, true, true}, {0xF0000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(xml::IsNameStart(c.code), c.start);
    EXPECT_EQ(xml::IsNameChar(c.code), c.name);
  }
  struct Document {
    const char* label;
    std::string xml;
    std::optional<uint64_t> fault;
  };
  const Document documents[] = {
      {"name starting with a letter outside ASCII", "<\xC3\xA9t\xC3\xA9/>", std::nullopt},
      {"U+00B7 inside a name", "<a\xC2\xB7" "b/>", std::nullopt},
      {"name starting with U+00B7", "<\xC2\xB7" "a/>", 1},
      {"name starting with a combining mark", "<\xCC\x80" "a/>", 1},
      {"attribute starting with U+00B7", "<a \xC2\xB7=\"1\"/>", 3},
  };
  for (const Document& d : documents) {
    SCOPED_TRACE(d.label);
    xml::XmlFaultFinder finder;
    finder.Write(reinterpret_cast<const unsigned char*>(d.xml.data()), d.xml.size());
    EXPECT_EQ(finder.Fault(), d.fault);
    EXPECT_EQ(xml::NameEnd(d.xml.data(), 1, d.xml.size()) == 1, d.fault == 1u);
  }
}

TEST(XmlMarkup, WhereMarkupEnds) {
  struct Case {
    const char* label;
    std::string data;
    xml::MarkupExtent::Kind kind;
    size_t end;
  };
  const Case cases[] = {
      {"start tag", "<a b=\"1\">x", xml::MarkupExtent::Whole, 9},
      {"'>' in a quoted value", "<a b='>' c=\">\"/>x", xml::MarkupExtent::Whole, 16},
      {"end tag", "</a >x", xml::MarkupExtent::Whole, 5},
      {"comment holding a tag", "<!-- <a> -->x", xml::MarkupExtent::Whole, 12},
      {"CDATA holding '<' and '>'", "<![CDATA[<>]]>x", xml::MarkupExtent::Whole, 14},
      {"instruction", "<?pi a>b?>x", xml::MarkupExtent::Whole, 10},
      {"tag cut short", "<a b=\"1", xml::MarkupExtent::Open, 7},
      {"comment opener cut short", "<!-", xml::MarkupExtent::Open, 3},
      {"comment not closed", "<!-- a >", xml::MarkupExtent::Open, 8},
      // XML allows no '<' in an attribute value: a '<' inside quotes breaks the tag, as one
      // outside them does (the reference filter once read on to the next '>').
      {"'<' inside a quoted value", "<a b=\"<c>\">", xml::MarkupExtent::Broken, 6},
      {"'<' inside a tag", "<a <b>", xml::MarkupExtent::Broken, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const xml::MarkupExtent extent = xml::FindMarkupEnd(c.data, 0);
    EXPECT_EQ(extent.kind, c.kind);
    EXPECT_EQ(extent.end, c.end);
    EXPECT_EQ(xml::MarkupEnd(c.data, 0, c.data.size()), c.kind == xml::MarkupExtent::Whole ? c.end : std::string_view::npos);
  }
  // The limit cuts the markup as the end of the bytes would.
  EXPECT_EQ(xml::MarkupEnd("<a b='1'>", 0, 8), std::string_view::npos);
  // The lexical check agrees on the '<' in a value.
  EXPECT_EQ(xml::CheckXmlLexically("<a b=\"<c>\"/>").fault, xml::LexicalFault::LessThanInAttribute);
}

TEST(XmlMarkup, AttributesAsWritten) {
  const std::string tag = "<x:c r=\"A1\"  s = '3' t=\"a&amp;b\"/>";
  EXPECT_EQ(xml::TagName(tag), "x:c");
  EXPECT_EQ(xml::TagName("</x:c>"), "x:c");
  xml::AttributeReader reader(tag);
  std::vector<std::string> seen;
  while (auto a = reader.Next()) {
    seen.push_back(std::string(a->name) + "=" + std::string(a->value));
    EXPECT_EQ(tag.substr(a->valueBegin, a->value.size()), a->value);
    EXPECT_EQ(tag[a->end - 1], tag[a->valueBegin - 1]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r=A1", "s=3", "t=a&amp;b"}));
  EXPECT_EQ(tag.substr(reader.Position()), "/>");
  EXPECT_EQ(xml::AttributeValue(tag, "s"), "3");
  EXPECT_EQ(xml::AttributeValue(tag, "x"), std::nullopt);
  // Reading stops at the first thing that is no name = "value".
  EXPECT_EQ(xml::AttributeValue("<a b c=\"1\">", "c"), std::nullopt);
  EXPECT_EQ(xml::AttributeValue("<a b=1 c=\"1\">", "c"), std::nullopt);
  EXPECT_EQ(xml::Escape("a&<>\"'"), "a&amp;&lt;&gt;&quot;'");
}

}  // namespace
