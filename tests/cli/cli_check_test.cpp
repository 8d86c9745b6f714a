// sheetmend-cli check: the repair's findings without a repaired copy, told by exit code, lines
// and JSON; and how repair tells intact inputs, the tally of a batch and --quiet.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "process.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the check command on inputs with known damage and compares exit codes, JSON and text lines,
// with repair runs as the counterpart. Cli starts the program with its temporary folder at
// dir/tmp, which MakeInputs or the test itself creates beforehand, and strips carriage returns so
// that exact comparisons hold on Windows. Findings reduces an input's report to the fields that
// check and repair share. Tree listings taken before and after a check show whether it left
// anything behind.
ProcessResult Cli(std::vector<std::string> args, const testsupport::TempDir& dir) {
#ifdef _WIN32
  // Under wine, several inputs checked on several threads at once have left the run waiting for
  // good (not understood yet, never seen on Linux): one at a time there.
  if (!args.empty() && args[0] == "check" && std::find(args.begin(), args.end(), "--jobs") == args.end())
    args.insert(args.begin() + 1, {"--jobs", "1"});
#endif
  // Goes in last: the Windows branch above expects the command at index 0 and inserts its option
  // right behind it.
  args.insert(args.begin(), SHEETMEND_CLI);
  ProcessResult r = RunProcess(args, std::chrono::seconds(300), {"TMPDIR=" + (dir / "tmp").string()});
  // Windows writes its line ends as CR LF.
  std::erase(r.out, '\r');
  std::erase(r.err, '\r');
  return r;
}

// Beside the inputs: intact, cut short, lost its content types, gone, no package, no content.
struct Inputs {
  // Full paths, ready to be passed as arguments. The missing one is never written and the folder
  // is empty; noise, pdf and zeros carry Office extensions that their bytes contradict.
  std::string intact, cut, noTypes, missing, noise, noSheet, folder, pdf, zeros;
};

Inputs MakeInputs(const testsupport::TempDir& dir) {
  // Created before any test takes its tree listing, so a file left in the temporary folder shows
  // up as a difference.
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "in/folder");
  Inputs in;
  in.intact = (dir / "in/intact.xlsx").string();
  testsupport::WriteFile(in.intact, testsupport::BuildXlsx({.sheets = 2, .rows = 30}).bytes);
  in.cut = (dir / "in/cut.xlsx").string();
  testsupport::BuiltPackage cut = testsupport::BuildXlsx({.sheets = 2, .rows = 300});
  testsupport::TruncateFraction(cut, 0.8);
  testsupport::WriteFile(in.cut, cut.bytes);
  in.noTypes = (dir / "in/memo.DOCX").string();
  std::vector<testsupport::ZipEntry> document = testsupport::DocxParts({"one", "two"});
  // Only the package's list of parts goes. The remaining entries are whole, which is why the
  // reports below expect no damaged entry but a list to rebuild.
  std::erase_if(document, [](const testsupport::ZipEntry& e) { return e.name == "[Content_Types].xml"; });
  testsupport::WriteFile(in.noTypes, testsupport::BuildPackage(document).bytes);
  in.missing = (dir / "in/missing.xlsx").string();
  in.noise = (dir / "in/noise.pptx").string();
  testsupport::WriteFile(in.noise, std::string(4000, 'Z'));
  in.noSheet = (dir / "in/nosheet.xlsx").string();
  std::vector<testsupport::ZipEntry> bare = testsupport::XlsxParts();
  // The workbook's other parts stay, so the package can be read and yet has no sheet to recover.
  std::erase_if(bare, [](const testsupport::ZipEntry& e) { return e.name.starts_with("xl/worksheets/"); });
  testsupport::WriteFile(in.noSheet, testsupport::BuildPackage(bare).bytes);
  in.folder = (dir / "in/folder").string();
  in.pdf = (dir / "in/report.xlsx").string();  // another format altogether: neither damaged nor intact
  testsupport::WriteFile(in.pdf, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  in.zeros = (dir / "in/zeros.docx").string();  // a package wiped out: damage
  // The count-and-character constructor is needed here: a string literal would end at its first
  // zero byte.
  testsupport::WriteFile(in.zeros, std::string(8192, '\0'));
  return in;
}

// What check and repair both report of one input.
json Findings(const json& input) {
  // Holds only what must agree between the commands; fields such as the output path belong to
  // repair alone. The input is const, so every key in the list has to exist in the report.
  json findings;
  for (const char* key :
       {"damage_found", "entries_found", "entries_damaged", "damaged_entries", "bookkeeping_rewritten", "salvage", "summary"})
    findings[key] = input[key];
  return findings;
}

TEST(CliCheck, ExitCodesAndReportsOnIntactDamagedAndUnreadableInputs) {
  testsupport::TempDir dir;
  const Inputs in = MakeInputs(dir);
  const std::vector<std::string> before = testsupport::ListTree(dir.Path());
  // The cases fix the ranking of exit codes: 0 when all inputs are intact, 1 when some are
  // damaged, 2 as soon as one could not be checked. Intact, cut and missing together give 2, so
  // failure outranks damage.
  const struct {
    const char* label;
    std::vector<std::string> inputs;
    int exitCode;
    std::vector<const char*> statuses;
  } cases[] = {
      {"intact alone", {in.intact}, 0, {"intact"}},
      {"intact and damaged", {in.intact, in.cut, in.noTypes}, 1, {"intact", "damaged", "damaged"}},
      {"content gone is damage", {in.noSheet, in.noise, in.zeros}, 1, {"damaged", "damaged", "damaged"}},
      {"another format is not checked", {in.intact, in.pdf}, 2, {"intact", "failed"}},
      {"one missing", {in.intact, in.cut, in.missing}, 2, {"intact", "damaged", "failed"}},
      {"a folder", {in.folder}, 2, {"failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"check", "--json"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    ProcessResult r = Cli(args, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const json report = json::parse(r.out);
    // Stops the test before the loop could index past a short report.
    ASSERT_EQ(report["inputs"].size(), c.inputs.size());
    size_t intact = 0, damaged = 0;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      const json& input = report["inputs"][i];
      EXPECT_EQ(input["input"], c.inputs[i]);
      EXPECT_EQ(input["status"], c.statuses[i]) << input.dump();
      EXPECT_FALSE(input.contains("output"));
      // Each comparison adds 0 or 1, and what is neither intact nor damaged counts as failed. For
      // intact, cut and missing that is 3 - 1 - 1 = 1.
      intact += input["status"] == "intact";
      damaged += input["status"] == "damaged";
    }
    EXPECT_EQ(report["intact"], intact);
    EXPECT_EQ(report["damaged"], damaged);
    EXPECT_EQ(report["failed"], c.inputs.size() - intact - damaged);
    // Nothing written beside the inputs, and the private folder gone.
    EXPECT_EQ(testsupport::ListTree(dir.Path()), before);
  }

  // The reasons: what was lost for damage beyond repair, why not for what could not be looked at.
  ProcessResult r = Cli({"check", "--json", in.noSheet, in.noise, in.zeros, in.pdf, in.missing, in.folder}, dir);
  const json report = json::parse(r.out);
  // Indexes follow the order of the arguments: noSheet, noise, zeros, pdf, missing, folder.
  EXPECT_EQ(report["inputs"][0]["error"], "nothing recoverable: not a single worksheet could be recovered");
  EXPECT_EQ(report["inputs"][1]["error"], "plain text, not an Office package");
  EXPECT_EQ(report["inputs"][2]["error"], "every byte is zero: nothing to recover");
  // The "not checked" prefix goes with the status "failed". The noise file above is no Office
  // package either, but counts as damaged and has no such prefix.
  EXPECT_EQ(report["inputs"][3]["error"], "not checked: a PDF document, not an Office package");
  // Only a fragment is compared, which leaves the rest of the message free to vary.
  EXPECT_NE(report["inputs"][4]["error"].get<std::string>().find("unreadable input"), std::string::npos);
  EXPECT_EQ(report["inputs"][5]["error"], "is a folder (use --recursive)");
}

// check finds what repair finds, per entry and per part.
TEST(CliCheck, FindsWhatRepairFinds) {
  testsupport::TempDir dir;
  const Inputs in = MakeInputs(dir);
  const std::vector<std::string> inputs = {in.intact, in.cut, in.noTypes};
  // Naming --jobs here also keeps Cli from adding its own --jobs 1 on Windows.
  std::vector<std::string> args = {"check", "--json", "--jobs", "2"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ProcessResult checked = Cli(args, dir);
  ASSERT_EQ(checked.exitCode, 1) << checked.err;
  // The output folder does not exist yet, so the expected exit code 0 also requires repair to
  // create it.
  args = {"repair", "--json", "--out-dir", (dir / "out").string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ProcessResult repaired = Cli(args, dir);
  // The same three inputs gave 1 from check: damage found is a finding there, while damage
  // repaired is a success here.
  ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
  const json check = json::parse(checked.out), repair = json::parse(repaired.out);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    EXPECT_EQ(Findings(check["inputs"][i]), Findings(repair["inputs"][i]));
  }
  EXPECT_FALSE(check["inputs"][0]["damage_found"].get<bool>());
  EXPECT_EQ(check["inputs"][1]["entries_damaged"], 1);
  EXPECT_EQ(check["inputs"][2]["bookkeeping_rewritten"], json::array({"[Content_Types].xml"}));
  // In JSON the two counts overlap: all three inputs got a copy, and the intact one is counted
  // again under "intact". The text tally in the next test keeps them apart.
  EXPECT_EQ(repair["repaired"], 3);
  EXPECT_EQ(repair["intact"], 1);
}

// The human side: "no damage found", the damage in the window's words, a closing tally when
// several inputs ran, and --quiet leaving only the failures.
TEST(CliCheck, LinesTallyAndQuiet) {
  testsupport::TempDir dir;
  const Inputs in = MakeInputs(dir);
  ProcessResult r = Cli({"check", in.intact}, dir);
  EXPECT_EQ(r.exitCode, 0);
  // Comparing the whole output also shows that a single input gets no closing tally.
  EXPECT_EQ(r.out, in.intact + ": no damage found (8 entries)\n");

  r = Cli({"check", in.intact, in.noTypes, in.missing}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(in.intact + ": no damage found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(in.noTypes + ": damage found: "), std::string::npos) << r.out;
  // No entry of this document is damaged; the missing list of parts alone makes it count as
  // damage.
  EXPECT_NE(r.out.find("0 damaged, [Content_Types].xml to rebuild\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  The package's list of parts was rebuilt\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n1 intact, 1 damaged, 1 failed\n")) << r.out;
  // Position 0 means the error stream starts with this message, so nothing may be printed ahead of
  // it.
  EXPECT_EQ(r.err.find("sheetmend-cli: " + in.missing + ": unreadable input"), 0u) << r.err;

  r = Cli({"check", "--quiet", in.intact, in.cut, in.missing}, dir);
  EXPECT_EQ(r.exitCode, 2);
  // The cut file is damaged, not failed, so --quiet drops its line as well and only the missing
  // file is named, on the error stream.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(in.missing), std::string::npos);
  r = Cli({"check", "-q", in.intact, in.cut}, dir);
  // With both streams empty, the exit code is the only sign of the damage.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  const std::string out = (dir / "out").string();
  r = Cli({"repair", "--out-dir", out, in.intact, in.cut, in.noTypes, in.missing}, dir);
  // A missing input gives 1 from repair, where check answers 2.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(in.intact + " -> " + out + "/intact_repaired.xlsx: no damage found (8 entries)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(in.cut + " -> "), std::string::npos);
  // Here the groups are disjoint and add up to the four inputs: cut and noTypes repaired, one
  // intact, one missing.
  EXPECT_TRUE(r.out.ends_with("\n2 repaired, 1 intact, 1 failed\n")) << r.out;
  // The run before left both outputs in this folder, hence --force to write them again.
  r = Cli({"repair", "-q", "--force", "--out-dir", out, in.intact, in.cut}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CliCheck, RecursiveTakesTheTreeAndWritesNothing) {
  testsupport::TempDir dir;
  // This test does not use MakeInputs, so it has to make the temporary folder that Cli names.
  fs::create_directories(dir / "tmp");
  testsupport::WriteFile(dir / "tree/a.xlsx", testsupport::BuildXlsx().bytes);
  // The upper-case extension here and the .xlsm below must both be picked up by the search of the
  // tree.
  testsupport::WriteFile(dir / "tree/deep/B.PPTX", testsupport::BuildPackage(testsupport::PptxParts(2)).bytes);
  testsupport::BuiltPackage cut = testsupport::BuildXlsx({.rows = 200});
  testsupport::TruncateFraction(cut, 0.6);
  testsupport::WriteFile(dir / "tree/deep/c.xlsm", cut.bytes);
  const std::vector<std::string> before = testsupport::ListTree(dir.Path());
  ProcessResult r = Cli({"check", "--json", "--recursive", (dir / "tree").string()}, dir);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const json report = json::parse(r.out);
  // The statuses below rest on the order a.xlsx, deep/B.PPTX, deep/c.xlsm, with the cut file last.
  ASSERT_EQ(report["inputs"].size(), 3u);
  EXPECT_EQ(report["inputs"][0]["status"], "intact");
  EXPECT_EQ(report["inputs"][1]["status"], "intact");
  EXPECT_EQ(report["inputs"][2]["status"], "damaged");
  EXPECT_EQ(testsupport::ListTree(dir.Path()), before);
}

}  // namespace
