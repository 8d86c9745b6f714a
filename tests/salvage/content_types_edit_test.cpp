// Edits of the content-types part change the elements that must change and no other byte.
#include <gtest/gtest.h>

#include "repair/package/content_types_edit.h"

namespace {

using namespace package;

// Checks two in-memory edits of the content-types XML by comparing whole strings, so a stray
// change to spacing, quotes or line ends fails a test. Each edit returns the new text, or an empty
// result when it has nothing to change or, for completion, cannot parse the input. The first two
// tests feed a result back in to show that a second pass finds no work.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";

// Marks each type with the kind of element and the key it was asked for, so the expected text
// shows which call filled which element.
std::string Typer(bool isDefault, const std::string& key) { return (isDefault ? "D:" : "O:") + key; }

TEST(CompleteContentTypes, FillsOnlyWhatIsMissingAndKeepsEveryOtherByte) {
  const std::string types = kHead +
                            "\r\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "\r\n  <Default Extension=\"png\" />"
                            "\r\n  <!-- <Override PartName=\"/in/comment.xml\"/> -->"
                            "\r\n  <Override PartName='/xl/styles.xml'/>"
                            "\r\n  <Override PartName=\"/a&amp;b.xml\"></Override>"
                            "\r\n  <Override PartName=\"/keep.xml\" ContentType=\"keep me\"/>\r\n</Types>\r\n";
  uint64_t completed = 0;
  auto typed = CompleteContentTypes(types, Typer, &completed);
  ASSERT_TRUE(typed);
  // The png default, the styles override and the a&amp;b override; the override inside the XML
  // comment is not counted or touched.
  EXPECT_EQ(completed, 3u);
  // The attribute goes in right before the tag's end, hence two spaces after "png", which already
  // had one there.
  const std::string expected = kHead +
                               "\r\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                               "\r\n  <Default Extension=\"png\"  ContentType=\"D:png\"/>"
                               "\r\n  <!-- <Override PartName=\"/in/comment.xml\"/> -->"
                               "\r\n  <Override PartName='/xl/styles.xml' ContentType=\"O:/xl/styles.xml\"/>"
                               "\r\n  <Override PartName=\"/a&amp;b.xml\" ContentType=\"O:/a&amp;b.xml\"></Override>"
                               "\r\n  <Override PartName=\"/keep.xml\" ContentType=\"keep me\"/>\r\n</Types>\r\n";
  EXPECT_EQ(*typed, expected);
  EXPECT_FALSE(CompleteContentTypes(*typed, Typer, &completed));
  // The root element is never closed here.
  EXPECT_FALSE(CompleteContentTypes(kHead + "<Default Extension=\"x\"/>", Typer, &completed));  // not well-formed
}

TEST(FixContentTypes, DropsAbsentAddsRebuiltAndKeepsLineEnds) {
  const std::string types = kHead +
                            "\r\n<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "\r\n<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"a\"/>"
                            "\r\n<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"b\"/>\r\n</Types>";
  // Part names here have no leading slash, while PartName has one: "xl/workbook.xml" is written as
  // "/xl/workbook.xml".
  const std::set<std::string> parts = {"xl/worksheets/sheet1.xml", "xl/workbook.xml"};
  uint64_t dropped = 0;
  auto fixed = FixContentTypes(types, parts, {{"xl/workbook.xml", "main"}}, &dropped);
  ASSERT_TRUE(fixed);
  // Only sharedStrings.xml has an override but no part; its line break goes with it, so no blank
  // line stays.
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(*fixed, kHead +
                        "\r\n<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "\r\n<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"a\"/>"
                        "\r\n<Override PartName=\"/xl/workbook.xml\" ContentType=\"main\"/>\r\n</Types>");
  EXPECT_FALSE(FixContentTypes(*fixed, parts, {{"xl/workbook.xml", "main"}}, &dropped));
}

TEST(FixContentTypes, PrefixedRootAndEmptyList) {
  const std::string types = "<ct:Types xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\"></ct:Types>";
  // The count is optional, so null is accepted.
  auto fixed = FixContentTypes(types, {"a.xml"}, {{"a.xml", "t"}}, nullptr);
  ASSERT_TRUE(fixed);
  // The new element takes the root's "ct:" prefix, without which it would fall outside the
  // namespace, and no line break, as the list had none to follow.
  EXPECT_EQ(*fixed, "<ct:Types xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<ct:Override PartName=\"/a.xml\" ContentType=\"t\"/></ct:Types>");
}

}  // namespace
