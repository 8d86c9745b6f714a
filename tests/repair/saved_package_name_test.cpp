// The names closing takes back from the data folder: exactly those the window makes.
#include "repair/saved_package_name.h"

#include <gtest/gtest.h>

#include "port/text.h"

namespace {

TEST(SavedPackageName, OnlyTheWindowsOwnNames) {
  const struct {
    const char16_t* name;
    bool saved;
  } cases[] = {
      {u"Repair_13_49_24.xlsx", true},
      {u"Repair_01_02_03.docx", true},
      {u"Repair_9_05_07.pptx", true},
      {u"Repair_13_49_24.XLSX", true},  // chosen file BOOK.XLSX
      {u"Repair_13_49_24.b", true},     // chosen file a.b.xlsx: the extension piece is "b"
      {u"Repair_13_49_24.", true},      // chosen file a..xlsx: an empty piece
      {u"Repair_12__17__13_49_24.xlsx", true},  // a locale whose time text holds more than the clock
      {u"Repair_left.xlsx", false},
      {u"Repair_notes.xlsx", false},
      {u"Repair_.xlsx", false},
      {u"Repair___.xlsx", false},
      {u"Repair_13_49_24", false},
      {u"Repair_13_49_24.xlsx.bak", false},
      {u"Repair_13:49:24.xlsx", false},
      {u"Repair_13 49 24.xlsx", false},
      {u"Repair_\u0661\u0663_\u0664\u0669.xlsx", false},  // digits, but not the ones the window writes
      {u"repair_13_49_24.xlsx", false},
      {u"book_Repair_13_49_24.xlsx", false},  // the name offered for the user's own copy
      {u"Repair13_49_24.xlsx", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.name));
    EXPECT_EQ(IsSavedPackageName(c.name), c.saved);
  }
}

}  // namespace
