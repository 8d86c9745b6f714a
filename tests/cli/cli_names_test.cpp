// sheetmend-cli and the names it is given: the Office Open XML family in any letter case, an
// output named for another kind, an output folder to make, names that would steer a terminal or
// are not UTF-8, and a link planted inside the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "port/fs_path.h"
#include "process.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ZipEntry;

ProcessResult Cli(std::vector<std::string> args, const testsupport::TempDir& dir) {
#ifdef _WIN32
  // Under wine, several inputs checked on several threads at once have left the run waiting for
  // good (not understood yet, never seen on Linux): one at a time there.
  if (!args.empty() && args[0] == "check" && std::find(args.begin(), args.end(), "--jobs") == args.end())
    args.insert(args.begin() + 1, {"--jobs", "1"});
#endif
  args.insert(args.begin(), SHEETMEND_CLI);
  ProcessResult r = RunProcess(args, std::chrono::seconds(300), {"TMPDIR=" + dir.Path().string()});
  // Windows writes its line ends as CR LF.
  std::erase(r.out, '\r');
  std::erase(r.err, '\r');
  return r;
}

enum class Kind { Workbook, Document, Presentation };

std::vector<ZipEntry> PartsOf(Kind kind) {
  switch (kind) {
    case Kind::Workbook: return testsupport::XlsxParts();
    case Kind::Document: {
      // As every word processor writes it: a document without its relationships part is rebuilt.
      std::vector<ZipEntry> parts = testsupport::DocxParts();
      parts.push_back({.name = "word/_rels/document.xml.rels",
                       .data = "<?xml version=\"1.0\"?><Relationships "
                               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"});
      return parts;
    }
    case Kind::Presentation: return testsupport::PptxParts();
  }
  return {};
}

// Each kind's own answer when the content is gone: which class the name chose.
const char* LostText(Kind kind) {
  switch (kind) {
    case Kind::Workbook: return "nothing recoverable: not a single worksheet could be recovered";
    case Kind::Document: return "nothing recoverable: nothing of the document's body could be recovered";
    case Kind::Presentation: return "nothing recoverable: not a single slide could be recovered";
  }
  return "";
}

// Every member of the family, in the letter cases people give them: taken by repair, check and
// --recursive, the kind chosen by the extension, and the output keeping the input's extension.
TEST(CliNames, TheFamilyInAnyLetterCase) {
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"book.Xlsx", Kind::Workbook},     {"BOOK2.XLSX", Kind::Workbook},    {"macro.xlsm", Kind::Workbook},
      {"tmpl.XLTX", Kind::Workbook},     {"tmpl2.xltm", Kind::Workbook},    {"addin.Xlam", Kind::Workbook},
      {"memo.DOCX", Kind::Document},     {"memo2.docm", Kind::Document},    {"letter.Dotx", Kind::Document},
      {"letter2.DOTM", Kind::Document},  {"deck.pPtX", Kind::Presentation}, {"deck2.pptm", Kind::Presentation},
      {"tmpl3.potx", Kind::Presentation}, {"tmpl4.POTM", Kind::Presentation}, {"show.ppsx", Kind::Presentation},
      {"show2.PPSM", Kind::Presentation},
  };
  testsupport::TempDir dir;
  std::vector<std::string> intact;
  for (const auto& c : cases) {
    std::vector<ZipEntry> parts = PartsOf(c.kind);
    testsupport::WriteFile(dir / "ok" / c.name, testsupport::BuildPackage(parts).bytes);
    intact.push_back((dir / "ok" / c.name).string());
    // The same package without its content: what is missing tells the kind it was taken for.
    std::erase_if(parts, [](const ZipEntry& e) {
      return e.name.starts_with("xl/worksheets/") || e.name == "word/document.xml" || e.name.starts_with("ppt/slides/");
    });
    testsupport::WriteFile(dir / "bare" / c.name, testsupport::BuildPackage(parts).bytes);
  }
  testsupport::WriteFile(dir / "bare" / "book.xlsb", testsupport::BuildXlsx().bytes);  // not of the family: left out

  // check: every name in the bare tree found (by --recursive) and judged as its kind.
  ProcessResult r = Cli({"check", "--json", "--recursive", (dir / "bare").string()}, dir);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  json report = json::parse(r.out);
  ASSERT_EQ(report["inputs"].size(), std::size(cases));
  for (const json& input : report["inputs"]) {
    const std::string name = fs::path(input["input"].get<std::string>()).filename().string();
    SCOPED_TRACE(name);
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return name == k.name; });
    ASSERT_NE(c, std::end(cases));
    EXPECT_EQ(input["status"], "damaged");
    EXPECT_EQ(input["error"], LostText(c->kind));
  }

  // repair: each given by name, into an --out-dir that does not exist yet (two levels).
  const fs::path out = dir / "new" / "out";
  std::vector<std::string> args = {"repair", "--json", "--out-dir", out.string()};
  args.insert(args.end(), intact.begin(), intact.end());
  r = Cli(args, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  report = json::parse(r.out);
  ASSERT_EQ(report["inputs"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path name(cases[i].name);
    const fs::path expected = out / (name.stem().string() + "_repaired" + name.extension().string());
    EXPECT_EQ(fs::path(report["inputs"][i]["output"].get<std::string>()).lexically_normal(), expected.lexically_normal());
    EXPECT_TRUE(fs::is_regular_file(expected));
  }
  r = Cli({"check", "--recursive", (dir / "ok").string()}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\n16 intact, 0 damaged, 0 failed\n")) << r.out;
}

// -o names the kind of its package: a name for another kind, or for another member of the same
// kind (macro-enabled or not, template or not), is refused before anything is done.
TEST(CliNames, OutputNamedForAnotherKindIsRefused) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "book.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "macro.XLSM", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "memo.docx", testsupport::BuildPackage(testsupport::DocxParts()).bytes);
  // The line is "-o OUTPUT" + between + "INPUT" + after.
  const struct {
    const char* input;
    const char* output;
    int exitCode;
    const char* between;
    const char* after;
  } cases[] = {
      {"book.xlsx", "out.docx", 2, " names a Word document (.docx), but ",
       " is an Excel workbook; give the output the input's extension, .xlsx"},
      {"memo.docx", "out.PPTX", 2, " names a PowerPoint presentation (.pptx), but ", " is a Word document; "},
      {"book.xlsx", "out.xlsm", 2, " ends in .xlsm, but ",
       " is a .xlsx package: Office refuses a package whose extension does not match its kind"},
      {"macro.XLSM", "out.xlsx", 2, " ends in .xlsx, but ", " is a .xlsm package"},
      {"book.xlsx", "out.XLSX", 0, "", ""},
      {"macro.XLSM", "out.xlsm", 0, "", ""},
      {"book.xlsx", "out.bin", 0, "", ""},  // outside the family: the user's choice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -o " + c.output);
    fs::create_directories(dir / "out");
    const std::string input = (dir / c.input).string(), output = (dir / "out" / c.output).string();
    ProcessResult r = Cli({"repair", "-o", output, input}, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(fs::is_regular_file(output));
    } else {
      EXPECT_NE(r.err.find("-o " + output + c.between + input + c.after), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    fs::remove_all(dir / "out");
  }
}

// --out-dir is made when missing; a file in its place is refused.
TEST(CliNames, OutDirIsMadeWhenMissing) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "tree/sub/a.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "file", "not a folder");
  ProcessResult r = Cli({"repair", "--recursive", (dir / "tree").string(), "--out-dir", (dir / "x/y").string()}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "x/y/sub/a_repaired.xlsx"));
  r = Cli({"repair", "--out-dir", (dir / "file").string(), (dir / "tree/sub/a.xlsx").string()}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--out-dir " + (dir / "file").string() + " is not a folder"), std::string::npos) << r.err;
}

#ifndef _WIN32
// Whether `text` holds anything but printable ASCII and line ends: the names below are made of
// nothing else once escaped, in a temporary folder of ASCII.
bool Controls(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c != '\n' && (c < 0x20 || c > 0x7E); });
}

// A name of the user's may hold anything but '/' and NUL; a sheet name anything XML allows. In
// human output neither reaches the terminal raw: controls, C1 controls, bytes that are not
// UTF-8 and a right-to-left override are written out; JSON names the file by its bytes.
TEST(CliNames, NamesThatWouldSteerTheTerminal) {
  testsupport::TempDir dir;
  const std::string name = "t\x1b]0;owned\x07\x1b[2J\nx\x9b\xc2\x9b\xe2\x80\xae\x7f";
  const std::string shown = "t\\x1b]0;owned\\x07\\x1b[2J\\x0ax\\x9b\\u009b\\u202e\\x7f";
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  for (ZipEntry& p : parts) {
    p.method = 0;
    if (p.name == "xl/workbook.xml") {
      const size_t at = p.data.find("name=\"Sheet1\"");
      ASSERT_NE(at, std::string::npos);
      p.data.replace(at, 13, "name=\"S&#x9b;2J&#10;&#x202e;1\"");
    }
  }
  testsupport::BuiltPackage pkg = testsupport::BuildPackage(parts);
  const auto& sheet = *std::find_if(pkg.entries.begin(), pkg.entries.end(), [](const auto& e) { return e.name == "xl/worksheets/sheet1.xml"; });
  pkg.bytes[pkg.bytes.find("<v>1001001</v>", sheet.dataOffset) + 3] = '7';  // damage the sheet is named for
  const std::string input = dir.Slash() + name + ".xlsx";
  ASSERT_TRUE(testsupport::WriteFile(input, pkg.bytes));

  ProcessResult r = Cli({"repair", input}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(Controls(r.out)) << r.out;
  EXPECT_NE(r.out.find(dir.Slash() + shown + ".xlsx -> " + dir.Slash() + shown + "_repaired.xlsx: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Sheet \"S\\u009b2J\\x0a\\u202e1\": content may differ"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir.Slash() + name + "_repaired.xlsx"));

  r = Cli({"check", input, dir.Slash() + name + ".missing.xlsx"}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(Controls(r.out + r.err)) << r.out << r.err;
  EXPECT_NE(r.err.find("sheetmend-cli: " + dir.Slash() + shown + ".missing.xlsx: unreadable input"), std::string::npos) << r.err;

  // A usage error quotes the argument: escaped too.
  r = Cli({"repair", "--bogus\x1b[2J", input}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(Controls(r.err)) << r.err;

  // JSON text is escaped by JSON itself; bytes that are not UTF-8 are given as they are.
  r = Cli({"repair", "--json", "--force", input}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json entry = json::parse(r.out)["inputs"][0];
  auto bytesOf = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  };
  ASSERT_TRUE(entry.contains("input_bytes")) << entry.dump();
  EXPECT_EQ(bytesOf(entry["input_bytes"]), input);
  EXPECT_EQ(bytesOf(entry["output_bytes"]), dir.Slash() + name + "_repaired.xlsx");
  EXPECT_NE(entry["input"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD for the bad byte

  // A UTF-8 name carries no byte field.
  testsupport::WriteFile(dir / "caf\xc3\xa9.xlsx", testsupport::BuildXlsx().bytes);
  r = Cli({"check", "--json", (dir / "caf\xc3\xa9.xlsx").string()}, dir);
  EXPECT_FALSE(json::parse(r.out)["inputs"][0].contains("input_bytes")) << r.out;
}

// A link already inside the output folder is never followed: the input whose mirrored folder it
// is fails, nothing is written where it points, and the rest of the tree is repaired.
TEST(CliNames, LinkInsideTheOutputFolderIsNotFollowed) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "tree/a.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "tree/sub/b.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "tree/sub/deep/c.xlsx", testsupport::BuildXlsx().bytes);
  testsupport::WriteFile(dir / "tree/other/d.xlsx", testsupport::BuildXlsx().bytes);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "out");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
  testsupport::WriteFile(dir / "elsewhere2/file", "x");
  fs::create_directories(dir / "out/other");
  fs::create_symlink(dir / "elsewhere2/file", dir / "out/other/d_repaired.xlsx");

  ProcessResult r = Cli({"repair", "--force", "--recursive", (dir / "tree").string(), "--out-dir", (dir / "out").string()}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find((dir / "tree/sub/b.xlsx").string() + ": output folder " + (dir / "out/sub/").string() +
                       " is a link or not a folder"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((dir / "tree/sub/deep/c.xlsx").string() + ": output folder"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere2/file"), "x");  // the link at the output replaced, not followed
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/other/d_repaired.xlsx")));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/a_repaired.xlsx"));
  EXPECT_TRUE(fs::is_symlink(dir / "out/sub"));
}
#endif

}  // namespace
