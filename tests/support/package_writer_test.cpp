// The fixtures themselves must be what they claim: strict readers accept the packages, the
// mutators keep their map right, and real consumers open the Office packages.
#include "tests/support/package_writer.h"
#include "tests/support/host_shell.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <map>

namespace {

using namespace testsupport;

// Maps each entry name to its unpacked content, as libzip sees it. ZIP_CHECKCONS makes libzip
// refuse an archive whose headers disagree instead of tolerating it. A refusal is recorded as a
// test failure and yields an empty map, so the caller carries on and its own checks fail too.
std::map<std::string, std::string> ReadStrict(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(port::FsPathText(path).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  if (!za) {
    ADD_FAILURE() << "libzip refuses " << path << ": error " << err;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The buffer takes the size the archive declares, and the read below must fill exactly that
    // many bytes. Folder and empty entries read zero bytes.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_NE(f, nullptr) << st.name;
    if (f) {
      EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size())) << st.name;
      zip_fclose(f);
    }
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}


// One byte layout for the writer. The label names the case in test output and, through the
// generator in the instantiation, in the test's own name, so it must be unique and hold only
// letters, digits and underscores.
struct LayoutCase {
  const char* label;
  uint16_t method;
  Descriptor descriptor;
  bool zip64;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }
};

class WriterLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(WriterLayout, StrictReadersAcceptIt) {
  const auto& c = GetParam();
  PackageWriter w;
  // A long run of one byte, so the deflated size differs widely from the real size and a swap of
  // the two would show.
  const std::string big(100000, 'x');
  for (auto [name, data] : {std::pair<std::string, std::string>{"a.txt", "hello"}, {"dir/b.bin", big}, {"empty.txt", ""}}) {
    ZipEntry e;
    e.name = name;
    e.data = data;
    e.method = c.method;
    e.descriptor = c.descriptor;
    e.zip64 = c.zip64;
    w.Add(e);
  }
  w.AddFolder("folder");
  BuiltPackage pkg = w.Build();
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "p.zip", pkg.bytes));
  auto entries = ReadStrict(dir / "p.zip");
  EXPECT_EQ(entries["a.txt"], "hello");
  EXPECT_EQ(entries["dir/b.bin"], big);
  // Counted rather than compared: operator[] would create a missing entry with empty content, and
  // a comparison with "" would then pass.
  EXPECT_EQ(entries.count("empty.txt"), 1u);
  EXPECT_EQ(entries.count("folder/"), 1u);
  // A second, independent reader: unzip -t unpacks each entry and checks its CRC, and the exit
  // status is 0 only when it found nothing to complain about.
  EXPECT_EQ(HostShell("unzip -tqq " + ShellQuote(HostPath(dir / "p.zip")) + " >/dev/null 2>&1"), 0);
  // The map is checked against the bytes themselves: each recorded header offset must land on a
  // local header signature.
  for (const auto& e : pkg.entries) EXPECT_EQ(pkg.bytes.compare(e.headerOffset, 4, "PK\3\4"), 0) << e.name;
}

INSTANTIATE_TEST_SUITE_P(Support, WriterLayout,
                         testing::Values(LayoutCase{"deflate", 8, Descriptor::None, false},
                                         LayoutCase{"stored", 0, Descriptor::None, false},
                                         LayoutCase{"deflate_plain12", 8, Descriptor::Plain12, false},
                                         LayoutCase{"deflate_signed16", 8, Descriptor::Signed16, false},
                                         LayoutCase{"deflate_signed24", 8, Descriptor::Signed24, false},
                                         LayoutCase{"deflate_zip64", 8, Descriptor::None, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Mutators, KeepTheMapPointingAtTheRecords) {
  PackageWriter w;
  w.AddFile("one", "1111").AddFile("two", std::string(500, 't')).AddFile("three", "333", 0);
  BuiltPackage pkg = w.Build();
  // Eight junk bytes move every record by 8, then cutting out "two" moves "three" from index 2 to
  // index 1 and pulls the directory forward. The checks below hold only if both shifts reached the
  // map.
  PrependJunk(pkg, "JUNKJUNK");
  RemoveEntry(pkg, 1);
  ASSERT_EQ(pkg.entries.size(), 2u);
  EXPECT_EQ(pkg.entries[1].name, "three");
  for (const auto& e : pkg.entries) EXPECT_EQ(pkg.bytes.compare(e.headerOffset, 4, "PK\3\4"), 0) << e.name;
  // "three" was added with method 0, so its content stands in the package uncompressed and can be
  // compared directly.
  EXPECT_EQ(pkg.bytes.compare(pkg.entries[1].dataOffset, 3, "333"), 0);
  EXPECT_EQ(pkg.bytes.compare(pkg.eocdOffset, 4, "PK\5\6"), 0);
  EXPECT_EQ(pkg.bytes.compare(pkg.centralOffset, 4, "PK\1\2"), 0);

  FlipEntryData(pkg, 1, 0);
  // Inverting '3' (0x33) gives 0xCC. The cast is needed because ~ works on int, while the stored
  // byte is a char.
  EXPECT_EQ(pkg.bytes[pkg.entries[1].dataOffset], static_cast<char>(~'3'));
  // Copied before the call, since the mutator may change the offset inside pkg. The directory and
  // end record come last, so cutting them leaves exactly this many bytes.
  const uint64_t centralOffset = pkg.centralOffset;
  DropCentralDirectory(pkg);
  EXPECT_EQ(pkg.bytes.size(), centralOffset);
}

// Real consumers take a while to start; they run only here, once per format.
TEST(OfficeParts, OpenpyxlReadsTheWorkbook) {
  TempDir dir;
  XlsxOptions o;
  o.sheets = 2;
  o.rows = 5;
  o.descriptor = Descriptor::Signed16;
  ASSERT_TRUE(WriteFile(dir / "book.xlsx", BuildXlsx(o).bytes));
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "ws=wb['Sheet2']\n"
      "print(len(wb.sheetnames), ws['A1'].value, ws['C5'].value, ws['D5'].value)\n";
  ASSERT_TRUE(WriteFile(dir / "read.py", script));
  const std::string cmd = "timeout 120 " TESTSUPPORT_PYTHON " " + ShellQuote(HostPath(dir / "read.py")) + " " +
                          ShellQuote(HostPath(dir / "book.xlsx")) + " > " + ShellQuote(HostPath(dir / "out.txt")) + " 2>&1";
  EXPECT_EQ(HostShell(cmd), 0) << ReadFile(dir / "out.txt");
  // Two sheets, then cells by the builder's formula: A1 of sheet 2 is 1 * 1000 + 1 + 2000000 =
  // 2001001, and C5 is 5 * 1000 + 3 + 2000000 = 2005003. D follows the three default numeric
  // columns, so D5 is the text column: (5 - 1) % 16 = 4.
  EXPECT_EQ(ReadFile(dir / "out.txt"), "2 2001001 2005003 text-4\n");
}

// One package and the conversion asked of LibreOffice. The format is both the --convert-to
// argument and the key that picks the content check in the test.
struct ConsumerCase {
  const char* label;
  const char* file;
  const char* format;
  std::vector<ZipEntry> parts;
  friend void PrintTo(const ConsumerCase& c, std::ostream* os) { *os << c.label; }
};

class OfficeConsumer : public testing::TestWithParam<ConsumerCase> {};

TEST_P(OfficeConsumer, LibreOfficeConverts) {
  const auto& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / c.file, BuildPackage(c.parts).bytes));
  // The profile lives in the temp folder, so the run doesn't depend on the user's own settings or
  // collide with another office instance holding that profile. The timeout turns a hang into a
  // nonzero status.
  const std::string cmd = "cd " + ShellQuote(HostPath(dir.Path())) + " && timeout 180 soffice -env:UserInstallation=file://" +
                          HostPath(dir / "profile") + " --headless --convert-to " + c.format + " --outdir " +
                          ShellQuote(HostPath(dir / "out")) + " " + ShellQuote(HostPath(dir / c.file)) + " >/dev/null 2>&1";
  EXPECT_EQ(HostShell(cmd), 0);
  auto files = ListTree(dir / "out");
  ASSERT_EQ(files.size(), 1u);
  const std::string converted = ReadFile(dir / "out" / files[0]);
  EXPECT_FALSE(converted.empty());
  if (std::string(c.format) == "csv") {
    // Row 1 of sheet 1: 1 * 1000 + c + 1000000 for c = 1 to 3, then string (1 - 1) % 16 = 0. The
    // pdf case has no text check and only has to be non-empty.
    EXPECT_NE(converted.find("1001001,1001002,1001003,text-0"), std::string::npos) << converted;
  } else if (std::string(c.format) == "txt") {
    EXPECT_NE(converted.find("Second line"), std::string::npos) << converted;
  }
}

INSTANTIATE_TEST_SUITE_P(Support, OfficeConsumer,
                         testing::Values(ConsumerCase{"xlsx", "book.xlsx", "csv", XlsxParts()},
                                         ConsumerCase{"docx", "doc.docx", "txt", DocxParts({"First", "Second line"})},
                                         ConsumerCase{"pptx", "deck.pptx", "pdf", PptxParts(2)}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
