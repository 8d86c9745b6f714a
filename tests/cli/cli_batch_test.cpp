// Many inputs at once: the same answers as one at a time, in the inputs' order, and a tree
// repaired into a mirror of itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "process.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the command-line program as a child process on generated packages and checks how it handles
// several inputs: parallel jobs, colliding outputs and a folder tree. Cli puts the executable in
// front of the arguments and points TMPDIR at the test's own directory. MixedInputs feeds the
// first test, which compares the JSON of a one-job run with that of a six-job run, index by index.
// The other two tests build small sets of their own and check messages or the resulting tree.
ProcessResult Cli(std::vector<std::string> args, const testsupport::TempDir& dir) {
  args.insert(args.begin(), SHEETMEND_CLI);
  return RunProcess(args, std::chrono::seconds(300), {"TMPDIR=" + dir.Path().string()});
}

// A mix of inputs: good, damaged, unreadable, not a package, nothing recoverable.
std::vector<std::string> MixedInputs(const testsupport::TempDir& dir) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = (dir / ("in/book" + std::to_string(i) + ".xlsx")).string();
    testsupport::BuiltPackage pkg = testsupport::BuildXlsx({.rows = 200 + i});
    // The remainder picks the damage: books 1, 4, 7 and 10 are truncated, 2, 5, 8 and 11 lose the
    // central directory, and 0, 3, 6 and 9 stay whole.
    if (i % 3 == 1) testsupport::TruncateFraction(pkg, 0.7);
    if (i % 3 == 2) testsupport::DropCentralDirectory(pkg);
    // Comes after the damage steps because it replaces their result: book 5 ends as 3000 letters
    // and no package.
    if (i == 5) pkg.bytes = std::string(3000, 'x');
    testsupport::WriteFile(name, pkg.bytes);
    inputs.push_back(name);
  }
  // The missing file sits between book 6 and book 7, making 13 inputs, so a failure in the middle
  // must not shift the reports after it.
  inputs.insert(inputs.begin() + 7, (dir / "in/missing.xlsx").string());
  return inputs;
}

TEST(CliBatch, ManyAtOnceAnswerAsOneAtATime) {
  testsupport::TempDir dir;
  const std::vector<std::string> inputs = MixedInputs(dir);
  json reports[2];
  int codes[2];
  for (int run = 0; run < 2; ++run) {
    const std::string out = (dir / ("out" + std::to_string(run))).string();
    fs::create_directories(out);
    // Run 0 uses one job and is the reference; run 1 uses six. Separate output folders keep the
    // second from meeting the first one's files.
    std::vector<std::string> args = {"repair", "--json", "--jobs", run == 0 ? "1" : "6", "--out-dir", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ProcessResult r = Cli(args, dir);
    codes[run] = r.exitCode;
    // With exceptions off, bad JSON gives a discarded value, which fails the object check below
    // and prints both streams.
    reports[run] = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(reports[run].is_object()) << r.out << r.err;
  }
  EXPECT_EQ(codes[0], 1);  // one input that is no package, one that is missing
  EXPECT_EQ(codes[1], 1);
  // Must stop the test on a mismatch, since the loop indexes the reports by input position.
  ASSERT_EQ(reports[1]["inputs"].size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    const json& one = reports[0]["inputs"][i];
    const json& many = reports[1]["inputs"][i];
    EXPECT_EQ(many["input"], inputs[i]);
    EXPECT_EQ(many["repaired"], one["repaired"]);
    EXPECT_EQ(many["error"], one["error"]);
    EXPECT_EQ(many["entries_damaged"], one["entries_damaged"]);
    EXPECT_EQ(many["salvage"], one["salvage"]);
    if (one["repaired"] == true) {
      const std::string name = fs::path(inputs[i]).stem().string() + "_repaired.xlsx";
      EXPECT_TRUE(fs::is_regular_file(dir / ("out1/" + name)));
    }
  }
  // Of the 13 inputs, book 5 and the missing file fail, which leaves 11.
  EXPECT_EQ(reports[1]["repaired"], 11);
  EXPECT_EQ(reports[1]["failed"], 2);
}

TEST(CliBatch, TwoInputsForOneOutputWriteItOnce) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "a/book.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "b/book.xlsx", testsupport::BuildXlsx({.rows = 3}).bytes);
  fs::create_directories(dir / "out");
  ProcessResult r = Cli({"repair", "--jobs", "2", "--out-dir", (dir / "out").string(), (dir / "a/book.xlsx").string(),
                         (dir / "b/book.xlsx").string()},
                        dir);
  EXPECT_EQ(r.exitCode, 1);
  // Both inputs map to the same name in the output folder. The message must name the second one on
  // the command line, even with two jobs running.
  EXPECT_NE(r.err.find((dir / "b/book.xlsx").string() + ": output"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is also the output of an earlier input of this run"), std::string::npos) << r.err;
}

TEST(CliBatch, RecursiveMirrorsTheTree) {
  testsupport::TempDir dir;
  // The text file and the "~$" file fall through to the last branch below and hold valid workbook
  // bytes, so only their names can keep them out of the mirror.
  for (const char* name : {"tree/a.xlsx", "tree/2024/March/b.docx", "tree/2024/c.pptx", "tree/notes.txt", "tree/~$a.xlsx"}) {
    std::string bytes = std::string(name).ends_with("docx")   ? testsupport::BuildPackage(testsupport::DocxParts()).bytes
                        : std::string(name).ends_with("pptx") ? testsupport::BuildPackage(testsupport::PptxParts()).bytes
                                                              : testsupport::BuildXlsx().bytes;
    testsupport::WriteFile(dir / name, bytes);
  }
  fs::create_directories(dir / "mirror");
  ProcessResult r = Cli({"repair", "--recursive", (dir / "tree").string(), "--out-dir", (dir / "mirror").string()}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The whole listing is compared, so a stray file fails too. The name of the root folder is not
  // repeated in the mirror. The list is in byte order, with "March" before "c".
  EXPECT_EQ(testsupport::ListTree(dir / "mirror"),
            (std::vector<std::string>{"2024/", "2024/March/", "2024/March/b_repaired.docx", "2024/c_repaired.pptx", "a_repaired.xlsx"}));
}

}  // namespace
