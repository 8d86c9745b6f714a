// The repair commands end to end on packages built here: results, the shared random
// sequence, the package object's lifetime, attributes of what they write.
#include "repair/commands.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "port/file_attributes.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "tests/support/host_shell.h"
#include "tests/support/package_writer.h"
#include "zip_reader.h"

namespace {

using testsupport::BuiltPackage;
using testsupport::TempDir;
namespace fs = std::filesystem;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir / "temp");
    fs::permissions(m_dir / "temp", fs::perms::owner_all);
    port::SetTempPathOverride(port::ToUtf16((m_dir / "temp").string()));
  }
  void TearDown() override {
    session.Close(std::nullopt);
    port::SetTempPathOverride(u"");
  }
  std::u16string Write(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(testsupport::WriteFile(m_dir / name, bytes));
    return U(name);
  }
  std::u16string U(const std::string& name) const { return port::ToUtf16((m_dir / name).string()); }
  fs::path WorkFolder() const { return m_dir / "temp" / "QUILLMOOR"; }

  TempDir m_dir;
  RepairSession session;
};

TEST_F(CommandsTest, ProgressAndChartDrawFromOneSequence) {
  std::srand(12345);
  int r[8];
  for (int& v : r) v = std::rand();
  std::srand(12345);
  EXPECT_EQ(session.WordRecovery(u"progress"), r[0] % 60 + 1);
  EXPECT_EQ(session.WordRecovery(u"chart"), r[1] % 20);
  EXPECT_EQ(session.SaveFilePath(u"progress"), r[2] % 60);
  EXPECT_EQ(session.SaveFilePath(u"chart"), r[4] % 5 + 5);  // draws two values
  EXPECT_EQ(session.WordRecovery(u"progress"), r[5] % 60 + 1);
  for (int i = 0; i < 2000; ++i) {
    int progress = session.WordRecovery(u"progress");
    ASSERT_GE(progress, 1);
    ASSERT_LE(progress, 60);
  }
}

// Paths that make no package object answer 2 and leave nothing to save.
TEST_F(CommandsTest, PathsWithoutPackageObject) {
  ASSERT_EQ(session.WordRecovery(Write("book.xlsx", testsupport::BuildXlsx().bytes)), 1);
  Write("notes.txt", "plain text");
  // An extension in another letter case names the same kind: a package object all the same.
  ASSERT_EQ(session.WordRecovery(Write("book.Xlsx", testsupport::BuildXlsx().bytes)), 1);
  Write("book.xlsb", testsupport::BuildXlsx().bytes);
  Write("book.xls", testsupport::BuildXlsx().bytes);
  const struct {
    const char* label;
    std::u16string argument;
  } cases[] = {
      {"capital Progress is a path", u"Progress"},
      {"refused extension", U("notes.txt")},
      {"a workbook kind outside the family", U("book.xlsb")},
      {"a name of no package kind", U("book.xls")},
      {"missing file", U("missing.xlsx")},
      {"shorter than four characters", u"xls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(session.WordRecovery(c.argument), 2);
    // The previous package object is gone: nothing can be saved.
    EXPECT_EQ(session.SaveFilePath(U("out.xlsx")), 0);
    EXPECT_FALSE(fs::exists(m_dir / "out.xlsx"));
  }
}

TEST_F(CommandsTest, SaveBeforeAnyRepairWritesNothing) {
  EXPECT_EQ(session.SaveFilePath(U("out.xlsx")), 0);
  EXPECT_FALSE(fs::exists(m_dir / "out.xlsx"));
}

struct FormatCase {
  const char* name;
  std::vector<testsupport::ZipEntry> parts;
};

// Each format repairs through its own class and packs every part back, byte for byte.
TEST_F(CommandsTest, RepairsAndPacksEachFormat) {
  const FormatCase cases[] = {
      {"book.xlsx", testsupport::XlsxParts({.sheets = 2})},
      {"BOOK.XLSX", testsupport::XlsxParts()},
      {"letter.docx", testsupport::DocxParts({"one", "two"})},
      {"deck.pptx", testsupport::PptxParts(2)},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltPackage pkg = testsupport::BuildPackage(c.parts);
    testsupport::DropCentralDirectory(pkg);
    ASSERT_EQ(session.WordRecovery(Write(c.name, pkg.bytes)), 1);
    // The fixture's document has no relationships part of its own; the repair adds one.
    EXPECT_EQ(session.CurrentSummaryLines(), std::vector<std::string>{std::string(c.name) == "letter.docx"
                                                                   ? "A part's links to other parts was rebuilt from the parts that survived"
                                                                   : "All parts were intact"});
    std::string out = "repaired-" + std::string(c.name);
    ASSERT_EQ(session.SaveFilePath(U(out)), 1);
    auto entries = ReadZipStrict((m_dir / out).string());
    ASSERT_TRUE(entries.has_value());
    for (const auto& part : c.parts) EXPECT_EQ((*entries)[part.name], part.data) << part.name;
    // The packed file waits hidden in the data folder, also when it replaced an earlier one.
    EXPECT_NE(port::GetFileAttributes(U(out)) & port::FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_EQ(session.SaveFilePath(U(out)), 1);
    EXPECT_NE(port::GetFileAttributes(U(out)) & port::FILE_ATTRIBUTE_HIDDEN, 0u);
  }
}

// Broken or missing bookkeeping parts are written anew and reach the new package.
TEST_F(CommandsTest, RewrittenBookkeepingPartsArePacked) {
  const struct {
    const char* label;
    const char* part;
    bool drop;  // leave the part out entirely instead of breaking it
  } cases[] = {
      {"broken content types", "[Content_Types].xml", false},
      {"broken package relationships", "_rels/.rels", false},
      {"missing package relationships", "_rels/.rels", true},
      {"missing content types", "[Content_Types].xml", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<testsupport::ZipEntry> parts;
    for (auto& part : testsupport::XlsxParts()) {
      if (part.name == c.part) {
        if (c.drop) continue;
        part.data = part.data.substr(0, part.data.size() / 2);
      }
      parts.push_back(part);
    }
    ASSERT_EQ(session.WordRecovery(Write("book.xlsx", testsupport::BuildPackage(parts).bytes)), 1);
    const std::string told = std::string(c.part) == "_rels/.rels" ? "The package's links between parts were rebuilt"
                                                                  : "The package's list of parts was rebuilt";
    EXPECT_EQ(session.CurrentSummaryLines(), std::vector<std::string>{told});
    fs::remove(m_dir / "out.xlsx");
    ASSERT_EQ(session.SaveFilePath(U("out.xlsx")), 1);
    auto entries = ReadZipStrict((m_dir / "out.xlsx").string());
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->count(c.part), 1u);
    EXPECT_NE((*entries)[c.part].find("</"), std::string::npos);
  }
}

// The window shows the summary lines one under another: RepairSummary is them joined by "\n".
TEST_F(CommandsTest, RepairSummaryJoinsTheLines) {
  std::vector<testsupport::ZipEntry> parts;
  for (auto& part : testsupport::XlsxParts()) {
    if (part.name == "_rels/.rels" || part.name == "[Content_Types].xml") part.data.resize(part.data.size() / 2);
    parts.push_back(part);
  }
  ASSERT_EQ(session.WordRecovery(Write("book.xlsx", testsupport::BuildPackage(parts).bytes)), 1);
  const std::vector<std::string>& lines = session.CurrentSummaryLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(session.RepairSummary(), port::ToUtf16(lines[0] + "\n" + lines[1]));

  ASSERT_EQ(session.WordRecovery(Write("intact.xlsx", testsupport::BuildXlsx().bytes)), 1);
  EXPECT_EQ(session.RepairSummary(), u"All parts were intact");
}

TEST_F(CommandsTest, NewRepairEmptiesTheWorkingFolderOfTheLast) {
  ASSERT_EQ(session.WordRecovery(Write("book.xlsx", testsupport::BuildXlsx({.sheets = 3}).bytes)), 1);
  ASSERT_TRUE(fs::exists(WorkFolder() / "xl" / "worksheets" / "sheet3.xml"));
  ASSERT_EQ(session.WordRecovery(Write("letter.docx", testsupport::BuildPackage(testsupport::DocxParts()).bytes)), 1);
  EXPECT_FALSE(fs::exists(WorkFolder() / "xl"));
  EXPECT_TRUE(fs::exists(WorkFolder() / "word" / "document.xml"));
}

// Close with no folder only empties the working folder; with a folder it also deletes the
// packages the window saved directly inside it, and nothing else; without a package it only sweeps.
TEST_F(CommandsTest, CloseEmptiesAndSweeps) {
  fs::create_directory(m_dir / "data");
  const uint32_t hiddenArchived = port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_ARCHIVE;
  auto fill = [&] {
    testsupport::WriteFile(m_dir / "data" / "Repair_13_49_24.xlsx", "x");
    port::SetFileAttributes(U("data/Repair_13_49_24.xlsx"), hiddenArchived);
    testsupport::WriteFile(m_dir / "data" / "Repair_9_05_07.b", "x");  // chosen file a.b.xlsx
    port::SetFileAttributes(U("data/Repair_9_05_07.b"), hiddenArchived);
    // The user's own files: archived like any file they write, one even named much like ours.
    for (const char* own : {"budget.xlsx", "Repair_notes.xlsx", "Repair_13_49_24.xlsx.bak"}) {
      testsupport::WriteFile(m_dir / "data" / own, "mine");
      port::SetFileAttributes(U(std::string("data/") + own), port::FILE_ATTRIBUTE_ARCHIVE);
    }
    testsupport::WriteFile(m_dir / "data" / "kept.txt", "x");
    port::SetFileAttributes(U("data/kept.txt"), port::FILE_ATTRIBUTE_NORMAL);
    testsupport::WriteFile(m_dir / "data" / "sub" / "Repair_1_02_03.xlsx", "x");
  };
  const std::vector<std::string> afterSweep = {"Repair_13_49_24.xlsx.bak", "Repair_notes.xlsx", "budget.xlsx",
                                               "kept.txt", "sub/", "sub/Repair_1_02_03.xlsx"};
  fill();
  ASSERT_EQ(session.WordRecovery(Write("book.xlsx", testsupport::BuildXlsx().bytes)), 1);
  session.Close(std::nullopt);
  EXPECT_TRUE(fs::is_empty(WorkFolder()));
  EXPECT_TRUE(fs::exists(m_dir / "data" / "Repair_13_49_24.xlsx"));

  ASSERT_EQ(session.WordRecovery(U("book.xlsx")), 1);
  session.Close(U("data") + u"/");
  EXPECT_TRUE(fs::is_empty(WorkFolder()));
  EXPECT_EQ(testsupport::ListTree(m_dir / "data"), afterSweep);
  EXPECT_EQ(testsupport::ReadFile(m_dir / "data" / "budget.xlsx"), "mine");

  // No package object: the working folder is left as it is.
  ASSERT_EQ(session.WordRecovery(u"none.txt"), 2);
  fill();
  testsupport::WriteFile(WorkFolder() / "left.xml", "x");
  session.Close(U("data") + u"/");
  EXPECT_TRUE(fs::exists(WorkFolder() / "left.xml"));
  EXPECT_EQ(testsupport::ListTree(m_dir / "data"), afterSweep);
}

// Close empties the working folder: what is left of the repair cannot be saved any more, and a
// new repair can be saved again.
TEST_F(CommandsTest, SaveAfterCloseWritesNothing) {
  const std::u16string book = Write("book.xlsx", testsupport::BuildXlsx().bytes);
  for (const auto& folder : {std::optional<std::u16string>(), std::optional<std::u16string>(U("data/"))}) {
    SCOPED_TRACE(folder ? "Close with the data folder" : "Close without a folder");
    ASSERT_EQ(session.WordRecovery(book), 1);
    session.Close(folder);
    EXPECT_EQ(session.SaveFilePath(U("out.xlsx")), 0);
    EXPECT_FALSE(fs::exists(m_dir / "out.xlsx"));
  }
  ASSERT_EQ(session.WordRecovery(book), 1);
  EXPECT_EQ(session.SaveFilePath(U("out.xlsx")), 1);
}

TEST_F(CommandsTest, CreateFolderDirMakesOneLevel) {
  EXPECT_EQ(CreateFolderDir(U("data")), 1);
  EXPECT_TRUE(fs::is_directory(m_dir / "data"));
  EXPECT_EQ(CreateFolderDir(U("data")), 0);
  EXPECT_EQ(CreateFolderDir(U("missing/data")), 0);
  EXPECT_FALSE(fs::exists(m_dir / "missing"));
  // The data folder holds copies of the user's documents.
#ifdef _WIN32
  // A Windows folder takes its parent's access list; wine keeps none.
  if (!testsupport::UnderWine()) EXPECT_EQ(port::IsPrivateFolder(U("data")), port::IsPrivateFolder(port::ToUtf16(m_dir.Slash())));
#else
  struct stat st;
  ASSERT_EQ(::stat((m_dir / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the data folder holds copies of the user's documents";
#endif
}

struct CopyCase {
  const char* label;
  uint32_t sourceAttributes;
  bool destinationExists;
  uint32_t expected;  // attribute word of the copy
};

// The copy goes through the hidden toggle: a hidden source comes out a plain archived file, a
// visible one comes out hidden.
TEST_F(CommandsTest, CopyRepairFileTogglesHidden) {
  const CopyCase cases[] = {
      {"hidden package", port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_ARCHIVE, false, port::FILE_ATTRIBUTE_ARCHIVE},
      {"hidden package over an existing file", port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_ARCHIVE, true,
       port::FILE_ATTRIBUTE_ARCHIVE},
      {"hidden read-only system", port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_READONLY | port::FILE_ATTRIBUTE_SYSTEM,
       false, port::FILE_ATTRIBUTE_ARCHIVE},
      {"visible read-only", port::FILE_ATTRIBUTE_READONLY | port::FILE_ATTRIBUTE_ARCHIVE, false,
       port::FILE_ATTRIBUTE_READONLY | port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(m_dir / "src.xlsx");
    fs::remove(m_dir / "dst.xlsx");
    Write("src.xlsx", "package bytes");
    ASSERT_TRUE(port::SetFileAttributes(U("src.xlsx"), c.sourceAttributes));
    if (c.destinationExists) Write("dst.xlsx", "older and longer content of the destination");
    ASSERT_EQ(CopyRepairFile(U("src.xlsx"), U("dst.xlsx")), 1);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "dst.xlsx"), "package bytes");
    EXPECT_EQ(port::GetFileAttributes(U("dst.xlsx")), c.expected);
    port::SetFileAttributes(U("src.xlsx"), port::FILE_ATTRIBUTE_NORMAL);
    port::SetFileAttributes(U("dst.xlsx"), port::FILE_ATTRIBUTE_NORMAL);
  }
}

// Refused copies answer 0 and leave both files exactly as they were.
TEST_F(CommandsTest, CopyRepairFileRefusals) {
  Write("src.xlsx", "package bytes");
  fs::create_hard_link(m_dir / "src.xlsx", m_dir / "link.xlsx");
  fs::create_directory(m_dir / "sub");
  const struct {
    const char* label;
    std::u16string source;
    std::u16string destination;
  } cases[] = {
      {"empty source", u"", U("dst.xlsx")},
      {"empty destination", U("src.xlsx"), u""},
      {"same path", U("src.xlsx"), U("src.xlsx")},
      {"same file through another path", U("src.xlsx"), U("sub/../src.xlsx")},
      {"same file through a hard link", U("src.xlsx"), U("link.xlsx")},
      {"missing source", U("missing.xlsx"), U("dst.xlsx")},
      {"destination folder missing", U("src.xlsx"), U("nowhere/dst.xlsx")},
      {"destination is a folder", U("src.xlsx"), U("sub")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CopyRepairFile(c.source, c.destination), 0);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "src.xlsx"), "package bytes");
    EXPECT_FALSE(fs::exists(m_dir / "dst.xlsx"));
    EXPECT_TRUE(fs::is_directory(m_dir / "sub"));
  }
  // Nothing half-written was left beside any destination.
  EXPECT_EQ(testsupport::ListTree(m_dir.Path()), (std::vector<std::string>{"link.xlsx", "src.xlsx", "sub/", "temp/"}));
}

}  // namespace
