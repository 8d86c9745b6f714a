// The Windows side of what extraction, packing and publishing need from the platform: the output
// tree that never leaves its folder, publishing by rename, the scratch file that vanishes on
// close, and file times. Paths carry non-ASCII names, as Windows users' paths do.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "port/file_io.h"
#include "port/output_tree.h"
#include "port/publish_file.h"
#include "port/text.h"

// Last: the link cases make their links with the system's own call (see windows_api.h).
#include "port/win32/windows_api.h"
#include "tests/port/win32/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using porttest::TempFolder;
using porttest::W;

std::string U(const fs::path& path) { return port::NarrowPath(path.u16string()); }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is closed whether or not the write was complete, since CloseFile comes first in the &&.
// A failed close also counts as a failed write.
bool WriteThrough(port::FileHandle file, const std::string& content) {
  const bool ok = port::WriteToFile(file, content.data(), content.size()) == content.size();
  return port::CloseFile(file) && ok;
}

// See platform_files_test.cpp: where links cannot be made the link cases are skipped.
bool MakeLink(const fs::path& target, const fs::path& link) {
  // The flag has to match the kind of target, as Windows keeps file links and directory links
  // apart. 0x2 asks for creation without the privilege, which developer mode allows.
  const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
         (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

TEST(OutputTree, EntriesLandBelowTheFolderAndNamesThatWouldLeaveItAreRefused) {
  TempFolder dir;
  const struct {
    const char* name;
    bool written;
  } cases[] = {
      {"xl/worksheets/sheet1.xml", true},
      {"документ/файл.xml", true},
      {"./a/./b.xml", true},
      {"../escape.xml", false},
      {"a/../../escape.xml", false},
      {"a\\..\\..\\escape.xml", false},  // a backslash is a separator to Windows, not a name's character
      {"a/b.xml:stream", false},         // an alternate data stream
      {"folder/", false},
      {"folder/.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is false for a file entry, whose final part is a name to be opened later,
    // and true for a folder entry, as in the check after the loop. A name counts as refused
    // whichever of the two calls turns it down.
    const bool made = port::CreateEntryFolders(W(dir.path()), c.name, false);
    const port::FileHandle file = made ? port::OpenEntryFile(W(dir.path()), c.name) : port::kNoFile;
    EXPECT_EQ(file != port::kNoFile, c.written);
    if (file != port::kNoFile) {
      EXPECT_TRUE(WriteThrough(file, "content"));
      // u8path reads the name as UTF-8; a plain narrow path would be taken in the system's code
      // page on Windows.
      EXPECT_EQ(Read(dir.path() / fs::u8path(c.name)), "content");
    }
  }
  // "a/../../escape.xml" goes into a, back to the folder and then one above it, so this is where
  // all three escaping names would land.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.xml"));
  EXPECT_TRUE(port::CreateEntryFolders(W(dir.path()), "only/folders/", true));
  EXPECT_TRUE(fs::is_directory(dir / u"only" / u"folders"));
}

TEST(OutputTree, ReparsePointsInsideTheFolderAreNeverFollowed) {
  TempFolder dir, elsewhere;
  const fs::path out = dir / u"out";
  fs::create_directories(out);
  std::ofstream(elsewhere / u"victim.xml", std::ios::binary) << "untouched";
  // One link stands for a folder on the way to an entry, the other for the entry's own name, so
  // both the walk and the final open are put to the test.
  if (!MakeLink(elsewhere.path(), out / u"linked") || !MakeLink(elsewhere / u"victim.xml", out / u"file.xml"))
    GTEST_SKIP() << "symbolic links cannot be made here";
  EXPECT_FALSE(port::CreateEntryFolders(W(out), "linked/new/part.xml", false));
  EXPECT_EQ(port::OpenEntryFile(W(out), "linked/victim.xml"), port::kNoFile);
  EXPECT_EQ(port::OpenEntryFile(W(out), "file.xml"), port::kNoFile);
  EXPECT_EQ(Read(elsewhere / u"victim.xml"), "untouched");
  EXPECT_FALSE(fs::exists(elsewhere / u"new"));
}

TEST(PublishFile, NewNameReplaceAndFolder) {
  TempFolder dir;
  const fs::path destination = dir / u"книга.xlsx";
  // Makes a writer for the given content; the returned lambda holds its own copy of it.
  auto writer = [](const std::string& content) {
    return [content](const std::string& temporary) {
      return WriteThrough(port::CreateFileForWriting(port::WidePath(temporary)), content);
    };
  };
  EXPECT_EQ(port::PublishFile(U(destination), writer("one"), {}).result, port::PublishResult::Published);
  EXPECT_EQ(Read(destination), "one");
  EXPECT_EQ(port::PublishFile(U(destination), writer("two"), {}).result, port::PublishResult::Exists);
  EXPECT_EQ(Read(destination), "one");
  EXPECT_EQ(port::PublishFile(U(destination), writer("two"), {.replace = true}).result, port::PublishResult::Published);
  EXPECT_EQ(Read(destination), "two");
  fs::create_directories(dir / u"folder");
  EXPECT_EQ(port::PublishFile(U(dir / u"folder"), writer("x"), {.replace = true}).result, port::PublishResult::IsFolder);
  // The writer makes no temporary file at all here, so the publisher has to cope with having
  // nothing to clean up.
  EXPECT_EQ(port::PublishFile(U(destination), [](const std::string&) { return false; }, {.replace = true}).result,
            port::PublishResult::WriteFailed);
  // Only the published file and the folder remain: no temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(ScratchFile, ReadsBackWhatWasWrittenAndIsGoneOnClose) {
  TempFolder dir;
  const port::FileHandle scratch = port::CreateScratchFile(W(dir.path()));
  ASSERT_NE(scratch, port::kNoFile);
  ASSERT_EQ(port::WriteToFile(scratch, "abcdef", 6), 6u);
  EXPECT_EQ(port::SeekToEnd(scratch), std::optional<uint64_t>(6));
  EXPECT_EQ(port::OpenFileSize(scratch), std::optional<uint64_t>(6));
  char back[3] = {};
  // Reads from offset 2 whatever the current position, which is 6 after the seek to the end: bytes
  // 2 to 4 of "abcdef" are "cde".
  EXPECT_EQ(port::ReadFileAt(scratch, 2, back, 3), 3u);
  EXPECT_EQ(std::string(back, 3), "cde");
  port::CloseFile(scratch);
  // Nothing here deletes the file; closing its handle has to do it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileTimes, ModifiedTimeRoundTrips) {
  TempFolder dir;
  const port::FileHandle file = port::CreateFileForWriting(W(dir / u"part.xml"));
  ASSERT_NE(file, port::kNoFile);
  const int64_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  EXPECT_TRUE(port::SetModifiedTime(file, when));
  // Windows counts file times in units of 100 nanoseconds, so a whole second must survive the trip
  // exactly.
  EXPECT_EQ(port::GetModifiedTime(file), std::optional<int64_t>(when));
  port::CloseFile(file);
}
