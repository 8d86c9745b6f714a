// Publishing a file: what is at the destination decides, the writer's failure or a stop leaves
// nothing behind, and the published file is plain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "port/file_attributes.h"
#include "port/publish_file.h"
#include "port/text.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for one case: made on construction and removed with everything in it when
// the object goes out of scope, so cases cannot see each other's files.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "publish-XXXXXX").string();
    // mkdtemp overwrites the six X's in place and returns the same buffer, so the pattern has to
    // be a writable string.
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The directory iterator gives entries in no set order, so the names are sorted to be comparable
// with an expected list.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A writer as the packer behaves: it writes "<temporary>.XXXXXX" and renames it over the
// temporary file, and leaves its own file behind when it fails part-way.
bool PackerLikeWriter(const std::string& temporary, const std::string& content, bool fail) {
  const std::string own = temporary + ".a1B2c3";
  Write(own, content);
  // On failure the ".a1B2c3" file is left there on purpose: the publisher then has to clear away a
  // name it did not choose itself.
  return fail ? false : ::rename(own.c_str(), temporary.c_str()) == 0;
}

TEST(PublishFile, WhatIsAtTheDestinationDecides) {
  enum class There { Nothing, File, DanglingLink, LinkToFile, Folder };
  const struct {
    const char* label;
    There there;
    bool replace;
    port::PublishResult result;
  } cases[] = {
      {"nothing", There::Nothing, false, port::PublishResult::Published},
      {"a file", There::File, false, port::PublishResult::Exists},
      {"a dangling link", There::DanglingLink, false, port::PublishResult::Exists},
      {"a link to a file", There::LinkToFile, false, port::PublishResult::Exists},
      {"a folder", There::Folder, false, port::PublishResult::Exists},
      {"nothing, replace", There::Nothing, true, port::PublishResult::Published},
      {"a file, replace", There::File, true, port::PublishResult::Published},
      {"a dangling link, replace", There::DanglingLink, true, port::PublishResult::Published},
      {"a link to a file, replace", There::LinkToFile, true, port::PublishResult::Published},
      {"a folder, replace", There::Folder, true, port::PublishResult::IsFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Folder dir;
    fs::create_directory(dir.path / "out");
    // The link's target and the dangling link's missing name lie outside "out", so the listing of
    // "out" shows only the destination and whatever a publish left beside it.
    Write(dir.path / "target", "old target");
    const fs::path destination = dir.path / "out" / "book.xlsx";
    switch (c.there) {
      case There::Nothing: break;
      case There::File: Write(destination, "old"); break;
      case There::DanglingLink: fs::create_symlink(dir.path / "missing", destination); break;
      case There::LinkToFile: fs::create_symlink(dir.path / "target", destination); break;
      case There::Folder: fs::create_directory(destination); break;
    }
    port::PublishOutcome outcome = port::PublishFile(
        destination.string(), [](const std::string& temporary) { return PackerLikeWriter(temporary, "new", false); },
        {.replace = c.replace});
    EXPECT_EQ(outcome.result, c.result);
    // Checked in every case: writing through a link would change "target" or create "missing".
    // Replacing has to put the new file where the link itself was.
    EXPECT_EQ(Read(dir.path / "target"), "old target");
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    EXPECT_EQ(Names(dir.path / "out"), std::vector<std::string>{"book.xlsx"});
    if (c.result == port::PublishResult::Published) {
      // symlink_status does not follow links, so a destination that is still a link fails here
      // even if its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
      EXPECT_EQ(Read(destination), "new");
      EXPECT_EQ(port::GetFileAttributes(port::WidePath(destination.string())), port::FILE_ATTRIBUTE_ARCHIVE);
    }
  }
}

TEST(PublishFile, FailureOrStopLeavesNothing) {
  const struct {
    const char* label;
    bool writerFails;
    bool stopDuringWrite;
    port::PublishResult result;
  } cases[] = {
      {"writer fails", true, false, port::PublishResult::WriteFailed},
      {"stopped while writing", false, true, port::PublishResult::Stopped},
      {"writer fails after a stop", true, true, port::PublishResult::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Folder dir;
    const fs::path destination = dir.path / "book.xlsx";
    std::atomic<bool> stop{false};
    port::PublishOutcome outcome = port::PublishFile(
        destination.string(),
        [&](const std::string& temporary) {
          // The flag goes up before the writer does its work, and in the second case the writer
          // still succeeds, so the result can be Stopped only if the flag is looked at after the
          // writer has been called. In the third case both happen, and the stop takes precedence
          // over the failure.
          if (c.stopDuringWrite) stop = true;
          return PackerLikeWriter(temporary, "new", c.writerFails);
        },
        {.stop = &stop});
    EXPECT_EQ(outcome.result, c.result);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(fs::is_empty(dir.path)) << Names(dir.path).front();
  }
}

// The temporary name does not grow with the destination's: the longest name a folder takes works.
TEST(PublishFile, LongestNameWorks) {
  Folder dir;
  // 250 + 5 = 255 bytes, the limit for one name on common Linux file systems. A temporary name
  // built by adding to this one would be too long, and the writer adds seven more characters of
  // its own.
  const fs::path destination = dir.path / (std::string(250, 'n') + ".xlsx");
  std::string seen;
  port::PublishOutcome outcome = port::PublishFile(
      destination.string(),
      [&](const std::string& temporary) {
        seen = fs::path(temporary).filename().string();
        return PackerLikeWriter(temporary, "new", false);
      },
      {});
  EXPECT_EQ(outcome.result, port::PublishResult::Published);
  EXPECT_EQ(seen.size(), port::kPublishTemporaryNameLength);
  EXPECT_EQ(Read(destination), "new");
}

}  // namespace
