// The attribute word, directory search, deletion and private temp path of the platform layer.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "port/file_attributes.h"
#include "port/files.h"
#include "port/find_file.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "tests/support/host_shell.h"
#include "tests/support/package_writer.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::Wide;
using testsupport::WriteFile;

namespace {

// Checks the port layer's file calls against real entries that each test creates in its own
// TempDir. The entries are made with std::filesystem, the port function gets their path as UTF-16
// text, and its answer is compared with what the file system shows afterwards. Attribute words
// come first, then deletion, folders and directory search, where Search gathers one whole search
// into a map. The last group is built only outside Windows and steers the temporary path through
// environment variables and an override, both of which its fixture resets around each case.
std::u16string W(const fs::path& path) { return testsupport::WidePathOf(path); }
using testsupport::MakeReadOnly;

TEST(FileAttributes, WordOfEachKindOfEntry) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links; the Windows word of each kind of entry is tested in tests/port/win32";
#else
  TempDir dir;
  WriteFile(dir / "plain.txt", "x");
  WriteFile(dir / "readonly.txt", "x");
  chmod((dir / "readonly.txt").c_str(), 0444);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "plain.txt", dir / "file-link");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  // The target is never created, so the word has to come from the link itself.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    uint32_t word;
  } cases[] = {
      {"plain.txt", port::FILE_ATTRIBUTE_ARCHIVE},
      {"readonly.txt", port::FILE_ATTRIBUTE_ARCHIVE | port::FILE_ATTRIBUTE_READONLY},
      {"folder", port::FILE_ATTRIBUTE_DIRECTORY},
      {"folder/", port::FILE_ATTRIBUTE_DIRECTORY},
      {"file-link", port::FILE_ATTRIBUTE_REPARSE_POINT},
      {"folder-link", port::FILE_ATTRIBUTE_REPARSE_POINT | port::FILE_ATTRIBUTE_DIRECTORY},
      {"folder-link/", port::FILE_ATTRIBUTE_REPARSE_POINT | port::FILE_ATTRIBUTE_DIRECTORY},
      {"dangling", port::FILE_ATTRIBUTE_REPARSE_POINT},
      {"missing", port::INVALID_FILE_ATTRIBUTES},
  };
  // With a trailing slash, POSIX path lookup goes through a link to its target. The table still
  // expects the reparse bit for "folder-link/", so the separator must not change the answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(port::GetFileAttributes(dir.Slash16() + Wide(c.name)), c.word);
  }
#endif
}

TEST(FileAttributes, SetThenGetRoundTrips) {
  TempDir dir;
  const std::u16string file = W(dir / "f.bin");
  WriteFile(dir / "f.bin", "x");
  const uint32_t H = port::FILE_ATTRIBUTE_HIDDEN, S = port::FILE_ATTRIBUTE_SYSTEM, A = port::FILE_ATTRIBUTE_ARCHIVE,
                 R = port::FILE_ATTRIBUTE_READONLY;
  struct Case {
    // All cases use the same file, so each must also clear what the one before it left. R is
    // followed by DIRECTORY | H, which reads back as H alone: read-only is gone and the folder bit
    // is dropped. A word of 0 reads back as NORMAL.
    uint32_t set, read;
  } cases[] = {{H | A, H | A}, {A, A}, {H, H}, {S | H | A | R, S | H | A | R}, {0, port::FILE_ATTRIBUTE_NORMAL},
               {port::FILE_ATTRIBUTE_NORMAL, port::FILE_ATTRIBUTE_NORMAL}, {R, R},
               // the folder and reparse bits describe the entry; they cannot be set
               {port::FILE_ATTRIBUTE_DIRECTORY | H, H}, {A, A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(port::SetFileAttributes(file, c.set));
    // Wine keeps no archive bit: every file reads as archive there.
    const uint32_t read = !testsupport::UnderWine() ? c.read : c.read == port::FILE_ATTRIBUTE_NORMAL ? A : c.read | A;
    // Under Wine the case {H, H} expects H | A, while NORMAL turns into A alone, because NORMAL is
    // not combined with other bits.
    EXPECT_EQ(port::GetFileAttributes(file), read);
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat((dir / "f.bin").c_str(), &info), 0);
    // Read-only must be a real permission, not just a remembered bit: the owner's write bit is
    // missing exactly when R is expected, and the next case without R must bring it back.
    EXPECT_EQ((info.st_mode & S_IWUSR) == 0, (c.read & R) != 0);
#endif
  }

  fs::create_directory(dir / "d");
  ASSERT_TRUE(port::SetFileAttributes(W(dir / "d"), H));
  // The folder bit was not in the word that was set, yet it is read back, since it comes from the
  // entry.
  EXPECT_EQ(port::GetFileAttributes(W(dir / "d")), port::FILE_ATTRIBUTE_DIRECTORY | H);
}

TEST(FileAttributes, SetRefusesLinksAndMissingEntries) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links";
#else
  TempDir dir;
  WriteFile(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(port::SetFileAttributes(W(dir / "link"), port::FILE_ATTRIBUTE_READONLY));
  // Had the call followed the link, the target would now read as read-only too.
  EXPECT_EQ(port::GetFileAttributes(W(dir / "target")), port::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(port::SetFileAttributes(W(dir / "missing"), port::FILE_ATTRIBUTE_HIDDEN));
#endif
}

TEST(DeleteFile, RemovesOnlyWhatTheOriginalPlatformWould) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Serves twice: as the expected return value, and inverted as whether the entry must still
    // exist afterwards.
    bool deleted;
  } cases[] = {
      {"plain", [](const fs::path& p) { WriteFile(p, "x"); }, true},
      {"hidden", [](const fs::path& p) { WriteFile(p, "x"); port::SetFileAttributes(W(p), 2 | 32); }, true},
      {"readonly", [](const fs::path& p) { WriteFile(p, "x"); MakeReadOnly(p); }, false},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"folder/", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    // The folder refused in the "folder" case is still there when "folder/" is made.
    // create_directory only returns false for an existing folder, so the second case runs on the
    // same one.
    c.make(path);
    EXPECT_EQ(port::DeleteFile(W(path)), c.deleted);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.deleted);
  }
  EXPECT_FALSE(port::DeleteFile(W(dir / "missing")));
  EXPECT_FALSE(port::DeleteFile(u""));
}

TEST(DeleteFile, RemovesALinkButNotWhatItPointsTo) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links";
#else
  TempDir dir;
  WriteFile(dir / "target" / "keep.txt", "x");
  // A read-only target makes the test stricter: a deletion that judged the link by its target's
  // word would refuse it.
  chmod((dir / "target" / "keep.txt").c_str(), 0444);
  fs::create_symlink(dir / "target", dir / "folder-link");
  fs::create_symlink(dir / "target" / "keep.txt", dir / "file-link");
  EXPECT_TRUE(port::DeleteFile(W(dir / "folder-link")));
  EXPECT_TRUE(port::DeleteFile(W(dir / "file-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-link")));
  EXPECT_TRUE(fs::exists(dir / "target" / "keep.txt"));
#endif
}

TEST(Folders, CreateAndRemoveOneLevel) {
  TempDir dir;
  EXPECT_TRUE(port::CreateDirectory(W(dir / "a") + u"/"));
  EXPECT_FALSE(port::CreateDirectory(W(dir / "a")));           // exists
  // Only the last level may be created; the missing "x" must not be made on the way.
  EXPECT_FALSE(port::CreateDirectory(W(dir / "x" / "y")));     // parent missing
  WriteFile(dir / "a" / "f", "x");
  EXPECT_FALSE(port::RemoveDirectory(W(dir / "a")));           // not empty
  fs::remove(dir / "a" / "f");
#ifndef _WIN32
  fs::create_directory(dir / "target");
  fs::create_symlink(dir / "target", dir / "link");
  // The target is empty, so a removal that went through the link would succeed and the next check
  // would fail.
  EXPECT_FALSE(port::RemoveDirectory(W(dir / "link") + u"/"));
  EXPECT_TRUE(fs::exists(dir / "target"));
#endif
  EXPECT_TRUE(port::RemoveDirectory(W(dir / "a") + u"/"));
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// Runs one search to its end and returns name to attribute word. A pattern without a match gives
// an empty map; a name reported twice fails the test, because emplace refuses the second one.
std::map<std::u16string, uint32_t> Search(const std::u16string& pattern) {
  std::map<std::u16string, uint32_t> found;
  port::FindData data;
  port::FindHandle handle = port::FindFirstFile(pattern, data);
  if (handle == port::INVALID_FIND_HANDLE) return found;
  // FindFirstFile has already filled data with the first entry, so it is recorded before the next
  // one is asked for.
  do {
    EXPECT_TRUE(found.emplace(data.name, data.attributes).second) << port::ToUtf8(data.name);
  } while (port::FindNextFile(handle, data));
  port::FindClose(handle);
  return found;
}

TEST(DirectorySearch, ReportsEveryEntryWithItsWord) {
  TempDir dir;
  WriteFile(dir / "a.xml", "x");
  WriteFile(dir / "b.png", "x");
  fs::create_directory(dir / "sub");
  WriteFile(dir / "sub" / "inner", "x");
  // The plain numbers match the words of the first test: 16 for a folder, 32 for an ordinary file,
  // and 1024 | 16 for a link to a folder. "inner" is absent because a search covers one level.
  std::map<std::u16string, uint32_t> expected = {{u".", 16}, {u"..", 16}, {u"a.xml", 32}, {u"b.png", 32}, {u"sub", 16}};
#ifndef _WIN32
  fs::create_symlink(dir / "sub", dir / "link");
  expected[u"link"] = 1024 | 16;
#endif
  EXPECT_EQ(Search(W(dir.Path()) + u"/*"), expected);
  EXPECT_EQ(Search(W(dir.Path()) + u"/*.xml"), (std::map<std::u16string, uint32_t>{{u"a.xml", 32}}));
  EXPECT_TRUE(Search(W(dir / "missing") + u"/*").empty());
  // The text ends at the separator and leaves no name to match, so it finds nothing rather than
  // the folder itself.
  EXPECT_TRUE(Search(W(dir.Path()) + u"/").empty());
}

TEST(DirectorySearch, EntriesMayBeDeletedWhileItIsOpen) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) WriteFile(dir / ("f" + std::to_string(i)), "x");
  port::FindData data;
  port::FindHandle handle = port::FindFirstFile(W(dir.Path()) + u"/*", data);
  ASSERT_NE(handle, port::INVALID_FIND_HANDLE);
  int seen = 0;
  do {
    if (data.name != u"." && data.name != u"..") {
      ++seen;
      EXPECT_TRUE(port::DeleteFile(W(dir.Path()) + u"/" + data.name));
    }
  } while (port::FindNextFile(handle, data));
  port::FindClose(handle);
  // Together with the deletion check this proves each file was reported exactly once: a skipped
  // file lowers the count, and a repeated one could not be deleted again.
  EXPECT_EQ(seen, 50);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// The Linux private temporary folder ($XDG_RUNTIME_DIR, $TMPDIR, modes and owners); the Windows
// one (owner SID and access list) is tested in tests/port/win32.
#ifndef _WIN32
// The environment is put back after each case, so the binary also passes run whole.
class TempPathTest : public ::testing::Test {
 protected:
  // Saves the variables before changing them, then leaves TMPDIR as the one source, pointing into
  // m_base, so the fallback folder is never made in the machine's real temporary folder.
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
      if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
    port::SetTempPathOverride(u"");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", m_base.Path().c_str(), 1);
  }
  // Unsets both variables before restoring, so one that did not exist before the case does not
  // exist after it.
  void TearDown() override {
    port::SetTempPathOverride(u"");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
  }
  // Holds copies, because the text getenv returns may change once setenv or unsetenv runs.
  std::vector<std::pair<std::string, std::string>> m_saved;
  // The expected fallback with its closing slash: for effective user 1000 it is the base folder
  // followed by "sheetmend-1000/".
  std::string Fallback() const { return m_base.Slash() + "sheetmend-" + std::to_string(geteuid()) + "/"; }
  TempDir m_base;
};

TEST_F(TempPathTest, OverrideWinsAndEndsWithSeparator) {
  // Nothing creates this folder; the override is expected back as text, with a separator added
  // only if it lacks one.
  port::SetTempPathOverride(u"/some/private/run");
  EXPECT_EQ(port::GetTempPath(), u"/some/private/run/");
  port::SetTempPathOverride(u"/other/");
  EXPECT_EQ(port::GetTempPath(), u"/other/");
  port::SetTempPathOverride(u"");
  EXPECT_EQ(port::GetTempPath(), Wide(Fallback()));
}

TEST_F(TempPathTest, RuntimeFolderOnlyWhenPrivate) {
  fs::create_directory(m_base / "runtime");
  setenv("XDG_RUNTIME_DIR", (m_base / "runtime").c_str(), 1);
  chmod((m_base / "runtime").c_str(), 0700);
  EXPECT_EQ(port::GetTempPath(), W(m_base / "runtime") + u"/");
  // Mode 0755 lets others read the folder, so it is passed over in favour of the fallback instead
  // of failing the call.
  chmod((m_base / "runtime").c_str(), 0755);
  EXPECT_EQ(port::GetTempPath(), Wide(Fallback()));
  setenv("XDG_RUNTIME_DIR", "relative/runtime", 1);
  EXPECT_EQ(port::GetTempPath(), Wide(Fallback()));
}

TEST_F(TempPathTest, FallbackIsCreatedPrivate) {
  EXPECT_EQ(port::GetTempPath(), Wide(Fallback()));
  struct stat info;
  ASSERT_EQ(lstat(Fallback().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(port::GetTempPath(), Wide(Fallback()));  // an existing private one is reused
}

TEST_F(TempPathTest, PlantedFallbackIsRefused) {
  std::string fallback = Fallback();
  // Without its closing slash the path names the link itself, which the symlink and remove calls
  // below need.
  fallback.pop_back();
  fs::create_directory(m_base / "elsewhere");
  // The link's target is private on its own, so being a link is the only reason left to refuse it.
  chmod((m_base / "elsewhere").c_str(), 0700);
  fs::create_symlink(m_base / "elsewhere", fallback);
  EXPECT_EQ(port::GetTempPath(), u"");
  fs::remove(fallback);

  fs::create_directory(fallback);
  chmod(fallback.c_str(), 0777);
  EXPECT_EQ(port::GetTempPath(), u"");
  chmod(fallback.c_str(), 0700);
  // Only root may give a folder away. The mode is 0700 again by now, so the foreign owner alone
  // must cause the refusal.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_EQ(port::GetTempPath(), u"");
  }
}

#endif

}  // namespace
