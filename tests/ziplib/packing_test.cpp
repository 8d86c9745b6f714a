// Packing what the last extraction recorded; every package written is read back by strict
// readers (libzip with consistency checks, unzip -t) and compared entry by entry.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <zip.h>

#include <cstdlib>

#include "tests/support/host_shell.h"
#include "tests/ziplib/cratekit_test_util.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;
using cratekit_test::Pack;

// Extracts packages into a temporary folder, in some tests changes the files there, packs the
// extraction's record and compares the new archive with the expected names and contents in order.
// Extract returns a record that Pack takes, so one record can be packed repeatedly. Decompress and
// PackThreadsRecord use the exported functions instead, whose record belongs to the calling
// thread, so both must run on the same thread and in that order. ReadStrict turns the archive into
// Packed values and adds test failures of its own. Two tests also load the result with openpyxl.
struct Packed {
  std::string name;
  std::string data;
  // Lets whole vectors be compared at once, which checks order, names, contents and the number of
  // entries together.
  bool operator==(const Packed&) const = default;
};

// GoogleTest finds this by argument type when a comparison fails; it prints the size because
// contents can be long or binary.
void PrintTo(const Packed& p, std::ostream* os) { *os << p.name << "(" << p.data.size() << " bytes)"; }

// Entries in archive order, read with libzip's consistency checks; also passes `unzip -t`.
std::vector<Packed> ReadStrict(const std::filesystem::path& path) {
  std::vector<Packed> out;
  int err = 0;
  zip_t* za = zip_open(port::FsPathText(path).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  if (!za) {
    // ASSERT macros need a function returning void, so the failure is added by hand and an empty
    // list returned.
    ADD_FAILURE() << "libzip refuses " << path << ": error " << err;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      // A short read and the -1 of a read error both differ from the expected size; an empty entry
      // compares 0 with 0.
      EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size())) << st.name;
      zip_fclose(f);
    } else {
      ADD_FAILURE() << "cannot read " << st.name;
    }
    // An unreadable entry is still listed, with zero bytes as its data, so later entries keep
    // their positions.
    out.push_back({st.name, data});
  }
  zip_close(za);
  EXPECT_EQ(HostShell("unzip -tqq " + ShellQuote(HostPath(path)) + " >/dev/null 2>&1"), 0) << "unzip -t rejects " << path;
  return out;
}

// The exported way: the calling thread's record of its last decompress.
bool PackThreadsRecord(const std::filesystem::path& target) { return icompress(port::FsPathText(target).c_str()); }

// decompress of `bytes` (as dir/package.zip) into dir/out/.
bool Decompress(const TempDir& dir, const std::string& bytes) {
  WriteFile(dir / "package.zip", bytes);
  std::filesystem::create_directories(dir / "out");
  return decompress(Wide((dir / "package.zip").string()).c_str(), Wide((dir / "out").string() + "/").c_str());
}

TEST(Pack, RoundTripKeepsOrderNamesAndContent) {
  XlsxOptions o;
  o.sheets = 3;
  o.rows = 300;
  const auto parts = XlsxParts(o);
  BuiltPackage pkg = BuildPackage(parts);
  // With the directory gone, the extraction has only the entries' local headers and data to go by.
  DropCentralDirectory(pkg);
  TempDir dir;
  const auto x = Extract(dir, pkg.bytes);
  ASSERT_TRUE(Pack(x, dir / "repaired.xlsx"));
  std::vector<Packed> expected;
  for (const auto& p : parts) expected.push_back({p.name, p.data});
  EXPECT_EQ(ReadStrict(dir / "repaired.xlsx"), expected);
  // Packing again packs the same record with what the files hold by then.
  WriteFile(dir / "out/xl/workbook.xml", "<changed/>");
  ASSERT_TRUE(Pack(x, dir / "again.xlsx"));
  const auto again = ReadStrict(dir / "again.xlsx");
  ASSERT_EQ(again.size(), expected.size());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(again[2], (Packed{"xl/workbook.xml", "<changed/>"}));
}

TEST(Pack, StreamedWorkbookWithoutDirectoryOpensInOpenpyxl) {
  XlsxOptions o;
  o.rows = 50;
  // The sizes come after the data, and the directory that repeats them is cut off below, so the
  // end of each entry has to be found without either.
  o.descriptor = Descriptor::Signed16;
  BuiltPackage pkg = BuildXlsx(o);
  DropCentralDirectory(pkg);
  TempDir dir;
  const auto x = Extract(dir, pkg.bytes);
  ASSERT_TRUE(Pack(x, dir / "repaired.xlsx"));
  WriteFile(dir / "read.py",
            "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\nprint(ws.max_row, ws['A50'].value, ws['D3'].value)\n");
  // Error output goes into the same file, so a Python traceback appears in the failure message.
  const std::string command = "timeout 120 " CRATEKIT_PYTHON " " + ShellQuote(HostPath(dir / "read.py")) + " " +
                              ShellQuote(HostPath(dir / "repaired.xlsx")) + " > " + ShellQuote(HostPath(dir / "out.txt")) + " 2>&1";
  EXPECT_EQ(HostShell(command), 0) << ReadFile(dir / "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "50 1050001 text-2\n");
}

TEST(Pack, LibreOfficeWorkbookWithoutDirectoryComesBack) {
  // A workbook as LibreOffice itself writes it (sizes after the data), its directory cut off.
  TempDir dir;
  WriteFile(dir / "data.csv", "11,12,alpha\n21,22,beta\n31,32,gamma\n");
  // A profile inside the temporary folder keeps the run apart from the user's own LibreOffice
  // settings and running instances.
  const std::string convert = "cd " + ShellQuote(HostPath(dir.Path())) + " && timeout 180 soffice -env:UserInstallation=file://" +
                              HostPath(dir / "profile") + " --headless --convert-to xlsx --outdir " + ShellQuote(HostPath(dir / "lo")) +
                              " data.csv >/dev/null 2>&1";
  ASSERT_EQ(HostShell(convert), 0);
  std::string bytes = ReadFile(dir / "lo/data.xlsx");
  // This is the signature of a central directory header; cutting at its first occurrence also
  // drops the end record behind it.
  const size_t central = bytes.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  bytes.resize(central);
  const auto x = Extract(dir, bytes);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(x.findings.empty());
  for (const auto& f : x.findings) EXPECT_EQ(f.kind, CRATE_ENTRY_OK) << f.name;
  ASSERT_TRUE(Pack(x, dir / "repaired.xlsx"));
  // Called only for its own checks; the contents are judged by openpyxl below.
  ReadStrict(dir / "repaired.xlsx");
  WriteFile(dir / "read.py", "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\nprint(ws['A1'].value, ws['C3'].value)\n");
  const std::string command = "timeout 120 " CRATEKIT_PYTHON " " + ShellQuote(HostPath(dir / "read.py")) + " " +
                              ShellQuote(HostPath(dir / "repaired.xlsx")) + " > " + ShellQuote(HostPath(dir / "out.txt")) + " 2>&1";
  EXPECT_EQ(HostShell(command), 0) << ReadFile(dir / "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "11 gamma\n");
}

struct PackCase {
  const char* label;
  // Called inside the test body, so a package is built when its case runs and not while the suite
  // is registered.
  std::function<BuiltPackage()> build;
  std::function<void(const TempDir&)> beforePacking;  // changes to the working folder
  std::vector<Packed> expected;
  friend void PrintTo(const PackCase& c, std::ostream* os) { *os << c.label; }
};

class PackEdge : public testing::TestWithParam<PackCase> {};

TEST_P(PackEdge, ArchiveHoldsTheRecordedPairs) {
  const auto& c = GetParam();
  TempDir dir;
  const auto x = Extract(dir, c.build().bytes);
  // Must run between extraction and packing: the record is fixed by then, but the files are read
  // only when packed. A null function leaves the folder as extracted.
  if (c.beforePacking) c.beforePacking(dir);
  ASSERT_TRUE(Pack(x, dir / "packed.zip"));
  EXPECT_EQ(ReadStrict(dir / "packed.zip"), c.expected);
}

BuiltPackage Files(std::vector<std::pair<std::string, std::string>> files) {
  PackageWriter w;
  for (auto& [name, data] : files) w.AddFile(name, data);
  return w.Build();
}

// The case using this records only xl/workbook.xml, so finding these two parts after it shows that
// packing adds them itself when their files exist.
void WriteBookkeeping(const TempDir& dir) {
  WriteFile(dir / "out/_rels/.rels", "<R/>");
  WriteFile(dir / "out/[Content_Types].xml", "<T/>");
}

// Where a case already records the bookkeeping parts, they are expected once and in their recorded
// place. The duplicate case has two entries named a.xml but one file on disk, so one entry holding
// "second" is expected.
INSTANTIATE_TEST_SUITE_P(
    Pack, PackEdge,
    testing::Values(
        PackCase{"bookkeeping_parts_written_later",
                 [] { return Files({{"xl/workbook.xml", "<w/>"}}); },
                 WriteBookkeeping,
                 {{"xl/workbook.xml", "<w/>"}, {"_rels/.rels", "<R/>"}, {"[Content_Types].xml", "<T/>"}}},
        // A part removed after extraction is gone from the package, never a folder of its name.
        PackCase{"missing_files_left_out",
                 [] { return Files({{"a.xml", "<a/>"}, {"b.xml", "<b/>"}}); },
                 [](const TempDir& d) {
                   std::filesystem::remove(d / "out/b.xml");
                   // The path exists here, but as a folder, so a test for mere existence would let
                   // it through.
                   std::filesystem::create_directories(d / "out/_rels/.rels");
                 },
                 {{"a.xml", "<a/>"}}},
        PackCase{"duplicate_later_verified_kept",
                 [] { return Files({{"a.xml", "first"}, {"a.xml", "second"}, {"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}); },
                 nullptr,
                 {{"a.xml", "second"}, {"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}},
        PackCase{"empty_file",
                 [] {
                   PackageWriter w;
                   // A file of zero bytes must come back as an entry and not be taken for a
                   // missing one.
                   w.AddFile("e.xml", "").AddFile("_rels/.rels", "r").AddFile("[Content_Types].xml", "t");
                   return w.Build();
                 },
                 nullptr,
                 {{"e.xml", ""}, {"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}},
        PackCase{"folders_and_utf8_names",
                 [] {
                   PackageWriter w;
                   w.AddFolder("xl/media").AddFile("xl/media/B\xC3\xBC" "ro.png", "PNG").AddFile("_rels/.rels", "r");
                   w.AddFile("[Content_Types].xml", "t");
                   return w.Build();
                 },
                 nullptr,
                 {{"xl/media/", ""}, {"xl/media/B\xC3\xBC" "ro.png", "PNG"}, {"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}},
        PackCase{"unsafe_and_empty_names_left_out",
                 [] {
                   PackageWriter w;
                   // The first name would lead out of the output folder and the second names no
                   // file at all; the two valid entries after them must still be packed.
                   w.AddFile("../evil", "e").AddFile("", "", 0).AddFile("_rels/.rels", "r").AddFile("[Content_Types].xml", "t");
                   return w.Build();
                 },
                 nullptr,
                 {{"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Pack, NothingRecordedGivesAnEmptyArchive) {
  TempDir dir;
  const auto x = Extract(dir, "not a package at all");
  // Only the return value is checked, because unzip reports a nonzero status for an archive
  // without entries and ReadStrict would fail on it.
  EXPECT_TRUE(Pack(x, dir / "empty.zip"));
}

TEST(Pack, ReplacesAnExistingTarget) {
  TempDir dir;
  const auto x = Extract(dir, Files({{"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}).bytes);
  PackageWriter old;
  old.AddFile("old.xml", std::string(10000, 'o'));
  WriteFile(dir / "target.zip", old.Build().bytes);
  ASSERT_TRUE(Pack(x, dir / "target.zip"));
  // Adding to the old archive instead of replacing it would leave old.xml in this list.
  EXPECT_EQ(ReadStrict(dir / "target.zip"), (std::vector<Packed>{{"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}));
}

TEST(Pack, FailuresAreReported) {
  TempDir dir;
  const auto x = Extract(dir, Files({{"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}).bytes);
  // Packing does not create missing parent folders.
  EXPECT_FALSE(Pack(x, dir / "no/such/folder/p.zip"));
  EXPECT_FALSE(icompress(nullptr));
#ifndef _WIN32
  // A target that takes no writes, in a folder that takes no new file.
  std::filesystem::create_directories(dir / "locked");
  // Created while the folder still accepts new files; the permissions are taken away afterwards.
  WriteFile(dir / "locked/p.zip", "");
  chmod((dir / "locked/p.zip").c_str(), 0444);
  // A read-only file alone could still be replaced by renaming another over it, so the folder is
  // locked as well.
  chmod((dir / "locked").c_str(), 0555);
  if (geteuid() != 0) {  // root writes anywhere
    EXPECT_FALSE(Pack(x, dir / "locked/p.zip"));
  }
  // The file inside could not be deleted while its folder is read-only.
  chmod((dir / "locked").c_str(), 0755);
#endif
}

TEST(Pack, RecordedEntryAddedLaterIsPacked) {
  TempDir dir;
  EXPECT_FALSE(crate_record_entry(nullptr));
  Decompress(dir, "no entries, but the folder is known");
  // This record replaces the one from the call before, so later counts start from these three
  // entries.
  Decompress(dir, Files({{"a.xml", "<a/>"}, {"_rels/.rels", "r"}, {"[Content_Types].xml", "t"}}).bytes);
  WriteFile(dir / "out/xl/_rels/workbook.xml.rels", "<rebuilt/>");
  EXPECT_TRUE(crate_record_entry(u"xl/_rels/workbook.xml.rels"));
  EXPECT_FALSE(crate_record_entry(u"xl/_rels/workbook.xml.rels"));  // already recorded
  EXPECT_FALSE(crate_record_entry(u"a.xml"));
  EXPECT_FALSE(crate_record_entry(u"../outside.xml"));
  EXPECT_FALSE(crate_record_entry(u""));
  // A null pointer asks for the count alone. The entry added by hand has no finding, so the count
  // stays at 3 while four entries get packed.
  EXPECT_EQ(crate_last_findings(nullptr), 3u);
  ASSERT_TRUE(PackThreadsRecord(dir / "p.zip"));
  // Packing gives the findings back (they are read before it); the entries stay recorded.
  EXPECT_EQ(crate_last_findings(nullptr), 0u);
  // The entry added by hand comes last, after the three from the extraction.
  EXPECT_EQ(ReadStrict(dir / "p.zip"), (std::vector<Packed>{{"a.xml", "<a/>"},
                                                             {"_rels/.rels", "r"},
                                                             {"[Content_Types].xml", "t"},
                                                             {"xl/_rels/workbook.xml.rels", "<rebuilt/>"}}));
  // An extraction that fails to open its package leaves nothing to add to.
  decompress(Wide((dir / "missing.zip").string()).c_str(), dir.Slash16().c_str());
  // The name is valid and was not used before, so only the lost record can be the reason for the
  // refusal.
  EXPECT_FALSE(crate_record_entry(u"b.xml"));
}

}  // namespace
