/*
 * Checks the conversions between UTF-8 and UTF-16, and between path bytes and their wide form. The
 * valid cases run each text through both directions, while the broken ones fix how many U+FFFD
 * characters a bad sequence yields. Text conversion loses the bad bytes, whereas the path
 * functions must give back the same bytes, so the two pairs are not interchangeable on input that
 * is not UTF-8.
 */
#include "port/text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};

class RoundTrip : public testing::TestWithParam<Utf8Case> {};

TEST_P(RoundTrip, BothDirectionsAgree) {
  const auto& c = GetParam();
  EXPECT_EQ(port::ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(port::ToUtf8(c.utf16), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Text, RoundTrip,
    testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "xl/workbook.xml", u"xl/workbook.xml"},
                    Utf8Case{"two_byte", "Bücher.xlsx", u"Bücher.xlsx"},
                    Utf8Case{"three_byte", "\xE8\xA1\xA8.xlsx", u"\u8868.xlsx"},
                    Utf8Case{"surrogate_pair", "\xF0\x9F\x93\x8A", u"\U0001F4CA"},
                    Utf8Case{"embedded_zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

struct BrokenCase {
  const char* label;
  std::string utf8;
  std::u16string expected;
};

class InvalidUtf8 : public testing::TestWithParam<BrokenCase> {};

TEST_P(InvalidUtf8, BecomesReplacement) { EXPECT_EQ(port::ToUtf16(GetParam().utf8), GetParam().expected); }

// The number of replacements matters. A sequence cut short gives one for its valid start (E8 A1),
// while in a sequence that can never be valid each byte is replaced by itself, so C0 AF gives two
// and ED A0 80 three.
INSTANTIATE_TEST_SUITE_P(
    Text, InvalidUtf8,
    testing::Values(BrokenCase{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                    BrokenCase{"truncated_sequence", "a\xE8\xA1", u"a\uFFFD"},
                    BrokenCase{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    BrokenCase{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    BrokenCase{"beyond_unicode", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    BrokenCase{"cp437_byte", "caf\x82", u"caf\uFFFD"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InvalidUtf16, LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(port::ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(port::ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(port::ToUtf8(std::u16string{char16_t(0xD83D)}), "\xEF\xBF\xBD");
}

}  // namespace

namespace {

// File names are bytes: one that is not UTF-8 must reach the file system unchanged.
TEST(Paths, AnyBytesSurviveTheWideForm) {
  // The literals are split after \xbc because a hex escape takes all the hex digits that follow,
  // and the c of "cher" is one.
  for (std::string bytes : {std::string("caf\xe9.xlsx"), std::string("/tmp/B\xc3\xbc" "cher/x.xlsx"), std::string("\xff\xfe"),
                            std::string("a\xed\xa0\x80z"), std::string("\xf0\x9f\x93\x8a")})
    EXPECT_EQ(port::NarrowPath(port::WidePath(bytes)), bytes);
  EXPECT_EQ(port::WidePath("B\xc3\xbc" "cher"), u"B\u00fccher");
  // Shown to a user, an escaped byte is a replacement character, never a stray surrogate.
  EXPECT_EQ(port::ToUtf8(port::WidePath("caf\xe9")), "caf\xEF\xBF\xBD");
}

}  // namespace
