// The library never writes outside its output folder, whatever links were planted inside it:
// an entry whose path meets a link is not written and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/ziplib/cratekit_test_util.h"

namespace {

namespace fs = std::filesystem;

// Plants four links in the output folder before extracting: a folder at the top, a folder one
// level down, an existing file and a target that does not exist yet. The package then has entries
// that run into each link and two that meet none. The findings are compared by entry name, and
// afterwards both the folder behind the links and the output folder are read, so a wrong report
// and a stray write each fail on their own.
TEST(OutputTree, LinksInsideTheOutputFolderAreNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links; reparse points in the output tree are refused in tests/port/win32";
#endif
  testsupport::TempDir dir;
  fs::create_directories(dir / "elsewhere" / "sub");
  ASSERT_TRUE(testsupport::WriteFile(dir / "elsewhere" / "workbook.xml", "outside"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "elsewhere" / "target.xml", "outside"));
  fs::create_directories(dir / "out" / "xl");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "victim");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "xl" / "worksheets");
  fs::create_symlink(dir / "elsewhere" / "target.xml", dir / "out" / "file.xml");
  fs::create_symlink(dir / "elsewhere" / "nothing-yet.xml", dir / "out" / "dangling.xml");
  // Taken before extraction as the baseline for the comparison at the end.
  const std::vector<std::string> before = testsupport::ListTree(dir / "elsewhere");

  testsupport::PackageWriter writer;
  // For victim/sub/deeper.xml the link is the first folder of the path, with a real folder behind
  // it, so checking only the last folder would miss it.
  writer.AddFile("victim/workbook.xml", "inside")
      .AddFile("xl/worksheets/sheet1.xml", "inside")
      .AddFile("file.xml", "inside")
      .AddFile("dangling.xml", "inside")
      .AddFile("victim/sub/deeper.xml", "inside")
      .AddFolder("victim/newfolder")
      .AddFile("xl/ok/part.xml", "inside")
      .AddFile("plain.xml", "inside");
  cratekit_test::Extraction x = cratekit_test::Extract(dir, writer.Build().bytes);
  ASSERT_TRUE(x.result);

  const std::map<std::string, int> expected = {
      {"victim/workbook.xml", CRATE_ENTRY_NOT_WRITTEN},    {"xl/worksheets/sheet1.xml", CRATE_ENTRY_NOT_WRITTEN},
      {"file.xml", CRATE_ENTRY_NOT_WRITTEN},               {"dangling.xml", CRATE_ENTRY_NOT_WRITTEN},
      {"victim/sub/deeper.xml", CRATE_ENTRY_NOT_WRITTEN},  {"victim/newfolder/", CRATE_ENTRY_NOT_WRITTEN},
      {"xl/ok/part.xml", CRATE_ENTRY_OK},                  {"plain.xml", CRATE_ENTRY_OK},
  };
  ASSERT_EQ(x.findings.size(), expected.size());
  // The lookup by name comes first because at() throws for a name that is not expected.
  for (const cratekit_test::Finding& f : x.findings) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(expected.count(f.name));
    EXPECT_EQ(f.kind, expected.at(f.name));
  }
  // Nothing outside changed or appeared; the entries without links in the way were written.
  EXPECT_EQ(testsupport::ListTree(dir / "elsewhere"), before);
  // An overwrite in place adds no new name, so the contents are compared too.
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere" / "workbook.xml"), "outside");
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere" / "target.xml"), "outside");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "nothing-yet.xml"));
  EXPECT_EQ(testsupport::ReadFile(dir / "out" / "xl" / "ok" / "part.xml"), "inside");
  EXPECT_EQ(testsupport::ReadFile(dir / "out" / "plain.xml"), "inside");
}

}  // namespace
