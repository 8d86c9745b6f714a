// The Windows side of the platform layer: attribute words, deletion, folders, directory search,
// copying, the named mutex, the private temporary folder and the version resource. Paths carry
// non-ASCII names and backslashes throughout, as Windows users' paths do.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "port/copy_file.h"
#include "port/file_attributes.h"
#include "port/files.h"
#include "port/find_file.h"
#include "port/module_version.h"
#include "port/mutex.h"
#include "port/temp_path.h"
#include "port/text.h"
#include "port/version.h"
#include "version_table.h"

// Last: the tests set owners and access lists with the system's own calls (see windows_api.h).
#include "port/win32/windows_api.h"
#include "tests/port/win32/temp_folder.h"

#include <aclapi.h>
#include <sddl.h>

namespace fs = std::filesystem;

namespace {

// The words by value: <windows.h> has turned their names into macros by now.
const uint32_t R = 0x1, H = 0x2, S = 0x4, D = 0x10, A = 0x20, N = 0x80, L = 0x400, kInvalid = 0xFFFFFFFFu;

using porttest::TempFolder;
using porttest::W;

// Wine keeps no archive bit of its own: every file reads as archive there.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Turns the word a file shows on Windows into the one expected under Wine, where the archive bit
// is always on. N (0x80) means that no other bit is set, so it gives way to A (0x20), while H
// (0x2) becomes H | A (0x22). On Windows the word is unchanged.
uint32_t AsFileReads(uint32_t word) {
  if (!UnderWine()) return word;
  return word == N ? A : word | A;
}

void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Symbolic links need a privilege on Windows (or developer mode), and wine's CreateSymbolicLinkW
// makes nothing; where they cannot be made the link cases are skipped, not failed.
bool MakeLink(const fs::path& target, const fs::path& link) {
  const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged create
  // A failed lookup returns INVALID_FILE_ATTRIBUTES, which has every bit set and so would pass the
  // reparse test alone. The look at the entry is needed even after a successful call, as a
  // reported success need not have made a link.
  auto isLink = [&] { return (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                             GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; };
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && isLink();
}

TEST(FileAttributes, NativeWordOfEachKindOfEntry) {
  TempFolder dir;
  Write(dir / u"plain.xlsx", "x");
  Write(dir / u"только-чтение.xlsx", "x");
  // On Windows the library maps the loss of write permission to the read-only attribute, so R is
  // set here without going through port::SetFileAttributes.
  fs::permissions(dir / u"только-чтение.xlsx", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir / u"folder");
  const struct {
    std::u16string name;
    uint32_t word;
  } cases[] = {
      {u"plain.xlsx", A},
      {u"только-чтение.xlsx", A | R},
      {u"folder", D},
      {u"folder\\", D},
      {u"folder/", D},
      {u"missing", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.name));
    // The folder is also asked for with either separator at its end and must give the same word.
    // The words expected for files all include A, so they hold under Wine without AsFileReads.
    EXPECT_EQ(port::GetFileAttributes(W(dir.path()) + u"\\" + c.name), c.word);
  }
  EXPECT_EQ(port::GetFileAttributes(u""), kInvalid);
}

TEST(FileAttributes, SetThenGetRoundTripsIncludingHiddenAndArchive) {
  TempFolder dir;
  const fs::path file = dir / u"книга.xlsx";
  Write(file, "x");
  // The two columns differ where Windows does not store what it is given: 0 reads back as N,
  // because a file without attributes is reported as FILE_ATTRIBUTE_NORMAL, and the D and L bits
  // are dropped.
  const struct {
    uint32_t set, read;
  } cases[] = {{H | A, H | A}, {A, A}, {H, H}, {S | H | A | R, S | H | A | R}, {0, N}, {N, N}, {R, R},
               // the folder and reparse bits describe the entry; they cannot be set
               {D | H, H}, {L | A, A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(port::SetFileAttributes(W(file), c.set));
    EXPECT_EQ(port::GetFileAttributes(W(file)), AsFileReads(c.read));
    // the read-only bit is the one the C runtime and the file system act on
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::owner_write) == fs::perms::none, (c.read & R) != 0);
  }
  fs::create_directory(dir / u"папка");
  ASSERT_TRUE(port::SetFileAttributes(W(dir / u"папка"), H));
  EXPECT_EQ(port::GetFileAttributes(W(dir / u"папка")), D | H);
  EXPECT_FALSE(port::SetFileAttributes(W(dir / u"missing"), H));
}

TEST(DeleteFile, RemovesOnlyWhatWindowsWould) {
  TempFolder dir;
  const struct {
    std::u16string name;
    std::function<void(const fs::path&)> make;
    bool deleted;
  } cases[] = {
      {u"plain", [](const fs::path& p) { Write(p, "x"); }, true},
      {u"скрытый", [](const fs::path& p) { Write(p, "x"); port::SetFileAttributes(W(p), H | A); }, true},
      {u"readonly", [](const fs::path& p) { Write(p, "x"); port::SetFileAttributes(W(p), R); }, false},
      {u"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(port::ToUtf8(c.name));
    const fs::path path = dir / c.name;
    c.make(path);
    // A refusal must also leave the entry in place: a read-only file and a folder, even an empty
    // one, are not for DeleteFile to remove.
    EXPECT_EQ(port::DeleteFile(W(path)), c.deleted);
    EXPECT_EQ(fs::exists(path), !c.deleted);
  }
  EXPECT_FALSE(port::DeleteFile(W(dir / u"missing")));
  EXPECT_FALSE(port::DeleteFile(u""));
}

// A reparse point is removed as itself; what it points to is never entered or removed.
TEST(DeleteFile, ReparsePointGoesItsTargetStays) {
  TempFolder dir;
  fs::create_directory(dir / u"target");
  Write(dir / u"target" / u"keep.xlsx", "x");
  if (!MakeLink(dir / u"target", dir / u"folder-link") || !MakeLink(dir / u"target" / u"keep.xlsx", dir / u"file-link"))
    GTEST_SKIP() << "symbolic links cannot be made here";
  // A link to a folder carries both bits, so code that looks at D alone would take it for a real
  // folder.
  EXPECT_EQ(port::GetFileAttributes(W(dir / u"folder-link")) & (L | D), L | D);
  EXPECT_FALSE(port::SetFileAttributes(W(dir / u"file-link"), H));
  EXPECT_FALSE(port::RemoveDirectory(W(dir / u"folder-link")));  // never emptied through the link
  EXPECT_TRUE(port::DeleteFile(W(dir / u"folder-link")));
  EXPECT_TRUE(port::DeleteFile(W(dir / u"file-link")));
  // symlink_status looks at the link itself; exists() on the path alone would follow it and tell
  // about the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / u"folder-link")));
  EXPECT_EQ(Read(dir / u"target" / u"keep.xlsx"), "x");
}

TEST(Folders, CreateAndRemoveOneLevel) {
  TempFolder dir;
  EXPECT_TRUE(port::CreateDirectory(W(dir / u"ä") + u"\\"));
  EXPECT_FALSE(port::CreateDirectory(W(dir / u"ä")));  // exists
  EXPECT_FALSE(port::CreateDirectory(W(dir / u"x" / u"y")));  // parent missing
  Write(dir / u"ä" / u"f", "x");
  EXPECT_FALSE(port::RemoveDirectory(W(dir / u"ä")));  // not empty
  fs::remove(dir / u"ä" / u"f");
  EXPECT_TRUE(port::RemoveDirectory(W(dir / u"ä") + u"/"));
  EXPECT_FALSE(fs::exists(dir / u"ä"));
}

// Runs a whole search and returns each name with its attribute word; an empty map can also mean
// that the search could not start. FindFirstFile already fills in the first entry, hence the
// do-while: calling FindNextFile first would lose it.
std::map<std::u16string, uint32_t> Search(const std::u16string& pattern) {
  std::map<std::u16string, uint32_t> found;
  port::FindData data;
  port::FindHandle handle = port::FindFirstFile(pattern, data);
  if (handle == port::INVALID_FIND_HANDLE) return found;
  do {
    EXPECT_TRUE(found.emplace(data.name, data.attributes).second) << port::ToUtf8(data.name);
  } while (port::FindNextFile(handle, data));
  port::FindClose(handle);
  return found;
}

TEST(DirectorySearch, ReportsEveryEntryWithItsWord) {
  TempFolder dir;
  Write(dir / u"a.xml", "x");
  Write(dir / u"б.png", "x");
  port::SetFileAttributes(W(dir / u"б.png"), H | A);
  fs::create_directory(dir / u"sub");
  Write(dir / u"sub" / u"inner", "x");
  // "." and ".." are reported like any other folder for the pattern "*", so a caller that acts on
  // the entries has to skip them.
  const std::map<std::u16string, uint32_t> expected = {
      {u".", D}, {u"..", D}, {u"a.xml", A}, {u"б.png", H | A}, {u"sub", D}};
  EXPECT_EQ(Search(W(dir.path()) + u"\\*"), expected);
  EXPECT_EQ(Search(W(dir.path()) + u"/*.xml"), (std::map<std::u16string, uint32_t>{{u"a.xml", A}}));
  EXPECT_TRUE(Search(W(dir / u"missing") + u"\\*").empty());
  // A pattern that ends in a separator has no name part to match, so the search finds nothing
  // rather than listing the folder.
  EXPECT_TRUE(Search(W(dir.path()) + u"\\").empty());
}

TEST(DirectorySearch, EntriesMayBeDeletedWhileItIsOpen) {
  TempFolder dir;
  for (int i = 0; i < 50; ++i) Write(dir / (u"f" + port::ToUtf16(std::to_string(i))), "x");
  port::FindData data;
  port::FindHandle handle = port::FindFirstFile(W(dir.path()) + u"\\*", data);
  ASSERT_NE(handle, port::INVALID_FIND_HANDLE);
  int seen = 0;
  do {
    // "." and ".." are the folder and its parent, not files to delete. Removing entries under an
    // open search must neither end it early nor hide others: all 50 have to be seen, and the
    // folder must be empty at the end.
    if (data.name != u"." && data.name != u"..") {
      ++seen;
      EXPECT_TRUE(port::DeleteFile(W(dir.path()) + u"\\" + data.name));
    }
  } while (port::FindNextFile(handle, data));
  port::FindClose(handle);
  EXPECT_EQ(seen, 50);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CopyFile, ExistingDestinations) {
  const struct {
    const char* label;
    uint32_t destination;  // 0: no destination
    bool failIfExists;
    bool copied;
  } cases[] = {
      {"no destination", 0, true, true},
      {"plain destination", A, false, true},
      {"plain destination, fail if exists", A, true, false},
      {"read-only destination", R, false, false},
      {"hidden destination", H, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    // The length is given because the text holds a NUL and would otherwise end there, after 6 of
    // its 10 bytes. Reading in text mode would drop the \r before \n and take \x1a as the end of
    // the file.
    Write(dir / u"источник.xlsx", std::string("new\r\n\x1a\0end", 10));  // bytes text mode would change
    if (c.destination != 0) {
      Write(dir / u"цель.xlsx", "old");
      ASSERT_TRUE(port::SetFileAttributes(W(dir / u"цель.xlsx"), c.destination));
    }
    EXPECT_EQ(port::CopyFile(W(dir / u"источник.xlsx"), W(dir / u"цель.xlsx"), c.failIfExists), c.copied);
    port::SetFileAttributes(W(dir / u"цель.xlsx"), N);
    EXPECT_EQ(Read(dir / u"цель.xlsx"), c.copied ? std::string("new\r\n\x1a\0end", 10) : "old");
    // nothing is left beside it, copied or not
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
  }
}

TEST(CopyFile, CarriesTheAttributeWord) {
  TempFolder dir;
  Write(dir / u"src", "x");
  port::SetFileAttributes(W(dir / u"src"), H | S | A);
  ASSERT_TRUE(port::CopyFile(W(dir / u"src"), W(dir / u"dst"), true));
  EXPECT_EQ(port::GetFileAttributes(W(dir / u"dst")), H | S | A);
}

// The same file by a hard link or by another spelling of its path is never copied onto itself.
TEST(CopyFile, SameFileByAnyNameIsRefused) {
  TempFolder dir;
  Write(dir / u"книга.xlsx", "content");
  fs::create_hard_link(dir / u"книга.xlsx", dir / u"ссылка.xlsx");
  // failIfExists is false, so the refusal has to come from recognising the same file. The two hard
  // links have different names, so comparing paths is not enough; the identity of the file itself
  // decides.
  EXPECT_FALSE(port::CopyFile(W(dir / u"книга.xlsx"), W(dir / u"ссылка.xlsx"), false));
  EXPECT_FALSE(port::CopyFile(W(dir / u"книга.xlsx"), W(dir.path()) + u"/./книга.xlsx", false));
  EXPECT_EQ(Read(dir / u"книга.xlsx"), "content");
  EXPECT_EQ(Read(dir / u"ссылка.xlsx"), "content");
}

TEST(CopyFile, LinkDestinationIsReplacedNotFollowed) {
  TempFolder dir;
  Write(dir / u"src", "new");
  Write(dir / u"target", "target content");
  if (!MakeLink(dir / u"target", dir / u"dst")) GTEST_SKIP() << "symbolic links cannot be made here";
  ASSERT_TRUE(port::CopyFile(W(dir / u"src"), W(dir / u"dst"), false));
  EXPECT_FALSE(fs::is_symlink(dir / u"dst"));
  EXPECT_EQ(Read(dir / u"dst"), "new");
  EXPECT_EQ(Read(dir / u"target"), "target content");
}

TEST(NamedMutex, SecondInstanceSeesTheFirst) {
  // The process id keeps test runs at the same time apart, as the names are visible across the
  // session.
  const std::u16string name = u"sheetmend-test-" + port::ToUtf16(std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(port::NamedMutexPath(name), "Local\\" + port::ToUtf8(name));
  EXPECT_EQ(port::CreateNamedMutex(name), port::MutexProbe::Created);
  // The first call has to leave its mutex open: Windows removes a named object with its last
  // handle, and the second call would then report Created.
  EXPECT_EQ(port::CreateNamedMutex(name), port::MutexProbe::AlreadyExists);
  // a name with a backslash is one object in the session's namespace, not a path
  EXPECT_EQ(port::CreateNamedMutex(name + u"\\таблица"), port::MutexProbe::Created);
  EXPECT_EQ(port::CreateNamedMutex(name + u"\\таблица"), port::MutexProbe::AlreadyExists);
  // Windows accepts no backslash after the "Local\" prefix, so one inside the name is turned into
  // an underscore.
  EXPECT_EQ(port::NamedMutexPath(u"a\\b"), "Local\\a_b");
}

// The owner and the access list of a folder, given as a security descriptor string.
bool SetSecurity(const fs::path& folder, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  // owner and dacl will point into the descriptor rather than to copies, so it can be freed only
  // after SetNamedSecurityInfoW has used them.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // PROTECTED keeps the parent's inheritable entries out; with them the folder could be open to
  // others whatever the string says.
  SECURITY_INFORMATION what = PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  const DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, what, owner,
                                             nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

std::wstring UserSidText() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The SID is placed in this buffer behind TOKEN_USER, and User.Sid points to it, so the buffer
  // has to live until the conversion is done. A SID takes at most 68 bytes, so 256 hold both.
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// The override is state of the whole process and outlives a test, so it is cleared both before a
// test, against what ran earlier, and after it.
class TempPathTest : public ::testing::Test {
 protected:
  void SetUp() override { port::SetTempPathOverride(u""); }
  void TearDown() override { port::SetTempPathOverride(u""); }
};

TEST_F(TempPathTest, OverrideWinsAndEndsWithSeparator) {
  port::SetTempPathOverride(u"C:\\private\\run");
  EXPECT_EQ(port::GetTempPath(), u"C:\\private\\run\\");
  port::SetTempPathOverride(u"C:/other/");
  EXPECT_EQ(port::GetTempPath(), u"C:/other/");
}

TEST_F(TempPathTest, DefaultIsTheUsersOwnClosedFolder) {
  const std::u16string path = port::GetTempPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), u'\\');
  fs::path expected = fs::temp_directory_path() / (L"sheetmend-" + UserSidText());
  // The path ends in a separator, so parent_path() strips just that and leaves the folder's own
  // name. The comparison ignores case, as Windows file names do.
  EXPECT_EQ(CompareStringOrdinal(fs::path(path).parent_path().c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
      << port::ToUtf8(path);
  EXPECT_TRUE(port::IsPrivateFolder(path));
  EXPECT_EQ(port::GetTempPath(), path);  // an existing private one is reused
}

TEST_F(TempPathTest, FoldersOpenToOthersOrOwnedByOthersAreRefused) {
  TempFolder dir;
  // a folder made the plain way takes its parent's list, which admits others
  fs::create_directory(dir / u"частная");
  const fs::path folder = dir / u"частная";
  EXPECT_FALSE(port::IsPrivateFolder(W(folder)));
  Write(dir / u"file", "x");
  EXPECT_FALSE(port::IsPrivateFolder(W(dir / u"file")));
  EXPECT_FALSE(port::IsPrivateFolder(W(dir / u"missing")));

  const std::wstring me = UserSidText();
  // Gives the folder to the current user with a single entry: allow (A), inherited by files and
  // folders below (OICI), full access (FA), for this user's SID. The P in "D:P" shuts out
  // inherited entries.
  ASSERT_TRUE(SetSecurity(folder, L"O:" + me + L"D:P(A;OICI;FA;;;" + me + L")"));
  if (!port::IsPrivateFolder(W(folder)) && UnderWine())
    GTEST_SKIP() << "wine derives a file's access list from its mode and keeps none that is set";
  ASSERT_TRUE(port::IsPrivateFolder(W(folder)));
  ASSERT_TRUE(SetSecurity(folder, L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FR;;;WD)"));  // everyone may read
  EXPECT_FALSE(port::IsPrivateFolder(W(folder)));
  ASSERT_TRUE(SetSecurity(folder, L"D:NO_ACCESS_CONTROL"));  // no list at all admits everyone
  EXPECT_FALSE(port::IsPrivateFolder(W(folder)));
  ASSERT_TRUE(SetSecurity(folder, L"D:P(A;OICI;FA;;;" + me + L")"));
  if (!SetSecurity(folder, L"O:BA")) GTEST_SKIP() << "the owner cannot be changed here";
  EXPECT_FALSE(port::IsPrivateFolder(W(folder)));  // closed to all but us, owned by the administrators
}

TEST_F(TempPathTest, ReparsePointIsRefused) {
  TempFolder dir;
  // Called first because it creates the real folder that the link is to point to. The check that
  // follows shows that the later refusal is due to the link and not to the folder.
  const std::u16string real = port::GetTempPath();
  ASSERT_TRUE(port::IsPrivateFolder(real));
  if (!MakeLink(fs::path(real).parent_path(), dir / u"link")) GTEST_SKIP() << "symbolic links cannot be made here";
  EXPECT_FALSE(port::IsPrivateFolder(W(dir / u"link")));
  port::SetTempPathOverride(W(dir / u"link"));  // an override is the caller's choice and is not judged
  EXPECT_EQ(port::GetTempPath(), W(dir / u"link") + u"\\");
}

// The program's version texts come from its file's VERSIONINFO resource, and say what the
// built-in table says.
TEST(VersionResource, ProgramFileCarriesTheBuiltInTable) {
  const port::VersionResource* fromFile = port::ProgramFileVersionResource();
  ASSERT_NE(fromFile, nullptr);
  // Compares addresses, not contents: the program has to use the resource read from its file and
  // not the built-in table, which the loop below expects to hold equal text.
  EXPECT_EQ(&ProgramVersionResource(), fromFile);
  const port::VersionResource& builtIn = BuiltInVersionResource();
  ASSERT_EQ(port::QueryVersionTranslations(*fromFile).size(), builtIn.translationCount);
  EXPECT_EQ(fromFile->translations[0].language, builtIn.translations[0].language);
  EXPECT_EQ(fromFile->translations[0].codePage, builtIn.translations[0].codePage);
  for (size_t t = 0; t < builtIn.tableCount; ++t) {
    const port::VersionStringTable& table = builtIn.tables[t];
    for (size_t s = 0; s < table.stringCount; ++s) {
      const std::u16string key = table.strings[s].key;
      SCOPED_TRACE(port::ToUtf8(key));
      // The two %04x stand for the translation's language and code page in hex: 0x0409 and 0x04B0,
      // say, give "040904b0".
      EXPECT_EQ(port::QueryVersionPattern(*fromFile, u"\\StringFileInfo\\%04x%04x\\" + key),
                std::u16string(table.strings[s].value));
    }
  }
  // The same query in upper-case hex must find the same block, whichever case the file's key is
  // written in.
  EXPECT_EQ(port::QueryVersionPattern(*fromFile, u"\\StringFileInfo\\%04X%04X\\FileVersion"), u"3.0.2.2");
}

}  // namespace
