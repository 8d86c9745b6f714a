// port::CopyFile on destinations the original platform refuses, and on links.
#include "port/copy_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "port/file_attributes.h"
#include "port/text.h"
#include "tests/support/package_writer.h"

namespace {

namespace fs = std::filesystem;

// Each row gets a fresh folder with a "new" source and, unless its attributes are 0, an "old"
// destination. The read-only and hidden rows pass failIfExists as false, so their refusal can only
// come from the attribute.
TEST(CopyFile, ExistingDestinations) {
  const struct {
    const char* label;
    uint32_t destinationAttributes;  // 0: no destination
    bool failIfExists;
    bool copied;
  } cases[] = {
      {"no destination", 0, true, true},
      {"plain destination", port::FILE_ATTRIBUTE_ARCHIVE, false, true},
      {"plain destination, fail if exists", port::FILE_ATTRIBUTE_ARCHIVE, true, false},
      {"read-only destination", port::FILE_ATTRIBUTE_READONLY, false, false},
      {"hidden destination", port::FILE_ATTRIBUTE_HIDDEN, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "src", "new");
    std::u16string destination = port::ToUtf16((dir / "dst").string());
    // With 0 no file is made, and that row sets failIfExists to true: the flag must not matter
    // when nothing is there.
    if (c.destinationAttributes != 0) {
      testsupport::WriteFile(dir / "dst", "old");
      ASSERT_TRUE(port::SetFileAttributes(destination, c.destinationAttributes));
    }
    EXPECT_EQ(port::CopyFile(port::ToUtf16((dir / "src").string()), destination, c.failIfExists), c.copied);
    // Checked besides the return value, so a copy that answers false after already overwriting the
    // destination still fails.
    EXPECT_EQ(testsupport::ReadFile(dir / "dst"), c.copied ? "new" : "old");
    port::SetFileAttributes(destination, port::FILE_ATTRIBUTE_NORMAL);
  }
}

// A link as destination is replaced by the copy; the file it points to is not written.
TEST(CopyFile, LinkDestinationIsReplacedNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links; a reparse point at the destination is tested in tests/port/win32";
#else
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "src", "new");
  testsupport::WriteFile(dir / "target", "target content");
  fs::create_symlink(dir / "target", dir / "dst");
  ASSERT_TRUE(port::CopyFile(port::ToUtf16((dir / "src").string()), port::ToUtf16((dir / "dst").string()), false));
  // is_symlink looks at the link itself. Reading dst would give "new" even after a write through
  // the link, so this check and the target's content tell replacing from following.
  EXPECT_FALSE(fs::is_symlink(dir / "dst"));
  EXPECT_EQ(testsupport::ReadFile(dir / "dst"), "new");
  EXPECT_EQ(testsupport::ReadFile(dir / "target"), "target content");

  // A link to the source itself is the source.
  fs::create_symlink(dir / "src", dir / "alias");
  // failIfExists is false, so the refusal rests on both paths naming one file.
  EXPECT_FALSE(port::CopyFile(port::ToUtf16((dir / "src").string()), port::ToUtf16((dir / "alias").string()), false));
  EXPECT_EQ(testsupport::ReadFile(dir / "src"), "new");
#endif
}

}  // namespace
