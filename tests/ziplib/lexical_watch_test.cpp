// The lexical check as the extraction runs it while writing: each verified XML part gets the
// verdict a check of its file gives, whatever chunk a fault or a character falls in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "port/text.h"
#include "tests/support/package_writer.h"
#include "xml/xml_lexical_check.h"
#include "ziplib/cratekit.h"

namespace {

using namespace testsupport;
using xml::LexicalFault;

// Rows of cells to about `size` bytes, one line, as a producer writes a sheet.
std::string Sheet(size_t size, const std::string& cell = "x") {
  std::string xml = "<worksheet><sheetData>";
  for (int r = 1; xml.size() < size; ++r) xml += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>" + cell + "</t></is></c></row>";
  return xml + "</sheetData></worksheet>";
}

TEST(LexicalWatch, VerifiedXmlPartsGetTheVerdictOfTheirFiles) {
  const size_t chunk = 256u << 10;  // the extraction's writing chunk
  std::string across = Sheet(3 * chunk);
  // A two-byte character cut by the first chunk boundary, an ampersand that starts no reference
  // right after the second.
  across.insert(chunk - 1, "\xC3\xA9");
  std::string lateFault = across;
  lateFault.insert(lateFault.find("<t>", 2 * chunk) + 3, "&");
  PackageWriter w;
  w.AddFile("xl/worksheets/sheet1.xml", across).AddFile("xl/worksheets/sheet2.xml", lateFault);
  w.AddFile("xl/sharedStrings.xml", "<sst><si><t>a\vb</t></si></sst>", 0).AddFile("xl/_rels/workbook.xml.rels", "<Relationships/>");
  w.AddFile("xl/media/image1.png", "\x89PNG").AddFile("xl/styles.xml", "<styleSheet/>");
  BuiltPackage p = w.Build();
  PatchU32(p.bytes, p.entries[5].headerOffset + 14, 0x12345678);  // styles: its CRC-32 no longer matches,
  DropCentralDirectory(p);                                         // and no directory vouches for it
  TempDir dir;
  WriteFile(dir / "package.zip", p.bytes);
  std::filesystem::create_directories(dir / "out");
  ASSERT_TRUE(decompress(Wide((dir / "package.zip").string()).c_str(), Wide((dir / "out").string() + "/").c_str()));
  const CrateFinding* f = nullptr;
  ASSERT_EQ(crate_last_findings(&f), 6u);
  const std::map<std::string, std::optional<LexicalFault>> expected = {
      {"xl/worksheets/sheet1.xml", LexicalFault::None},
      {"xl/worksheets/sheet2.xml", LexicalFault::BadReference},
      {"xl/sharedStrings.xml", LexicalFault::ForbiddenCharacter},
      {"xl/_rels/workbook.xml.rels", LexicalFault::None},
      {"xl/media/image1.png", std::nullopt},  // not XML
      {"xl/styles.xml", std::nullopt},        // did not verify: its file is checked instead
  };
  for (size_t i = 0; i < 6; ++i) {
    const std::string name = port::ToUtf8(f[i].name);
    SCOPED_TRACE(name);
    const std::optional<LexicalFault> watched =
        f[i].watched == CRATE_NOT_WATCHED ? std::nullopt : std::optional(static_cast<LexicalFault>(f[i].watched));
    EXPECT_EQ(watched, expected.at(name));
    if (watched) EXPECT_EQ(*watched, xml::CheckXmlFileLexically((dir / "out" / name).string()).fault);
  }
}

}  // namespace
