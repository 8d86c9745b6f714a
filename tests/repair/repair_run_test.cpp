// Whole repairs: factory, private working folder, listing, folder walks, Repair, repacking.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <optional>

#include "port/file_attributes.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "tests/support/host_shell.h"
#include "tests/support/package_writer.h"
#include "ziplib/cratekit.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Wide;
using testsupport::WriteFile;
using testsupport::ZipEntry;

namespace {

// Drives the repair code on packages built in memory and checks what it writes as well as what it
// must leave alone. RepairRun gives each case a private temp path; Save writes a package there,
// and Open lets CreateOfficeFile unpack it into WorkFolder and then lists that folder for Repair.
// Other tests call the folder walks directly on trees of their own, and CheckPartCase fills in the
// object's fields by hand instead of using the factory. The temp path override and the current
// folder belong to the whole process, so TearDown resets both. The last test packs a repaired
// folder again and reads it with openpyxl.
std::u16string W(const fs::path& path) { return testsupport::WidePathOf(path); }
using testsupport::MakeReadOnly;

// True only for exactly one match, so a duplicate entry fails just as a missing one does.
bool Has(const std::vector<std::u16string>& list, const std::u16string& entry) {
  return std::count(list.begin(), list.end(), entry) == 1;
}

// Returns the list's size when the entry is absent. A missing second operand would therefore still
// satisfy a "less than" check, which is why the entries are tested with Has first.
size_t IndexOf(const std::vector<std::u16string>& list, const std::u16string& entry) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), entry) - list.begin());
}

// Every case gets a temp path of its own, so parallel runs never share a working folder.
class RepairRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cwd = fs::current_path();
    fs::create_directory(m_root / "temp");
#ifndef _WIN32
    // create_directory leaves the mode to the umask; the explicit 0700 keeps the folder private
    // whatever that is.
    chmod((m_root / "temp").c_str(), 0700);
#endif
    port::SetTempPathOverride(W(m_root / "temp"));
  }
  // Some tests move into folders that are gone once they end: every test starts where the
  // process started.
  void TearDown() override {
    port::SetTempPathOverride(u"");
    // Must happen before m_root is destroyed, which comes after TearDown; otherwise the process
    // would stand inside a folder that is being removed.
    fs::current_path(m_cwd);
  }
  // Where the factory is expected to unpack: a fixed name below the temp path, so a second package
  // opened in the same test uses the same folder again.
  fs::path WorkFolder() const { return m_root / "temp" / "QUILLMOOR"; }
  fs::path Save(const std::string& name, const std::string& bytes) {
    WriteFile(m_root / name, bytes);
    return m_root / name;
  }
  // Returns null when the factory refuses the package. Otherwise it fills the list, which the
  // factory leaves empty, with paths relative to the working folder.
  std::unique_ptr<COfficeFile> Open(const fs::path& package) {
    std::unique_ptr<COfficeFile> file = CreateOfficeFile(W(package));
    if (file) {
      file->m_fileList.clear();
      file->ListFiles(file->m_workFolder, u"");
    }
    return file;
  }
  TempDir m_root;
  fs::path m_cwd;
};

// Returns the parts with the named one dropped when data is null, or given new bytes in its old
// position. A name that does not occur is not added. The list is taken by value, so moving its
// entries out leaves the caller's list intact.
std::vector<ZipEntry> Replace(std::vector<ZipEntry> parts, const std::string& name, const std::string* data) {
  std::vector<ZipEntry> out;
  for (ZipEntry& part : parts) {
    if (part.name != name) out.push_back(std::move(part));
    else if (data != nullptr) out.push_back({name, *data});
  }
  return out;
}

// Returns the data of the first part with that name, or an empty string if there is none.
std::string PartData(const std::vector<ZipEntry>& parts, const std::string& name) {
  for (const ZipEntry& part : parts) {
    if (part.name == name) return part.data;
  }
  return {};
}

TEST_F(RepairRun, FactoryChoosesTheClassFromTheLastFourCharacters) {
  // Every name gets the same workbook bytes, so the class can depend only on the name: "a.docx"
  // must give a CWordFile although a workbook is inside.
  const std::string workbook = testsupport::BuildXlsx().bytes;
  // The dot matters only for part of the family: "bookxlsx" is accepted by its last four
  // characters, while "bookxlsm" is refused. "ocx" is shorter than four characters, and the
  // trailing space in "book.xlsx " makes the last four "lsx ".
  struct Case {
    const char* name;
    char kind;  // 'x', 'p', 'w', or 0 for none
  } cases[] = {{"book.xlsx", 'x'}, {"BOOK.XLSX", 'x'}, {"bookxlsx", 'x'}, {"book.Xlsx", 'x'}, {"book.DOCX", 'w'},
               {"book.PPTX", 'p'}, {"a.docx", 'w'},    {"a.pptx", 'p'},   {"docx", 'w'},     {"ocx", 0},
               {"book.xls", 0},    {"book.xlsx ", 0},
               // the rest of the family, by the kind its extension names, in any letter case
               {"m.xlsm", 'x'}, {"t.XLTX", 'x'}, {"t.xltm", 'x'}, {"a.Xlam", 'x'}, {"m.docm", 'w'}, {"t.dotx", 'w'},
               {"t.DotM", 'w'}, {"m.pptm", 'p'}, {"t.potx", 'p'}, {"t.potm", 'p'}, {"s.ppsx", 'p'}, {"s.PPSM", 'p'},
               // a family name without its dot, or one that merely ends like one, is none of it
               {"bookxlsm", 0}, {"book.xlsb", 0}, {"book.docxx", 0}, {"book.x", 0}};
  fs::current_path(m_root.Path());  // "docx" alone is a relative path
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(c.name, workbook);
#ifdef _WIN32
    // The earlier run's folder was private: Windows refuses one that is not, where Linux closes it.
    port::PreparePrivateFolder(W(WorkFolder()));
#endif
    // Planted before the factory runs, so its presence afterwards tells whether the folder was
    // emptied.
    WriteFile(WorkFolder() / "left-over.txt", "earlier run");
    std::unique_ptr<COfficeFile> file = CreateOfficeFile(Wide(c.name));
    EXPECT_EQ(file != nullptr, c.kind != 0);
    // dynamic_cast of a null pointer gives null, so for a refused name all three checks expect
    // false and need no branch of their own.
    EXPECT_EQ(dynamic_cast<CExcelFile*>(file.get()) != nullptr, c.kind == 'x');
    EXPECT_EQ(dynamic_cast<CPowerpoint*>(file.get()) != nullptr, c.kind == 'p');
    EXPECT_EQ(dynamic_cast<CWordFile*>(file.get()) != nullptr, c.kind == 'w');
    // a refused extension touches nothing; an accepted one starts from an emptied folder
    EXPECT_EQ(fs::exists(WorkFolder() / "left-over.txt"), c.kind == 0);
    if (file) {
      EXPECT_EQ(file->m_workFolder, W(WorkFolder()) + u"/");
      EXPECT_EQ(file->m_sourcePath, Wide(c.name));
      EXPECT_TRUE(file->m_fileList.empty());
      EXPECT_FALSE(file->m_extensionCodes.empty());
      // The factory has unpacked the package by the time it returns. The path is the same for all
      // kinds because the bytes are always those of a workbook.
      EXPECT_TRUE(fs::exists(WorkFolder() / "xl" / "workbook.xml"));
    }
  }
}

TEST_F(RepairRun, FactoryGivesNoneWhenThePackageCannotBeRead) {
  EXPECT_EQ(CreateOfficeFile(W(m_root / "missing.xlsx")), nullptr);
  // a file without any entry is not refused: the repair goes on with an empty folder
  std::unique_ptr<COfficeFile> file = Open(Save("empty.xlsx", "no zip here"));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->m_fileList.empty());
}

TEST_F(RepairRun, WorkingFolderIsCreatedPrivate) {
  // The returned object is destroyed at the end of this statement, yet the folder has to outlive
  // it for the checks below.
  ASSERT_NE(Open(Save("book.xlsx", testsupport::BuildXlsx().bytes)), nullptr);
#ifdef _WIN32
  // Owner SID and an access list for that SID alone (re-closing a folder opened up is Linux's).
  EXPECT_TRUE(port::IsPrivateFolder(W(WorkFolder())));
#else
  struct stat info;
  ASSERT_EQ(lstat(WorkFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  chmod(WorkFolder().c_str(), 0777);  // opened up by someone of ours: closed again
  ASSERT_NE(Open(Save("book.xlsx", testsupport::BuildXlsx().bytes)), nullptr);
  ASSERT_EQ(lstat(WorkFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST_F(RepairRun, PlantedWorkingFolderIsNeitherEmptiedNorUsed) {
  const fs::path package = Save("book.xlsx", testsupport::BuildXlsx().bytes);
  const fs::path victim = m_root / "victim";
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false when the case cannot be set up here
  } cases[] = {
#ifndef _WIN32
      {"LinkToAnotherFolder", [&] { fs::create_symlink(victim, WorkFolder()); return true; }},
      {"LinkToNowhere", [&] { fs::create_symlink(m_root / "nowhere", WorkFolder()); return true; }},
#endif
      {"PlainFile", [&] { return WriteFile(WorkFolder(), "not a folder"); }},
#ifndef _WIN32
      {"SomeoneElsesFolder",
       [&] {
         // Only root can give a folder to another user; for anyone else the case is skipped.
         if (geteuid() != 0) return false;
         fs::create_directory(WorkFolder());
         WriteFile(WorkFolder() / "theirs.txt", "keep");
         // Ownership changes last, after the file has been put inside.
         return chown(WorkFolder().c_str(), 65534, 65534) == 0;
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted. remove_all deletes a link itself and does not follow
    // it, so the victim is rebuilt on purpose below rather than lost here.
    fs::remove_all(WorkFolder());
    fs::remove_all(victim);
    WriteFile(victim / "precious.txt", "keep");
    if (!c.plant()) continue;
    EXPECT_EQ(CreateOfficeFile(W(package)), nullptr);
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(victim / "xl"));
    // Only a real folder gets here, since symlink_status does not follow links. That is the
    // foreign folder; had the factory replaced a plant with a folder of its own, theirs.txt would
    // be missing and the check would fail.
    if (fs::is_directory(fs::symlink_status(WorkFolder()))) {
      EXPECT_EQ(ReadFile(WorkFolder() / "theirs.txt"), "keep");
      EXPECT_FALSE(fs::exists(WorkFolder() / "xl"));
    }
  }
}

#ifndef _WIN32
// Puts an environment variable back as it was, so later tests of the same process see it.
class SavedEnv {
 public:
  // Copies the value at once, because later setenv calls may overwrite the text getenv points to.
  explicit SavedEnv(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_value = value;
  }
  ~SavedEnv() {
    if (m_value) setenv(m_name, m_value->c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the string literals
  // used here do.
  const char* m_name;
  // Empty means the variable was not set, which differs from being set to an empty string: the
  // first is unset again, the second is put back.
  std::optional<std::string> m_value;
};

#endif

TEST_F(RepairRun, NoPrivateTempPathMeansNoRepair) {
#ifdef _WIN32
  GTEST_SKIP() << "the Linux fallback temporary folder; Windows' is tested in tests/port/win32";
#else
  // Declared before the first change, so their destructors restore both variables on every way
  // out, including a failed ASSERT.
  SavedEnv runtime("XDG_RUNTIME_DIR"), tmpdir("TMPDIR");
  port::SetTempPathOverride(u"");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", m_root.Path().c_str(), 1);
  fs::create_directory(m_root / "victim");
  // Stands exactly where the fallback folder would go, for example sheetmend-1000 for effective
  // user 1000, so no private temp path can be had.
  fs::create_symlink(m_root / "victim", m_root / ("sheetmend-" + std::to_string(geteuid())));
  // If an empty temp path were simply joined with the folder name, the result would be relative
  // and land here, where the check below would find it.
  ASSERT_EQ(chdir(m_root.Path().c_str()), 0);
  EXPECT_EQ(CreateOfficeFile(W(Save("book.xlsx", testsupport::BuildXlsx().bytes))), nullptr);
  EXPECT_FALSE(fs::exists(m_root / "QUILLMOOR"));  // never a folder relative to where we run
  EXPECT_TRUE(fs::is_empty(m_root / "victim"));
#endif
}

TEST_F(RepairRun, NextRepairStartsFromAnEmptiedFolderAndFollowsNoLink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links";
#else
  const fs::path victim = m_root / "victim";
  WriteFile(victim / "precious.txt", "keep");
  ASSERT_NE(Open(Save("a.docx", testsupport::BuildPackage(testsupport::DocxParts()).bytes)), nullptr);
  // Both links lie inside the folder that the next repair empties: one to a folder, nested, and
  // one to a file, at the top. Following either would reach precious.txt.
  fs::create_directory_symlink(victim, WorkFolder() / "word" / "link");
  fs::create_symlink(victim / "precious.txt", WorkFolder() / "file-link");

  std::unique_ptr<COfficeFile> file = Open(Save("b.pptx", testsupport::BuildPackage(testsupport::PptxParts()).bytes));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(fs::exists(WorkFolder() / "word"));
  // symlink_status looks at the link itself, so a link left behind is noticed whatever its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(WorkFolder() / "file-link")));
  EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep");
  // rfind with position 0 can match only at the start, so npos means the entry does not begin with
  // "word".
  for (const std::u16string& entry : file->m_fileList) EXPECT_EQ(entry.rfind(u"word", 0), std::u16string::npos);
#endif
}

TEST_F(RepairRun, ListingIsDepthFirstWithEachFolderBeforeItsContents) {
  std::vector<ZipEntry> parts = testsupport::XlsxParts();
  // An entry whose name ends in a slash carries no data and becomes an empty folder, which must be
  // listed although no file would reveal it.
  parts.push_back({"xl/empty/", ""});
  std::unique_ptr<COfficeFile> file = Open(Save("book.xlsx", testsupport::BuildPackage(parts).bytes));
  ASSERT_NE(file, nullptr);
  const std::vector<std::u16string>& list = file->m_fileList;
  for (const char16_t* entry : {u"[Content_Types].xml", u"_rels", u"_rels/.rels", u"xl", u"xl/workbook.xml", u"xl/worksheets",
                                u"xl/worksheets/sheet1.xml", u"xl/empty"}) {
    SCOPED_TRACE(port::ToUtf8(entry));
    EXPECT_TRUE(Has(list, entry));
  }
  EXPECT_LT(IndexOf(list, u"xl"), IndexOf(list, u"xl/worksheets"));
  EXPECT_LT(IndexOf(list, u"xl/worksheets"), IndexOf(list, u"xl/worksheets/sheet1.xml"));
  EXPECT_LT(IndexOf(list, u"_rels"), IndexOf(list, u"_rels/.rels"));
  // depth first: everything below xl/worksheets comes right after it
  for (const std::u16string& entry : list) EXPECT_NE(entry.rfind(u"xl/empty/", 0), 0u);
  const size_t sheets = IndexOf(list, u"xl/worksheets");
  // With breadth-first order a sibling such as another part of xl could follow; here the very next
  // entry must lie inside xl/worksheets.
  EXPECT_EQ(list[sheets + 1].rfind(u"xl/worksheets/", 0), 0u);
  for (const std::u16string& entry : list) {
    // Entries are relative and have single separators, so a folder and a file look alike in the
    // list.
    EXPECT_NE(entry.front(), u'/');
    EXPECT_NE(entry.back(), u'/');
    EXPECT_EQ(entry.find(u"//"), std::u16string::npos);
  }
}

TEST_F(RepairRun, ListingNamesButNeverEntersHiddenFoldersOrLinks) {
  TempDir tree;
  WriteFile(tree / "hidden" / "inner.xml", "x");
  port::SetFileAttributes(W(tree / "hidden"), port::FILE_ATTRIBUTE_HIDDEN);
  WriteFile(tree / "elsewhere" / "secret.xml", "x");
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links";
#else
  fs::create_directory_symlink(tree / "elsewhere", tree / "link");
  CExcelFile file;
  file.ListFiles(tree.Slash16(), u"");
  // Directory order is not specified, so the list is sorted before it is compared as a whole.
  std::sort(file.m_fileList.begin(), file.m_fileList.end());
  // secret.xml appears once, under its real folder and not as link/secret.xml. "hidden" is named,
  // but its inner.xml is not.
  EXPECT_EQ(file.m_fileList, (std::vector<std::u16string>{u"elsewhere", u"elsewhere/secret.xml", u"hidden", u"link"}));

  CExcelFile fromLink;
  // The rule also covers the starting folder: if that is a link, nothing is listed, even with a
  // trailing separator.
  fromLink.ListFiles(W(tree / "link") + u"/", u"");
  EXPECT_TRUE(fromLink.m_fileList.empty());
#endif
}

TEST_F(RepairRun, EmptyingKeepsWhatThePlatformWouldKeep) {
  TempDir tree;
  WriteFile(tree / "a" / "b" / "c.xml", "x");
  WriteFile(tree / "hidden" / "inner.xml", "x");
  port::SetFileAttributes(W(tree / "hidden"), port::FILE_ATTRIBUTE_HIDDEN);
  WriteFile(tree / "locked" / "readonly.xml", "x");
  MakeReadOnly(tree / "locked" / "readonly.xml");
  WriteFile(tree / "top.bin", "x");
  DeleteFolderContents(tree.Slash16());
  EXPECT_TRUE(fs::exists(tree.Path()));
  // The a/b/c.xml branch and top.bin are gone. "hidden" is not entered, and "locked" stays because
  // its read-only file cannot be deleted and a folder that is not empty cannot be removed.
  EXPECT_EQ(testsupport::ListTree(tree.Path()),
            (std::vector<std::string>{"hidden/", "hidden/inner.xml", "locked/", "locked/readonly.xml"}));

  // A missing folder and an empty text are both accepted and change nothing.
  DeleteFolderContents(W(tree / "missing") + u"/");
  DeleteFolderContents(u"");
  EXPECT_TRUE(fs::exists(tree / "locked" / "readonly.xml"));
}

TEST_F(RepairRun, FolderTextWithoutSeparatorMeansTheFolderItself) {
  TempDir tree;
  WriteFile(tree / "work" / "part.xml", "x");
  // The neighbours catch a lost separator: "work" followed by a wildcard would match workshop.xml,
  // and "work" joined directly to "part.xml" would give workpart.xml.
  WriteFile(tree / "workshop.xml", "neighbour");
  WriteFile(tree / "workpart.xml", "neighbour");
  CExcelFile file;
  file.ListFiles(W(tree / "work"), u"");
  EXPECT_EQ(file.m_fileList, std::vector<std::u16string>{u"part.xml"});
  DeleteFolderContents(W(tree / "work"));
  EXPECT_EQ(testsupport::ListTree(tree.Path()), (std::vector<std::string>{"work/", "workpart.xml", "workshop.xml"}));

  // Makes "work" the current folder, so an empty text taken to mean the current folder would
  // delete or list here.xml.
  fs::current_path(tree / "work");
  WriteFile(tree / "work" / "here.xml", "x");
  DeleteFolderContents(u"");
  file.ListFiles(u"", u"");
  EXPECT_TRUE(fs::exists(tree / "work" / "here.xml"));
  // The one entry is part.xml from the first listing; here.xml would have made it two.
  EXPECT_EQ(file.m_fileList.size(), 1u);
}

TEST_F(RepairRun, EmptyingALinkedFolderTouchesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links";
#else
  TempDir tree;
  WriteFile(tree / "victim" / "keep.txt", "x");
  fs::create_directory_symlink(tree / "victim", tree / "link");
  // The trailing separator would let an ordinary lookup enter the target, so the walk must
  // recognise the link before it opens the folder.
  DeleteFolderContents(W(tree / "link") + u"/");
  EXPECT_TRUE(fs::exists(tree / "victim" / "keep.txt"));
#endif
}

TEST_F(RepairRun, ArchiveSweepDeletesOnlyArchivedFilesOfTheFolderNamed) {
  const uint32_t hiddenArchived = port::FILE_ATTRIBUTE_HIDDEN | port::FILE_ATTRIBUTE_ARCHIVE;
  struct Case {
    const char* name;
    // A function rather than a fixed text, because the tree it points into is created anew for
    // each case.
    std::function<std::u16string(const TempDir&)> folderText;
  } cases[] = {
      {"TrailingSeparator", [](const TempDir& t) { return W(t / "data") + u"/"; }},
      {"NoTrailingSeparator", [](const TempDir& t) { return W(t / "data"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    WriteFile(tree / "data" / "Repair_1.xlsx", "x");
    port::SetFileAttributes(W(tree / "data" / "Repair_1.xlsx"), hiddenArchived);
    WriteFile(tree / "data" / "plain.txt", "x");  // never given a word: reads as archive
    WriteFile(tree / "data" / "kept.txt", "x");
    port::SetFileAttributes(W(tree / "data" / "kept.txt"), port::FILE_ATTRIBUTE_HIDDEN);
    WriteFile(tree / "data" / "sub" / "inner.xlsx", "x");
    // Even with the archive bit set, a folder must survive the sweep, and so must the file inside
    // it, because the sweep stays on one level.
    port::SetFileAttributes(W(tree / "data" / "sub"), port::FILE_ATTRIBUTE_ARCHIVE);
    WriteFile(tree / "outside.txt", "x");
#ifndef _WIN32
    fs::create_symlink(tree / "outside.txt", tree / "data" / "link");
#endif
    // what a deletion of folder text + name without a separator would hit
    WriteFile(tree / "dataRepair_1.xlsx", "x");
    WriteFile(tree / "dataplain.txt", "x");

    DeleteArchivedFiles(c.folderText(tree));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(tree / "data" / "link"));  // a link has no archive bit of its own
    // Removed so that the list below is the same on every platform.
    fs::remove(tree / "data" / "link");
#endif
    // Of the files in data only Repair_1.xlsx and plain.txt are gone, which leaves the one without
    // the archive bit. The two names beginning with "data" survive only if the separator is added
    // where the text lacks it.
    std::vector<std::string> kept = {"data/", "data/kept.txt", "data/sub/", "data/sub/inner.xlsx", "dataRepair_1.xlsx",
                                     "dataplain.txt", "outside.txt"};
    // Wine keeps no archive bit: the hidden file without one reads as archived there.
    if (testsupport::UnderWine()) std::erase(kept, "data/kept.txt");
    EXPECT_EQ(testsupport::ListTree(tree.Path()), kept);
  }
}

TEST_F(RepairRun, ArchiveSweepWithAnEmptyTextDeletesNothing) {
  TempDir tree;
  WriteFile(tree / "archived.txt", "x");
  // Puts an archived file into the current folder, where an empty text read as "here" would delete
  // it.
  fs::current_path(tree.Path());
  DeleteArchivedFiles(u"");
  EXPECT_TRUE(fs::exists(tree / "archived.txt"));
}

// Which bookkeeping parts Repair rewrites, straight on a working folder.
struct CheckCase {
  const char* name;
  const char* rels;   // nullptr: the part is missing
  // Null means that the part is missing, as for rels; an empty string instead means a file of zero
  // bytes.
  const char* types;
  bool relsRewritten;
  bool typesRewritten;
};

// The relationship has neither type nor target, and it still counts as good: what decides is
// whether the part loads as XML, not what it says.
const char kGoodRels[] = "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rIdX\"/></Relationships>";
const char kGoodTypes[] = "<Types/>";

const CheckCase kCheckCases[] = {
    {"BothLoad", kGoodRels, kGoodTypes, false, false},
    {"RelsMissing", nullptr, kGoodTypes, true, false},
    {"RelsEmpty", "", kGoodTypes, true, false},
    {"TypesCutOff", kGoodRels, "<?xml version=\"1.0\"?><Types><Default Ext", false, true},
    {"TypesBinaryGarbage", kGoodRels, "\x1f\x8b\x08\x00garbage", false, true},
    {"BothMissing", nullptr, nullptr, true, true},
    {"RelsUnclosed", "<Relationships>", kGoodTypes, true, false},
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckPartCase : public ::testing::TestWithParam<std::tuple<CheckCase, char>> {};

TEST_P(CheckPartCase, RewritesOnlyWhatDoesNotLoad) {
  const auto& [c, kind] = GetParam();
  TempDir work;
  // For a null pointer no file is written, so the part is absent from both the folder and the
  // list.
  if (c.rels) WriteFile(work / "_rels" / ".rels", c.rels);
  if (c.types) WriteFile(work / "[Content_Types].xml", c.types);
  std::unique_ptr<COfficeFile> file;
  if (kind == 'x') file = std::make_unique<CExcelFile>();
  if (kind == 'p') file = std::make_unique<CPowerpoint>();
  if (kind == 'w') file = std::make_unique<CWordFile>();
  // No factory call prepares this object, so the codes, the folder and the list are set here, and
  // all of them before Repair.
  file->InitExtensionCodes();
  file->m_workFolder = work.Slash16();
  file->ListFiles(file->m_workFolder, u"");
  ::testing::internal::CaptureStdout();
  file->Repair();
  ::testing::internal::GetCapturedStdout();
  const std::string rels = ReadFile(work / "_rels" / ".rels");
  const std::string types = ReadFile(work / "[Content_Types].xml");
  // A rewritten part is known by its declaration and line end; rels says "utf-8" where the types
  // part says "UTF-8". The comparison in the other branch needs a text, and every case with a null
  // pointer expects a rewrite.
  if (c.relsRewritten) EXPECT_EQ(rels.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n", 0), 0u);
  else EXPECT_EQ(rels, c.rels);
  if (c.typesRewritten) {
    EXPECT_EQ(types.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u);
    // the old part was listed but is never named in the new one
    EXPECT_EQ(types.find("Content_Types"), std::string::npos);
  } else {
    EXPECT_EQ(types, c.types);
  }
}

// Seven cases times three kinds give 21 tests.
INSTANTIATE_TEST_SUITE_P(Cases, CheckPartCase,
                         ::testing::Combine(::testing::ValuesIn(kCheckCases), ::testing::Values('x', 'p', 'w')),
                         [](const ::testing::TestParamInfo<std::tuple<CheckCase, char>>& info) {
                           // Adds the kind to the case name, as in RelsEmpty_x, because test names
                           // within a suite must be unique.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

struct WholeRunCase {
  const char* name;
  // Also selects the class, since the factory goes by the extension; BOOK.XLSX covers capital
  // letters.
  const char* packageName;
  // A function, so the parts are built when the test runs and not while static objects are being
  // initialised.
  std::function<std::vector<ZipEntry>()> parts;
  // Damaged rels are removed altogether, whereas damaged types are cut to half their length.
  bool damageRels;
  bool damageTypes;
  // Read only when the rels are damaged, so the first case can leave it empty.
  const char* mainTarget;
  // Read only when the types are damaged; each line is given without the indentation and line end
  // that the test adds.
  std::vector<std::string> expectedInTypes;
};

const WholeRunCase kWholeRuns[] = {
    {"WorkbookWithCutTypes", "book.xlsx", [] { return testsupport::XlsxParts({.sheets = 2}); }, false, true, "",
     {R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)",
      R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
      R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"}},
    {"DocumentWithLostRels", "letter.docx", [] { return testsupport::DocxParts({"one", "two"}); }, true, false,
     "word/document.xml", {}},
    {"PresentationWithBothBroken", "deck.pptx", [] { return testsupport::PptxParts(2); }, true, true, "ppt/presentation.xml",
     {R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)",
      R"(<Override PartName="/ppt/slides/slide2.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)"}},
    {"WorkbookWithBothBroken", "BOOK.XLSX", [] { return testsupport::XlsxParts(); }, true, true, "xl/workbook.xml",
     {R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"}},
};

void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

// RepairRun already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class WholeRun : public RepairRun, public ::testing::WithParamInterface<WholeRunCase> {};

TEST_P(WholeRun, DamagedPackageGetsItsBrokenPartsRewritten) {
  const WholeRunCase& c = GetParam();
  std::vector<ZipEntry> parts = c.parts();
  // Taken before the damage, because an undamaged part must come out of the repair with exactly
  // these bytes.
  const std::string originalRels = PartData(parts, "_rels/.rels");
  const std::string originalTypes = PartData(parts, "[Content_Types].xml");
  // Half of the text ends before the root element is closed, so it cannot load as XML.
  const std::string cutTypes = originalTypes.substr(0, originalTypes.size() / 2);
  if (c.damageRels) parts = Replace(parts, "_rels/.rels", nullptr);
  if (c.damageTypes) parts = Replace(parts, "[Content_Types].xml", &cutTypes);
  testsupport::BuiltPackage package = testsupport::BuildPackage(parts);
  // Done after packing, so the archive is damaged as well as its parts and has to be unpacked
  // without its central directory.
  testsupport::DropCentralDirectory(package);

  std::unique_ptr<COfficeFile> file = Open(Save(c.packageName, package.bytes));
  ASSERT_NE(file, nullptr);
  ::testing::internal::CaptureStdout();
  file->Repair();
  ::testing::internal::GetCapturedStdout();

  const std::string rels = ReadFile(WorkFolder() / "_rels" / ".rels");
  const std::string types = ReadFile(WorkFolder() / "[Content_Types].xml");
  if (c.damageRels) {
    // For letter.docx the line must be rId1 with the target word/document.xml, relative and
    // without a leading slash.
    EXPECT_NE(rels.find(std::string("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                                     "officeDocument\" Target=\"") + c.mainTarget + "\"/>\r\n"),
              std::string::npos)
        << rels;
  } else {
    EXPECT_EQ(rels, originalRels);
  }
  if (c.damageTypes) {
    // Each expected line is searched with four spaces before it and CRLF after it, so the layout
    // is checked as well; the order of the lines is not.
    for (const std::string& line : c.expectedInTypes) EXPECT_NE(types.find("    " + line + "\r\n"), std::string::npos) << line;
  } else {
    EXPECT_EQ(types, originalTypes);
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, WholeRun, ::testing::ValuesIn(kWholeRuns),
                         [](const ::testing::TestParamInfo<WholeRunCase>& info) { return std::string(info.param.name); });

// A workbook whose two bookkeeping parts were regenerated is packed again and read back by openpyxl.
TEST_F(RepairRun, RepackedWorkbookOpensInARealConsumer) {
  std::vector<ZipEntry> parts = testsupport::XlsxParts({.sheets = 2, .rows = 6});
  const std::string garbage = "<?xml version=\"1.0\"?><Types><Default";
  // Types are replaced by XML that breaks off and rels are dropped, so both parts that the reader
  // needs first must come from Repair.
  parts = Replace(parts, "[Content_Types].xml", &garbage);
  parts = Replace(parts, "_rels/.rels", nullptr);
  testsupport::BuiltPackage package = testsupport::BuildPackage(parts);
  testsupport::ZeroCentralDirectory(package);

  std::unique_ptr<COfficeFile> file = Open(Save("book.xlsx", package.bytes));
  ASSERT_NE(file, nullptr);
  file->Repair();
  const fs::path repaired = m_root / "out" / "Repair_book.xlsx";
  // The target's folder is created before packing starts.
  fs::create_directory(m_root / "out");
  // Only the target path is passed; the folder to pack is not named here.
  ASSERT_TRUE(icompress(port::FsPathText(repaired).c_str()));

  const fs::path script = m_root / "read.py";
  // Prints one line per row: the sheet title, then the cell values, separated by single spaces.
  // The searches below depend on this format.
  WriteFile(script,
            "import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "for ws in wb.worksheets:\n"
            "    for row in ws.iter_rows(values_only=True):\n"
            "        print(ws.title, *row)\n");
  const fs::path output = m_root / "cells.txt";
  // The time limit keeps a hanging reader from blocking the run, and 2>&1 sends Python's errors
  // into the same file, which the failure message then shows.
  const std::string command = "timeout 120 /usr/bin/python3 " + testsupport::ShellQuote(testsupport::HostPath(script)) + " " +
                              testsupport::ShellQuote(testsupport::HostPath(repaired)) + " > " +
                              testsupport::ShellQuote(testsupport::HostPath(output)) + " 2>&1";
  // Ends the test on failure, since the cell checks mean nothing without a complete output.
  ASSERT_EQ(testsupport::HostShell(command), 0) << ReadFile(output);
  const std::string cells = ReadFile(output);
  // cell (r, c) of sheet s holds r * 1000 + c + s * 1000000; the text column holds "text-" + (r - 1)
  EXPECT_NE(cells.find("Sheet1 1001001 1001002 1001003 text-0\n"), std::string::npos) << cells;
  // Last row of the second sheet: 6 * 1000 + 1 + 2 * 1000000 = 2006001, with text-5 in the text
  // column. Finding it shows that both sheets came through to their sixth row.
  EXPECT_NE(cells.find("Sheet2 2006001 2006002 2006003 text-5\n"), std::string::npos) << cells;
}

}  // namespace
