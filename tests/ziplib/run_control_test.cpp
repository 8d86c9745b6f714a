// The caller's control of an extraction and a packing on its thread: a stop that ends them
// between entries and inside one, and a disk allowance the extraction asks before it writes.
// Also the lookup of names met before, among many entries.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/ziplib/cratekit_test_util.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;
using cratekit_test::Extraction;

// Installs a control built from two functions for the test's scope, and takes it away again:
// the control belongs to the thread, and later tests on it must not see it.
class Control {
 public:
  Control(std::function<bool()> stop, std::function<bool(uint64_t)> takeDisk = {})
      : m_stop(std::move(stop)), m_takeDisk(std::move(takeDisk)) {
    m_control.context = this;
    m_control.stop_requested = [](void* self) { return static_cast<Control*>(self)->m_stop() ? 1 : 0; };
    if (m_takeDisk)
      m_control.take_disk = [](void* self, uint64_t bytes) { return static_cast<Control*>(self)->m_takeDisk(bytes) ? 1 : 0; };
    crate_set_run_control(&m_control);
  }
  ~Control() { crate_set_run_control(nullptr); }

 private:
  std::function<bool()> m_stop;
  std::function<bool(uint64_t)> m_takeDisk;
  CrateRunControl m_control{};
};

int Count(const Extraction& x, int kind) {
  int n = 0;
  for (const auto& f : x.findings) n += f.kind == kind;
  return n;
}

// Thousands of names, some met twice: each is recorded once, in the order first met, and of two
// entries of one name the one whose data verified keeps the file, whichever came first.
TEST(RunControl, NamesMetAgainAmongManyKeepTheVerifiedOne) {
  constexpr int kNames = 3000;
  PackageWriter w;
  for (int i = 0; i < kNames; ++i) w.AddFile("p/" + std::to_string(i) + ".xml", "<first n=\"" + std::to_string(i) + "\"/>", 0);
  // i % 3 == 1: met again with damaged data; i % 3 == 2: met again after its first copy was damaged.
  std::vector<size_t> damaged;
  for (int i = 0; i < kNames; ++i) {
    if (i % 3 == 0) continue;
    w.AddFile("p/" + std::to_string(i) + ".xml", "<again n=\"" + std::to_string(i) + "\"/>", 0);
    damaged.push_back(i % 3 == 1 ? w.Entries().size() - 1 : static_cast<size_t>(i));
  }
  BuiltPackage p = w.Build();
  for (size_t index : damaged) p.bytes[p.entries[index].dataOffset + 1] ^= 0x20;
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_TRUE(x.result);
  ASSERT_EQ(x.names.size(), kNames + 2u);  // and the two bookkeeping names
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(x.names[i], "p/" + std::to_string(i) + ".xml");
    const std::string expected = (i % 3 == 2 ? "<again n=\"" : "<first n=\"") + std::to_string(i) + "\"/>";
    ASSERT_EQ(ReadFile(dir / "out/p" / (std::to_string(i) + ".xml")), expected) << i;
  }
  EXPECT_EQ(Count(x, CRATE_ENTRY_DUPLICATE), kNames * 2 / 3);
}

// Asked between entries: the entries after the stop are neither written nor recorded, and the
// call still answers true with what it found.
TEST(RunControl, StopBetweenEntries) {
  PackageWriter w;
  for (int i = 0; i < 50; ++i) w.AddFile("n/" + std::to_string(i) + ".xml", "<n>" + std::to_string(i) + "</n>");
  TempDir dir;
  const Control control([&] { return std::filesystem::exists(dir / "out/n/9.xml"); });
  const Extraction x = Extract(dir, w.Build().bytes);
  EXPECT_TRUE(x.result);
  EXPECT_GE(x.findings.size(), 10u);
  EXPECT_LT(x.findings.size(), 50u);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/n/49.xml"));
  for (const std::string& name : x.names) EXPECT_NE(name, "n/49.xml");
}

// Asked between pieces of one entry's data: a large entry ends part-way, not written in full.
TEST(RunControl, StopInsideAnEntry) {
  const std::string zeros(64u << 20, '\0');
  PackageWriter w;
  w.AddFile("big.bin", zeros).AddFile("after.xml", "<a/>");
  TempDir dir;
  const Control control([&] {
    std::error_code ec;
    return std::filesystem::file_size(dir / "out/big.bin", ec) > (1u << 20) && !ec;
  });
  const Extraction x = Extract(dir, w.Build().bytes);
  ASSERT_FALSE(x.findings.empty());
  EXPECT_EQ(x.findings[0].kind, CRATE_ENTRY_NOT_WRITTEN);
  EXPECT_LT(x.findings[0].decodedSize, zeros.size());
  EXPECT_LT(std::filesystem::file_size(dir / "out/big.bin"), zeros.size());
  EXPECT_FALSE(std::filesystem::exists(dir / "out/after.xml"));
}

// The extraction asks before it writes: what the allowance refuses is not written in full, the
// rest is, and no more is written than was allowed. An entry decoded twice (written anew) is
// not asked for twice.
TEST(RunControl, DiskAllowance) {
  const std::string part(100000, 'x');
  PackageWriter w;
  w.AddFile("a.bin", part).AddFile("b.bin", part).AddFile("c.bin", part);
  uint64_t left = 250000;
  uint64_t taken = 0;
  TempDir dir;
  const Control control([] { return false; }, [&](uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    taken += bytes;
    return true;
  });
  const Extraction x = Extract(dir, w.Build().bytes);
  ASSERT_EQ(x.findings.size(), 3u);
  EXPECT_EQ(x.findings[0].kind, CRATE_ENTRY_OK);
  EXPECT_EQ(x.findings[1].kind, CRATE_ENTRY_OK);
  EXPECT_EQ(x.findings[2].kind, CRATE_ENTRY_NOT_WRITTEN);
  EXPECT_EQ(taken, 200000u);
  EXPECT_LE(std::filesystem::file_size(dir / "out/c.bin"), left);
}

// Packing asks between entries and while the archive is written: after a stop it writes no
// package and answers false; without one it packs.
TEST(RunControl, StopEndsPacking) {
  TempDir dir;
  PackageWriter w;
  for (int i = 0; i < 20; ++i) w.AddFile("n/" + std::to_string(i) + ".xml", "<n>" + std::to_string(i) + "</n>");
  const Extraction x = Extract(dir, w.Build().bytes);
  ASSERT_TRUE(x.result);
  std::atomic<bool> stop{false};
  const Control control([&] { return stop.load(); });
  EXPECT_TRUE(cratekit_test::Pack(x, dir / "packed.zip"));
  stop = true;
  EXPECT_FALSE(cratekit_test::Pack(x, dir / "stopped.zip"));
}

}  // namespace
