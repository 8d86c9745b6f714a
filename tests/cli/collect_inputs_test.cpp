// The inputs below a folder: which files count, links never followed, the output folder left out,
// a stable order, and unreadable folders reported without ending the walk.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/collect_inputs.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;

// Builds small folder trees in a temporary folder and checks what cli::CollectInputs finds in
// them. A test places files with File, runs the walk on a folder below m_root, and compares the
// relative paths, pulled out by Relatives, with a list in exact order. What could not be walked is
// checked through the collection's problems, which are kept apart from its inputs. The file name
// rule has a table test that needs no fixture.
class CollectInputs : public ::testing::Test {
 protected:
  // Removed with whatever the test locked in it.
  testsupport::TempDir m_dir{"collect-inputs"};
  // Initialised from m_dir, so it has to stay declared after it.
  fs::path m_root = m_dir.Path();

  // Creates the missing parent folders first, since an ofstream makes none. The two bytes are no
  // complete package, so files count here by name alone.
  void File(const fs::path& relative) {
    fs::create_directories((m_root / relative).parent_path());
    std::ofstream(m_root / relative) << "PK";
  }
  // Forward slashes on every platform, so one expected list serves Windows too.
  static std::vector<std::string> Relatives(const cli::InputCollection& c) {
    std::vector<std::string> out;
    for (const cli::CollectedInput& i : c.inputs) out.push_back(i.relative.generic_string());
    return out;
  }
};

// The mark ~$ rules a name out only at its start: a~$b.xlsx is taken.
TEST(OfficeFileName, TakesTheFamilyInAnyCaseButNotOwnerFiles) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {
      {"book.xlsx", true},  {"memo.docx", true},     {"deck.pptx", true},     {"BOOK.XLSX", true},
      {"Memo.DocX", true},  {"book.xls", false},     {"book.xlsm", true},     {"book.xlsx.bak", false},
      {"bookxlsx", false},  {".xlsx", false},        {"~$book.xlsx", false},  {"a~$b.xlsx", true},
      {"notes.txt", false}, {"book_repaired.xlsx", true},
      {"Add-in.XLAM", true}, {"t.Xltm", true},       {"letter.dotx", true},   {"show.PPSM", true},
      {"book.xlsb", false}, {".xlsm", false},        {"~$macro.docm", false}, {"deck.ppt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::IsOfficeFileName(c.name), c.taken) << c.name;
}

TEST_F(CollectInputs, WalksTheWholeTreeInAStableOrderAndKeepsEachPlace) {
  for (const char* f : {"in/b.xlsx", "in/a.docx", "in/2024/March/z.pptx", "in/2024/a.xlsx", "in/2024/skip.csv",
                        "in/x/y/z/deep.XLSX", "in/~$a.docx"})
    File(f);
  // An empty folder must yield neither an input nor a problem.
  fs::create_directories(m_root / "in" / "empty");
  cli::InputCollection c = cli::CollectInputs(m_root / "in");
  // Capitals sort before small letters: inside 2024, March precedes a.xlsx because M is 77 and a
  // is 97. The files were created in another order.
  EXPECT_EQ(Relatives(c), (std::vector<std::string>{"2024/March/z.pptx", "2024/a.xlsx", "a.docx", "b.xlsx",
                                                     "x/y/z/deep.XLSX"}));
  EXPECT_TRUE(c.problems.empty());
  for (const cli::CollectedInput& i : c.inputs) EXPECT_EQ(i.input, m_root / "in" / i.relative);
}

TEST_F(CollectInputs, FollowsNoLinkBelowTheFolderButTheFolderItselfMayBeOne) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links; reparse points in a walk are refused in tests/port/win32";
#endif
  File("in/real.xlsx");
  File("outside/secret.xlsx");
  fs::create_directory_symlink(m_root / "outside", m_root / "in" / "linked-folder");
  // Leads back to its own parent, so a walk that followed it would meet real.xlsx again under
  // loop.
  fs::create_directory_symlink(m_root / "in", m_root / "in" / "loop");
  fs::create_symlink(m_root / "outside" / "secret.xlsx", m_root / "in" / "linked.xlsx");
  fs::create_directory_symlink(m_root / "in", m_root / "alias");
  for (const char* start : {"in", "alias"}) {
    cli::InputCollection c = cli::CollectInputs(m_root / start);
    EXPECT_EQ(Relatives(c), std::vector<std::string>{"real.xlsx"}) << start;
  }
}

TEST_F(CollectInputs, LeavesOutTheOutputFolderByAnyPathToIt) {
  File("in/a.xlsx");
  File("in/fixed/a_repaired.xlsx");
  File("in/sub/b.docx");
  // The second path reaches the same folder through sub and .., so comparing path text alone would
  // miss it.
  std::vector<fs::path> skips = {m_root / "in" / "fixed", m_root / "in" / "sub" / ".." / "fixed"};
#ifndef _WIN32
  fs::create_directory_symlink(m_root / "in" / "fixed", m_root / "out-link");
  skips.push_back(m_root / "out-link");
#endif
  for (const fs::path& skip : skips) {
    cli::InputCollection c = cli::CollectInputs(m_root / "in", skip);
    EXPECT_EQ(Relatives(c), (std::vector<std::string>{"a.xlsx", "sub/b.docx"})) << skip;
  }
  // An output folder that does not exist yet, or lies elsewhere, leaves the walk alone.
  EXPECT_EQ(cli::CollectInputs(m_root / "in", m_root / "not-yet").inputs.size(), 3u);
}

TEST_F(CollectInputs, AFolderThatIsNoFolderIsReported) {
  File("plain.xlsx");
  struct Case {
    fs::path folder;
  } cases[] = {{m_root / "plain.xlsx"}, {m_root / "missing"}};
  for (const Case& c : cases) {
    cli::InputCollection collection = cli::CollectInputs(c.folder);
    EXPECT_TRUE(collection.inputs.empty());
    ASSERT_EQ(collection.problems.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test: the folder as
    // given, then a colon and a space.
    EXPECT_EQ(collection.problems[0].rfind(c.folder.string() + ": ", 0), 0u) << collection.problems[0];
  }
}

TEST_F(CollectInputs, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder closed by its mode bits is POSIX";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
#endif
  File("in/a.xlsx");
  File("in/locked/hidden.xlsx");
  // Without mode bits its owner cannot list it, so hidden.xlsx must be absent and the one problem
  // must name the folder.
  fs::permissions(m_root / "in" / "locked", fs::perms::none);
  cli::InputCollection collection = cli::CollectInputs(m_root / "in");
  EXPECT_EQ(Relatives(collection), std::vector<std::string>{"a.xlsx"});
  ASSERT_EQ(collection.problems.size(), 1u);
  EXPECT_NE(collection.problems[0].find("locked"), std::string::npos);
}

}  // namespace
