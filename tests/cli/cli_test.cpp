// sheetmend-cli on damaged packages built here; every repaired workbook is opened by a real
// consumer and its cells compared with the undamaged original.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "port/file_attributes.h"
#include "port/text.h"
#include "process.h"
#include "tests/support/host_shell.h"
#include "tests/support/package_writer.h"

#ifndef _WIN32
// POSIX has the program declare this itself. The signal test starts its child with posix_spawn and
// hands it these variables plus its own TMPDIR.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::BuiltPackage;
using testsupport::ZipEntry;

// Passed to RunProcess for each run made through Cli. The signal test needs the process id of its
// child, so it spawns the child directly and keeps its own time limits.
constexpr std::chrono::seconds kCliDeadline{120};

// Callers give the arguments from the subcommand on, since the program's path is put in front
// here. The vector is taken by value, so that insertion stays out of the caller's list. Entries of
// env have the form NAME=value.
ProcessResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), SHEETMEND_CLI);
  return RunProcess(args, kCliDeadline, env);
}

// openpyxl's view of every cell; "" when it cannot open the workbook.
std::string Cells(const fs::path& workbook) {
  // What the script prints is JSON: TruncatedSheetKeepsItsLeadingRows parses it and takes the rows
  // of a sheet by the sheet's name. The other callers compare it as plain text.
  testsupport::HostResult r =
      testsupport::RunOnHost({"/usr/bin/python3", DUMP_CELLS_SCRIPT, testsupport::HostPath(workbook)}, std::chrono::seconds(120));
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
  // used in a function that returns a string. Two failed reads would both give "" and compare
  // equal, so a caller comparing two results must first check that one of them is not empty.
  EXPECT_EQ(r.exitCode, 0) << workbook << ": " << r.err;
  return r.exitCode == 0 ? r.out : "";
}

// A workbook of two sheets and a text column, with an unreferenced part at its end.
std::vector<ZipEntry> Workbook(testsupport::Descriptor descriptor = testsupport::Descriptor::None) {
  // The same descriptor setting goes to these parts and to the extra one below, so a case that
  // asks for descriptors gets them on every entry of the package.
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.sheets = 2, .rows = 40, .descriptor = descriptor});
  std::string filler;
  // The multiplication scatters the numbers: 0, 7919, 5831, 3743 and so on. 10007 is prime and i
  // stays below it, so no number comes twice. That keeps the part from compressing to almost
  // nothing, and half of its data is still a real piece to cut away.
  for (int i = 0; i < 400; ++i) filler += "<item n=\"" + std::to_string(i * 7919 % 10007) + "\"/>";
  ZipEntry extra;
  extra.name = "customXml/item1.xml";
  extra.data = "<?xml version=\"1.0\"?><items>" + filler + "</items>";
  extra.descriptor = descriptor;
  // Must stay last. The truncation case cuts into the last entry, and because no relationship
  // points to this part its loss costs no cells, which is why that case can still expect the
  // original's cells in full.
  parts.push_back(extra);
  return parts;
}

// One row of the repair table. A change made by editParts comes before the archive is built, so
// the archive itself is sound and its content is wrong; a change made by damageBytes hits the
// finished archive. The two expectations below follow from that difference.
struct DamageCase {
  const char* label;
  testsupport::Descriptor descriptor;
  // Plain function pointers, so a lambda used here must not capture anything.
  void (*editParts)(std::vector<ZipEntry>& parts);  // before building
  void (*damageBytes)(BuiltPackage& pkg);           // after building
  size_t damaged;                                                    // entries reported damaged
  // Compared as a whole, in order. An empty list means the report must name no rewritten part at
  // all.
  std::vector<std::string> rewritten;                                // bookkeeping parts rewritten
};

// Stand in for the step a case does not need, so the test can call both pointers without checking
// for null.
void KeepParts(std::vector<ZipEntry>&) {}
void KeepBytes(BuiltPackage&) {}

// Names the cases in test output instead of their bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

// Labels must differ even after every character that is not a letter or digit becomes an
// underscore, because they turn into test names and GoogleTest wants those unique within the
// suite.
std::vector<DamageCase> DamageCases() {
  using testsupport::Descriptor;
  // Losing the central directory counts as no damaged entry, since the entries' own headers and
  // data are still whole. The cases with descriptors are harder: with flag bit 3 set, sizes and
  // checksum follow the data instead of standing in the header before it.
  return {
      {"central directory gone", Descriptor::None, KeepParts, testsupport::DropCentralDirectory, 0, {}},
      {"truncated inside the last part", Descriptor::None, KeepParts,
       [](BuiltPackage& pkg) {
         // Keeps everything up to the middle of the last entry's data: with 1001 bytes of data,
         // 500 remain. The central directory lies behind the entries and goes with the cut, yet
         // only the one entry is expected as damaged.
         const testsupport::EntryLocation& last = pkg.entries.back();
         testsupport::TruncateTo(pkg, last.dataOffset + last.dataSize / 2);
       },
       1, {}},
      {"broken content types", Descriptor::None,
       [](std::vector<ZipEntry>& parts) {
         // The text loses its last 30 characters before the package is built, so the entry holds
         // just what was written. It is therefore not reported as damaged, only as rewritten.
         for (ZipEntry& p : parts)
           if (p.name == "[Content_Types].xml") p.data = p.data.substr(0, p.data.size() - 30);
       },
       KeepBytes, 0, {"[Content_Types].xml"}},
      {"missing package relationships", Descriptor::None,
       [](std::vector<ZipEntry>& parts) {
         // The part is gone before building, so it is not among the entries found either. The
         // repair has to make it anew, and the report lists it as rewritten.
         std::erase_if(parts, [](const ZipEntry& p) { return p.name == "_rels/.rels"; });
       },
       KeepBytes, 0, {"_rels/.rels"}},
      {"flag bit 3 with signed descriptors", Descriptor::Signed16, KeepParts, testsupport::DropCentralDirectory, 0, {}},
      {"flag bit 3 with plain descriptors", Descriptor::Plain12, KeepParts, testsupport::DropCentralDirectory, 0, {}},
  };
}

class CliRepair : public ::testing::TestWithParam<DamageCase> {};

// Runs once for each row of DamageCases. The original and the damaged package come from the same
// parts, so a difference in cells afterwards can only stem from the damage or its repair.
TEST_P(CliRepair, RepairedWorkbookOpensWithTheOriginalCells) {
  const DamageCase& c = GetParam();
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = Workbook(c.descriptor);
  // Has to be written before editParts, which changes the same vector in place. Otherwise the
  // reference would carry the damage too.
  ASSERT_TRUE(testsupport::WriteFile(dir / "original.xlsx", testsupport::BuildPackage(parts).bytes));
  c.editParts(parts);
  BuiltPackage damaged = testsupport::BuildPackage(parts);
  c.damageBytes(damaged);
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", damaged.bytes));

  // TMPDIR points into the test's own folder so that a working folder left behind shows up in the
  // listing further down.
  ProcessResult r = Cli({"repair", "--json", (dir / "book.xlsx").string()}, {"TMPDIR=" + dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json report = json::parse(r.out);
  ASSERT_EQ(report["inputs"].size(), 1u);
  const json& input = report["inputs"][0];
  EXPECT_TRUE(input["repaired"].get<bool>());
  EXPECT_EQ(input["output"], (dir / "book_repaired.xlsx").string());
  // The count is of the parts after editing, so the case without relationships expects one entry
  // fewer than the original has.
  EXPECT_EQ(input["entries_found"], parts.size());
  EXPECT_EQ(input["entries_damaged"], c.damaged);
  EXPECT_EQ(input["bookkeeping_rewritten"].get<std::vector<std::string>>(), c.rewritten);

  // The input is untouched, the output a plain visible file, the private folder gone.
  EXPECT_EQ(testsupport::ReadFile(dir / "book.xlsx"), damaged.bytes);
  // Compared for equality, not as a bit test: a further attribute, such as hidden, would fail here
  // as well.
  EXPECT_EQ(port::GetFileAttributes(port::ToUtf16((dir / "book_repaired.xlsx").string())), port::FILE_ATTRIBUTE_ARCHIVE);
  // The full listing, so a stray temporary file fails the test as surely as a missing output.
  EXPECT_EQ(testsupport::ListTree(dir.Path()),
            (std::vector<std::string>{"book.xlsx", "book_repaired.xlsx", "original.xlsx"}));

  std::string expected = Cells(dir / "original.xlsx");
  // Stops here when the original could not be read. Without this, two failed reads would pass as
  // equal cells.
  ASSERT_NE(expected, "");
  EXPECT_EQ(Cells(dir / "book_repaired.xlsx"), expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, CliRepair, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string name;
                           // Turns a label into a valid test name: "flag bit 3 with plain
                           // descriptors" becomes flag_bit_3_with_plain_descriptors.
                           for (const char* p = info.param.label; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

// 16 inverted bytes in the middle of a sheet's data: decoding goes on after them, and the report
// gives the gap's place and length and the rows that came back after it.
TEST(CliSalvage, DamagedStretchReportsItsGap) {
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.rows = 1, .sharedStrings = false});
  // The sheet's data is replaced through parts.back() and its bytes are found through
  // entries.back(), so both depend on the sheet being the last part.
  ASSERT_EQ(parts.back().name, "xl/worksheets/sheet1.xml");
  // Values that do not repeat, so that what follows the damage copies little from what it lost.
  std::mt19937 rng(3);
  std::string sheetXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= 3000; ++r) {
    sheetXml += "<row r=\"" + std::to_string(r) + "\">";
    // Three numbers a row over 3000 rows make 9000 values, stored in the cells themselves. The
    // rows can thus be recovered without help from another part.
    for (char c : {'A', 'B', 'C'}) sheetXml += "<c r=\"" + std::string(1, c) + std::to_string(r) + "\"><v>" + std::to_string(rng() % 1000000) + "</v></c>";
    sheetXml += "</row>";
  }
  parts.back().data = sheetXml + "</sheetData></worksheet>";
  BuiltPackage damaged = testsupport::BuildPackage(parts);
  const testsupport::EntryLocation& sheet = damaged.entries.back();
  // Inverting all bits guarantees that each of the 16 bytes really changes, whatever it was. The
  // length stays the same, so the positions of the entries and of the central directory remain
  // right.
  for (uint64_t i = 0; i < 16; ++i) damaged.bytes[sheet.dataOffset + sheet.dataSize / 2 + i] ^= '\xff';
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", damaged.bytes));

  ProcessResult r = Cli({"repair", "--json", (dir / "book.xlsx").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Takes a copy, because the parsed document is a temporary that is gone at the end of this
  // statement.
  json input = json::parse(r.out)["inputs"][0];
  // Starts as null and stays so when no record names the sheet; the is_object check below then
  // fails with the whole input report in its message.
  json sheetReport;
  for (const json& part : input["salvage"])
    if (part["part"] == "xl/worksheets/sheet1.xml") sheetReport = part;
  ASSERT_TRUE(sheetReport.is_object()) << input.dump();
  EXPECT_EQ(sheetReport["gaps_resumed"], 1) << sheetReport.dump();
  ASSERT_EQ(sheetReport["gaps"].size(), 1u) << sheetReport.dump();
  const json& gap = sheetReport["gaps"][0];
  EXPECT_FALSE(gap["lost_bytes"].is_null());
  EXPECT_GT(gap["at"].get<uint64_t>(), 0u);
  // With a single gap, the rows that came back after it are all the rows that were resumed, so
  // both numbers must agree.
  EXPECT_EQ(gap["units_after"], sheetReport["units_resumed"]);
  // The damage sits in the middle of the compressed data of 3000 rows, so many rows lie behind it.
  // 100 is a loose bound that does not depend on exactly where decoding finds its footing again.
  EXPECT_GT(gap["units_after"].get<uint64_t>(), 100u) << sheetReport.dump();
}

// A sheet cut off by the end of the file comes back with the rows before the cut, and the
// report says which part was cut back.
TEST(CliSalvage, TruncatedSheetKeepsItsLeadingRows) {
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.rows = 2000, .sharedStrings = false});
  ASSERT_EQ(parts.back().name, "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(testsupport::WriteFile(dir / "original.xlsx", testsupport::BuildPackage(parts).bytes));
  BuiltPackage damaged = testsupport::BuildPackage(parts);
  const testsupport::EntryLocation& sheet = damaged.entries.back();
  // Half of the sheet's compressed data stays. Everything behind it is lost, the central directory
  // included, but the report should list only the sheet as damaged.
  testsupport::TruncateTo(damaged, sheet.dataOffset + sheet.dataSize / 2);
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", damaged.bytes));

  ProcessResult r = Cli({"repair", "--json", (dir / "book.xlsx").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json input = json::parse(r.out)["inputs"][0];
  ASSERT_EQ(input["damaged_entries"].size(), 1u);
  EXPECT_EQ(input["damaged_entries"][0]["name"], "xl/worksheets/sheet1.xml");
  json sheetReport;
  // Matches on the action as well as the name, so a record of the same part with another action
  // does not pass for the truncation.
  for (const json& part : input["salvage"])
    if (part["part"] == "xl/worksheets/sheet1.xml" && part["action"] == "truncated") sheetReport = part;
  ASSERT_TRUE(sheetReport.is_object()) << input.dump();
  // Data that merely ends: nothing to go on after.
  EXPECT_EQ(sheetReport["gaps_resumed"], 0);
  EXPECT_EQ(sheetReport["units_resumed"], 0);
  EXPECT_TRUE(sheetReport["gaps"].empty());
  EXPECT_EQ(sheetReport["mends"], 0);
  // Null and not 0, since 0 could be read as a mend at the very start of the part.
  EXPECT_TRUE(sheetReport["first_mend_offset"].is_null());

  json original = json::parse(Cells(dir / "original.xlsx"))["Sheet1"];
  json repaired = json::parse(Cells(dir / "book_repaired.xlsx"))["Sheet1"];
  ASSERT_GT(repaired.size(), 0u);
  // Ties the report to the file: the units it says were kept must be the rows openpyxl finds in
  // the output.
  EXPECT_EQ(sheetReport["units_kept"], repaired.size());
  // The cut must have cost rows, or the test would prove nothing. It also keeps the index into the
  // original within its bounds in the loop below.
  ASSERT_LT(repaired.size(), original.size());
  for (size_t row = 0; row < repaired.size(); ++row) EXPECT_EQ(repaired[row], original[row]) << "row " << row + 1;
}

// A producer's mistake in an intact package is mended in place; the report gives the count and
// where the first one was.
TEST(CliSalvage, JsonReportsMendsInPlace) {
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.rows = 50, .distinctStrings = 50});
  size_t tab = 0;
  for (ZipEntry& e : parts)
    if (e.name == "xl/sharedStrings.xml") {
      // Three past the '>' lands between "te" and "xt-20". The brackets in the search text make it
      // match the whole string and not a longer one that contains it. The same number is later
      // expected as the offset of the first mend, so it counts bytes from the start of the part.
      tab = e.data.find(">text-20<") + 3;
      // A vertical tab is a character XML 1.0 does not allow. It goes in before the package is
      // built, so the checksum matches and the fault lies in the content alone.
      e.data.insert(tab, "\v");
    }
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildPackage(parts).bytes));
  ProcessResult r = Cli({"repair", "--json", (dir / "book.xlsx").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json report = json::parse(r.out);
  json strings;
  for (const json& part : report["inputs"][0]["salvage"])
    if (part["part"] == "xl/sharedStrings.xml") strings = part;
  ASSERT_TRUE(strings.is_object()) << r.out;
  // The part counts as kept and not as truncated, because the mend removes the fault without
  // giving up what follows.
  EXPECT_EQ(strings["action"], "kept");
  EXPECT_EQ(strings["mends"], 1);
  EXPECT_EQ(strings["first_mend_offset"], tab);
  EXPECT_EQ(strings["searches_cut_short"], json::array());
  // People are told of the mend too, though no entry was damaged.
  ProcessResult human = Cli({"repair", "--force", "-o", (dir / "told.xlsx").string(), (dir / "book.xlsx").string()});
  ASSERT_EQ(human.exitCode, 0) << human.err;
  EXPECT_NE(human.out.find("1 mistake of the program that saved it mended in place"), std::string::npos) << human.out;
}

// LibreOffice reads the repaired workbook as it reads the original.
TEST(CliConsumers, LibreOfficeOpensRepairedWorkbook) {
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = Workbook(testsupport::Descriptor::Signed16);
  ASSERT_TRUE(testsupport::WriteFile(dir / "original.xlsx", testsupport::BuildPackage(parts).bytes));
  BuiltPackage damaged = testsupport::BuildPackage(parts);
  testsupport::DropCentralDirectory(damaged);
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", damaged.bytes));
  ASSERT_EQ(Cli({"repair", "-o", (dir / "fixed.xlsx").string(), (dir / "book.xlsx").string()}).exitCode, 0);

  // A profile inside the test folder keeps the conversion apart from the user's settings and from
  // a LibreOffice that may already be running, which could otherwise take over the request.
  std::string profile = "-env:UserInstallation=file://" + testsupport::HostPath(dir / "profile");
  // Both files go through the same conversion, so whatever LibreOffice does to the format of the
  // values it does to both.
  for (const char* name : {"original.xlsx", "fixed.xlsx"}) {
    testsupport::HostResult r =
        testsupport::RunOnHost({"/usr/bin/soffice", profile, "--headless", "--convert-to", "csv", "--outdir",
                                testsupport::HostPath(dir / "csv"), testsupport::HostPath(dir / name)},
                               std::chrono::seconds(180));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string original = testsupport::ReadFile(dir / "csv" / "original.csv");
  // Checks for a value known to be in the workbook, so that two empty or useless conversions
  // cannot pass as equal.
  ASSERT_NE(original.find("1001001"), std::string::npos) << original.substr(0, 200);
  EXPECT_EQ(testsupport::ReadFile(dir / "csv" / "fixed.csv"), original);
}

// Failed inputs: exit code 1 and one line on standard error per failed input, saying why;
// the good inputs of the same run are repaired all the same.
TEST(CliErrors, EachFailedInputGetsOneLine) {
  testsupport::TempDir dir;
  std::string good = testsupport::BuildXlsx().bytes;
  testsupport::WriteFile(dir / "good.xlsx", good);
  // A valid workbook under the wrong name: the extension is the one thing that can be held against
  // it.
  testsupport::WriteFile(dir / "notes.txt", good);
  testsupport::WriteFile(dir / "noise.xlsx", std::string(5000, 'Z'));
  fs::create_directory(dir / "folder.xlsx");
  testsupport::WriteFile(dir / "done.xlsx", good);
  // Stands where the output for done.xlsx would go. The text serves as a marker: it must survive
  // the plain run and be gone after the one with --force.
  testsupport::WriteFile(dir / "done_repaired.xlsx", "keep me");
  // Packages whose content is gone: what is left would open as an empty shell.
  auto without = [](std::vector<ZipEntry> parts, const std::string& gone) {
    // rfind with position 0 is a test for a prefix. "xl/worksheets/" thus removes all the sheets
    // at once, while a full name removes that one part.
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const ZipEntry& e) { return e.name.rfind(gone, 0) == 0; }), parts.end());
    return testsupport::BuildPackage(parts).bytes;
  };
  testsupport::WriteFile(dir / "nobody.docx", without(testsupport::DocxParts(), "word/document.xml"));
  testsupport::WriteFile(dir / "nosheet.xlsx", without(testsupport::XlsxParts(), "xl/worksheets/"));
  testsupport::WriteFile(dir / "noslide.pptx", without(testsupport::PptxParts(2), "ppt/slides/"));

  // The order matters: inputs are passed in this order, and line i of standard error is matched
  // against row i. A new row needs its file created above, unless its absence is the point.
  const struct {
    const char* input;
    const char* why;
  } cases[] = {
      {"notes.txt", "not an Office package: the name does not end in .xlsx, .docx, .pptx or another Office Open XML extension"},
      {"noise.xlsx", "not repaired: plain text, not an Office package"},
      {"missing.xlsx", "unreadable input: No such file or directory"},
      {"folder.xlsx", "is a folder (use --recursive)"},
      {"done.xlsx", "exists (use --force to replace it)"},
      {"nobody.docx", "nothing recoverable: nothing of the document's body could be recovered"},
      {"nosheet.xlsx", "nothing recoverable: not a single worksheet could be recovered"},
      {"noslide.pptx", "nothing recoverable: not a single slide could be recovered"},
  };
  // The good file comes first and takes no row in the table, since it should produce no error
  // line.
  std::vector<std::string> args = {"repair", (dir / "good.xlsx").string()};
  for (const auto& c : cases) args.push_back((dir / c.input).string());
  ProcessResult r = Cli(args, {"TMPDIR=" + dir.Path().string()});
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> lines;
  // Cuts at newlines. Text after the last newline would not be counted as a line.
  for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.err.substr(start, end - start));
  // Must stop the test on a mismatch, because the loop below uses the line number as an index into
  // cases.
  ASSERT_EQ(lines.size(), std::size(cases)) << r.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].input);
    EXPECT_EQ(lines[i].rfind("sheetmend-cli: " + (dir / cases[i].input).string() + ": ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(cases[i].why), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(fs::exists(dir / "good_repaired.xlsx"));
  EXPECT_EQ(testsupport::ReadFile(dir / "done_repaired.xlsx"), "keep me");
  // done.xlsx is not in this list, as its output was there beforehand; its marker text is checked
  // instead.
  for (const char* never : {"notes_repaired.txt", "noise_repaired.xlsx", "missing_repaired.xlsx", "nobody_repaired.docx",
                            "nosheet_repaired.xlsx", "noslide_repaired.pptx"})
    EXPECT_FALSE(fs::exists(dir / never)) << never;

  r = Cli({"repair", "--force", (dir / "done.xlsx").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(testsupport::ReadFile(dir / "done_repaired.xlsx"), "keep me");
}

// File names are bytes on Linux: one that is not UTF-8 is read and written as it is. Windows
// names are UTF-16: one outside every ANSI code page comes through. A changed byte under a
// matching name is damage the report names.
TEST(CliPaths, NameThatIsNotUtf8AndChangedContent) {
#ifdef _WIN32
  const std::string name = "\xd0\xba\xd0\xb0\xd1\x84\xd0\xb5-\xe6\x9b\xb8";  // "кафе-書"
#else
  // In UTF-8 the byte E9 opens a sequence of three bytes, but here '.' or '_' follows, so the name
  // is not valid UTF-8.
  const std::string name = "caf\xe9";
#endif
  testsupport::TempDir dir;
  auto parts = testsupport::XlsxParts();
  // Stored without compression, so the cell's text can be found and changed directly in the bytes
  // of the package.
  for (auto& p : parts) p.method = 0;
  BuiltPackage pkg = testsupport::BuildPackage(parts);
  const auto& sheet = *std::find_if(pkg.entries.begin(), pkg.entries.end(), [](const auto& e) { return e.name == "xl/worksheets/sheet1.xml"; });
  // The search starts at the sheet's data, and 3 skips "<v>" to land on the first digit.
  const size_t digit = pkg.bytes.find("<v>1001001</v>", sheet.dataOffset) + 3;
  // 1001001 becomes 7001001: same length, still well-formed, still a number. Nothing but the
  // checksum can reveal it.
  pkg.bytes[digit] = '7';
  const std::string input = dir.Slash() + name + ".xlsx";
  testsupport::WriteFile(port::FsPath(input), pkg.bytes);
  ProcessResult r = Cli({"repair", "--json", input}, {"TMPDIR=" + dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(port::FsPath(dir.Slash() + name + "_repaired.xlsx")));
  json report = json::parse(r.out);
  EXPECT_EQ(report["inputs"][0]["entries_damaged"], 1);
  EXPECT_EQ(report["inputs"][0]["damaged_entries"][0]["kind"], "crc_mismatch");
  EXPECT_EQ(report["inputs"][0]["damaged_entries"][0]["name"], "xl/worksheets/sheet1.xml");
  // --force is needed because the first run already wrote the output under this name.
  r = Cli({"repair", "--force", input}, {"TMPDIR=" + dir.Path().string()});
  EXPECT_NE(r.out.find("\n  Sheet \"Sheet1\": content may differ from what was saved"), std::string::npos) << r.out;
}

// Names outside every ANSI code page, in UTF-8 here: a package whose parts carry Cyrillic and
// CJK names, in a folder walked with --recursive, repaired into an --out-dir named the same way.
// The parts come back under their own names with their own bytes; a damaged one is named in the
// report and read where it was written.
TEST(CliPaths, NonAsciiPartNamesAndFolders) {
  testsupport::TempDir dir;
  const std::string cyrillicPart = "customXml/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.xml";  // данные
  const std::string cjkPart = "customXml/\xe9\xa0\x85\xe7\x9b\xae-\xe5\x9b\xbe.xml";                 // 項目-图
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  parts.push_back({.name = cyrillicPart, .data = "<?xml version=\"1.0\"?><d>\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82</d>"});
  parts.push_back({.name = cjkPart, .data = "<?xml version=\"1.0\"?><d>\xe6\x96\x87\xe5\xad\x97</d>"});
  const std::string damagedPart = "xl/\xe6\x95\xb0\xe6\x8d\xae.xml";  // 数据
  // Pushed last so that entries.back() finds it, and stored so that its text can be edited in
  // place.
  parts.push_back({.name = damagedPart, .data = "<?xml version=\"1.0\"?><d>abcdef</d>", .method = 0});
  BuiltPackage pkg = testsupport::BuildPackage(parts);
  testsupport::DropCentralDirectory(pkg);
  // Replaces the 'c', which gives "ab<def". The search begins at the data of the last entry, so it
  // cannot hit an earlier part.
  pkg.bytes[pkg.bytes.find("abcdef", pkg.entries.back().dataOffset) + 2] = '<';  // CRC wrong, no longer well-formed
  const std::string in = dir.Slash() + "\xd0\xb2\xd1\x85\xd0\xbe\xd0\xb4";                 // вход
  const std::string out = dir.Slash() + "\xd0\xb2\xd1\x8b\xd1\x85\xd0\xbe\xd0\xb4-\xe5\x87\xba\xe5\x8a\x9b";  // выход-出力
  const std::string book = "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0";                  // книга
  ASSERT_TRUE(testsupport::WriteFile(port::FsPath(in + "/" + book + ".xlsx"), pkg.bytes));
  fs::create_directory(port::FsPath(out));

  ProcessResult r = Cli({"repair", "--json", "--recursive", in, "--out-dir", out}, {"TMPDIR=" + dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json input = json::parse(r.out)["inputs"][0];
  const fs::path repaired = port::FsPath(out) / port::FsPath(book + "_repaired.xlsx");
  EXPECT_EQ(input["output"], port::FsPathText(repaired));
  EXPECT_EQ(input["entries_found"], parts.size());
  EXPECT_EQ(input["entries_damaged"], 1);
  EXPECT_EQ(input["damaged_entries"][0]["name"], damagedPart);
  int error = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks when opening, so a repaired
  // archive whose headers and directory disagree is refused here.
  zip_t* archive = zip_open(port::FsPathText(repaired).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipEntry& part : parts) {
    SCOPED_TRACE(part.name);
    if (part.name == damagedPart) {
      // Salvaged where it was extracted: what comes back is well-formed again.
      zip_file_t* file = zip_fopen(archive, part.name.c_str(), 0);
      ASSERT_NE(file, nullptr);
      std::string data(4096, '\0');
      // zip_fread returns -1 on failure. The max turns that into an empty string; cast directly,
      // it would ask for an enormous size.
      data.resize(static_cast<size_t>(std::max<zip_int64_t>(0, zip_fread(file, data.data(), data.size()))));
      zip_fclose(file);
      EXPECT_EQ(data.find("ab<def"), std::string::npos) << data;
      EXPECT_NE(data.find("<d>"), std::string::npos) << data;
      continue;
    }
    zip_stat_t st;
    ASSERT_EQ(zip_stat(archive, part.name.c_str(), 0, &st), 0);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen(archive, part.name.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
    zip_fclose(file);
    // Holds for the bookkeeping parts too: the directory was lost but their content was not, so
    // they must come back unchanged. Comparing inside EXPECT_TRUE keeps whole parts out of the
    // failure message.
    EXPECT_TRUE(data == part.data);
  }
  zip_close(archive);
}

// The input is never written over, whatever name the output is given, --force or not.
TEST(CliErrors, OutputNeverReplacesAnInput) {
  testsupport::TempDir dir;
  std::string bytes = testsupport::BuildXlsx().bytes;
  testsupport::WriteFile(dir / "book.xlsx", bytes);
  testsupport::WriteFile(dir / "other.xlsx", bytes);
  // The same file under a second name in the same folder. Comparing paths, even resolved ones,
  // would not reveal that writing to it overwrites the input.
  fs::create_hard_link(dir / "book.xlsx", dir / "alias.xlsx");
  fs::create_directory(dir / "sub");
  // In the row with --out-dir, book.xlsx would be written to sub/book_repaired.xlsx, which is
  // itself the second input. The row with the missing folder fails for another reason but must
  // leave the inputs just as untouched.
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {"same path", {"-o", (dir / "book.xlsx").string(), (dir / "book.xlsx").string()}, "is an input"},
      {"another path", {"-o", (dir / "sub/../book.xlsx").string(), (dir / "book.xlsx").string()}, "is an input"},
      {"hard link", {"-o", (dir / "alias.xlsx").string(), (dir / "book.xlsx").string()}, "is an input"},
      {"another input of the run",
       {"--out-dir", (dir / "sub").string(), (dir / "book.xlsx").string(), (dir / "sub/book_repaired.xlsx").string()},
       "is an input"},
      {"output folder missing", {"-o", (dir / "nowhere/x.xlsx").string(), (dir / "book.xlsx").string()}, "not writable"},
  };
  // Has to exist before the loop, which reads it back after every case, including those that do
  // not name it.
  testsupport::WriteFile(dir / "sub" / "book_repaired.xlsx", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs with --force, so a refusal cannot come merely from the output already
    // existing.
    std::vector<std::string> args = {"repair", "--force"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    // The cases share one folder and these files, so a case that damaged them would also spoil the
    // ones after it.
    EXPECT_EQ(testsupport::ReadFile(dir / "book.xlsx"), bytes);
    EXPECT_EQ(testsupport::ReadFile(dir / "sub" / "book_repaired.xlsx"), bytes);
  }
}

// Exit code 2 stands for a wrong command line, as opposed to 1 for inputs that failed. An empty
// expected text matches any output, so those rows check the code alone. The files they name are
// never created.
TEST(CliUsage, OptionsAndVersion) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
  } cases[] = {
      {{"--version"}, 0, "3.0.2.2"},
      {{"--help"}, 0, "repair"},
      {{"repair", "--help"}, 0, "--out-dir"},
      {{}, 2, "repair"},
      {{"repair"}, 2, ""},
      {{"repair", "-o", "x.xlsx", "a.xlsx", "b.xlsx"}, 2, ""},
      {{"repair", "-o", "x.xlsx", "--out-dir", "/tmp", "a.xlsx"}, 2, ""},
      {{"repair", "--bogus", "a.xlsx"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

// Only the report reaches standard output, even when the repair prints from deep inside;
// two runs at the same time each use their own working folder.
TEST(CliJson, ReportAloneOnStdoutAndRunsDoNotShareAWorkingFolder) {
  testsupport::TempDir dir;
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  // Breaks the content types before building, so they have to be rebuilt around the two image
  // parts with unfamiliar extensions added below.
  for (ZipEntry& p : parts)
    if (p.name == "[Content_Types].xml") p.data = "<Types";
  parts.push_back({.name = "xl/media/image1.qqq", .data = "unknown kind of part"});
  parts.push_back({.name = "xl/media/image2.QQ", .data = "another"});
  testsupport::WriteFile(dir / "a.xlsx", testsupport::BuildPackage(parts).bytes);
  // A document whose content types are rebuilt around a part the catalogue does not know: the
  // catalogue says so on standard output.
  std::vector<ZipEntry> document = testsupport::DocxParts({"x", "y"});
  for (ZipEntry& p : document)
    if (p.name == "[Content_Types].xml") p.data.resize(p.data.size() / 2);
  document.push_back({.name = "word/mystery.xml", .data = "<mystery/>"});
  testsupport::WriteFile(dir / "b.docx", testsupport::BuildPackage(document).bytes);

  ProcessResult runs[2];
  // Each thread writes its own element of runs, and nothing is read before the join, so no lock is
  // needed.
  std::thread other([&] { runs[1] = Cli({"repair", "--json", (dir / "b.docx").string()}); });
  // Mixes a good and a missing input to show that a failure still leaves a complete report, with
  // one entry for each input in the order given.
  runs[0] = Cli({"repair", "--json", (dir / "a.xlsx").string(), (dir / "missing.xlsx").string()});
  other.join();

  EXPECT_EQ(runs[0].exitCode, 1);
  json report = json::parse(runs[0].out);  // throws (fails the test) on anything but JSON
  EXPECT_EQ(report["repaired"], 1);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["version"], "3.0.2.2");
  const json& a = report["inputs"][0];
  for (const char* key : {"input", "output", "repaired", "error", "entries_found", "entries_damaged", "damaged_entries",
                          "bookkeeping_rewritten", "salvage"})
    EXPECT_TRUE(a.contains(key)) << key;
  EXPECT_EQ(a["entries_found"], parts.size());
  EXPECT_TRUE(a["error"].is_null());
  const json& missing = report["inputs"][1];
  EXPECT_FALSE(missing["repaired"].get<bool>());
  EXPECT_TRUE(missing["output"].is_null());
  EXPECT_NE(missing["error"].get<std::string>().find("unreadable input"), std::string::npos);

  ASSERT_EQ(runs[1].exitCode, 0) << runs[1].err;
  // The catalogue's message has to turn up on standard error, which shows both that it was printed
  // and that it was kept out of the JSON. The spelling must match the program's.
  EXPECT_NE(runs[1].err.find("unknow context type."), std::string::npos) << runs[1].err;
  json documentReport = json::parse(runs[1].out);
  EXPECT_EQ(documentReport["inputs"][0]["entries_found"], document.size());
  EXPECT_EQ(documentReport["inputs"][0]["bookkeeping_rewritten"], json::array({"[Content_Types].xml"}));
  ASSERT_TRUE(fs::exists(dir / "b_repaired.docx"));
  // The input must be unchanged. This relies on BuildPackage giving the same bytes each time for
  // the same parts.
  EXPECT_EQ(testsupport::ReadFile(dir / "a.xlsx"), testsupport::BuildPackage(parts).bytes);
}

// An interrupted run leaves no copy of the user's document behind in its private folder.
TEST(CliSignals, InterruptRemovesThePrivateWorkingFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; a Windows console's Ctrl+C reaches only the processes of that console";
#else
  testsupport::TempDir dir;
  // A folder for temporary files alone, so that finding it empty later is proof that the working
  // folder was removed.
  fs::create_directory(dir / "tmp");
  // 48 MiB, so that the extraction takes long enough for the signal to arrive while it is still at
  // work.
  std::string noise(48u << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    // A xorshift generator: quick for this many bytes. Its state must not start at 0, or it would
    // stay there and fill the buffer with zeros.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  parts.push_back({.name = "xl/media/image1.png", .data = std::move(noise), .method = 0});
  BuiltPackage pkg = testsupport::BuildPackage(parts);
  testsupport::DropCentralDirectory(pkg);
  ASSERT_TRUE(testsupport::WriteFile(dir / "book.xlsx", pkg.bytes));

  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Named strings, because args and env hold bare pointers into them that must stay valid until
    // the child has been started.
    std::string cli = SHEETMEND_CLI, input = (dir / "book.xlsx").string(), output = (dir / "out.xlsx").string();
    std::string tmp = "TMPDIR=" + (dir / "tmp").string();
    char* args[] = {cli.data(), const_cast<char*>("repair"), const_cast<char*>("-o"), output.data(), input.data(), nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(tmp.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors of the child are thrown away; the test judges it by its exit status and by
    // what it leaves on disk.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait (bounded) until the extraction has begun in the private folder, then interrupt.
    bool started = false;
    // At most 2000 rounds of 5 ms, about 10 seconds. Running out of time is not reported here but
    // after the child has ended, so that it is never left running.
    for (int i = 0; i < 2000 && !started; ++i) {
      for (const auto& entry : fs::directory_iterator(dir / "tmp"))
        started = started || fs::exists(entry.path() / "input-0" / "QUILLMOOR" / "[Content_Types].xml");
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, signal);
    int status = 0;
    // Up to 3000 rounds of 10 ms, about 30 seconds. With WNOHANG, waitpid gives 0 while the child
    // still runs and its process id once it has ended, which also fills in status.
    for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop has already collected the child, this call gives -1 and leaves status alone, so
    // the branch is entered only for one that is still running. It is killed and collected before
    // the test fails.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "did not end after the signal";
    }
    ASSERT_TRUE(started);
    // The program must catch the signal and exit by itself. Death by the signal's default action
    // would fail here, and could not have cleaned up.
    ASSERT_TRUE(WIFEXITED(status));
    // The shell's convention: 130 for SIGINT, which is 2, and 143 for SIGTERM, which is 15.
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    // Also needed for the second signal: a folder left from the first round would make the wait
    // above believe that the new extraction had begun.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
  }
#endif
}

}  // namespace
