// The block-wise scan must examine exactly the window positions of a scan that reads one
// byte at a time; this file holds that one-byte reference and compares the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "port/file_io.h"
#include "tests/support/package_writer.h"
#include "ziplib/cratekit.h"
#include "ziplib/local_header_scan.h"

namespace {

using namespace testsupport;

struct Found {
  uint64_t offset;
  std::string name;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) { *os << f.offset << ":" << f.name; }

uint32_t At32(const std::string& b, uint64_t p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | (p + i < b.size() ? static_cast<unsigned char>(b[p + i]) : 0u);
  return v;
}

// The package's own end record: the last one whose comment ends the file and whose directory
// (if it has one) starts where it says.
std::optional<uint64_t> OwnEndRecord(const std::string& b) {
  for (uint64_t p = b.size() >= 22 ? b.size() - 22 + 1 : 0; p-- > 0;) {
    if (At32(b, p) != 0x06054b50 || p + 22 + (At32(b, p + 20) & 0xFFFF) != b.size()) continue;
    const uint32_t directorySize = At32(b, p + 12);
    if (directorySize == 0 || (directorySize <= p && At32(b, p - directorySize) == 0x02014b50)) return p;
  }
  return std::nullopt;
}

// The scan as a file-position walk: read a window; at a plausible header take an entry and go
// on after its name, anywhere else move one byte on; stop at the package's own end record.
std::vector<Found> ReferenceScan(const std::string& b) {
  std::vector<Found> found;
  const uint64_t size = b.size();
  const std::optional<uint64_t> end = OwnEndRecord(b);
  for (uint64_t p = 0; p + 4 < size;) {
    const uint32_t window = At32(b, p);
    if (window == 0x06054b50 && end == p) break;
    if (window == 0x04034b50 && p + 30 <= size) {
      const uint16_t nameLength = static_cast<uint16_t>(At32(b, p + 26) & 0xFFFF);
      const uint16_t extraLength = static_cast<uint16_t>(At32(b, p + 28) & 0xFFFF);
      const std::string name = b.substr(p + 30, nameLength);
      const bool plausible = nameLength > 0 && nameLength < 0x8000 && extraLength < 0x8000 &&
                             p + 30 + nameLength + extraLength <= size &&
                             std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
      if (plausible) {
        found.push_back({p, name});
        p += 30 + nameLength;
        continue;
      }
    }
    ++p;
  }
  return found;
}

std::vector<Found> BlockScan(const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / "p", bytes);
  cratekit::PackageReader reader;
  EXPECT_TRUE(reader.Open((dir / "p").string()));
  std::vector<Found> found;
  for (const auto& e : cratekit::ScanLocalHeaders(reader)) found.push_back({e.headerOffset, e.name});
  return found;
}

std::string Header(const std::string& name, uint32_t compressed = 0, uint16_t extra = 0) {
  PackageWriter w;
  w.AddFile(name, "", 0);
  std::string h = w.Build().bytes.substr(0, 30) + name;
  PatchU32(h, 18, compressed);
  PatchU16(h, 28, extra);
  return h;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Plenty of 'P' and "PK" so the candidate filter is exercised, but no full signature.
  for (auto& c : s) c = "PKab\3\4\5"[rng() % 7];
  for (size_t i = s.find("PK\3\4"); i != std::string::npos; i = s.find("PK\3\4", i)) s[i + 2] = 'x';
  for (size_t i = s.find("PK\5\6"); i != std::string::npos; i = s.find("PK\5\6", i)) s[i + 2] = 'x';
  return s;
}

struct ScanCase {
  const char* label;
  std::function<std::string()> build;
  size_t expectedEntries;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }
};

class ScanPositions : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanPositions, SameAsOneByteAtATime) {
  const std::string bytes = GetParam().build();
  const auto reference = ReferenceScan(bytes);
  EXPECT_EQ(reference.size(), GetParam().expectedEntries);
  EXPECT_EQ(BlockScan(bytes), reference);
}

constexpr size_t kBlock = 4u << 20;

std::string AroundBlockEdge(long shift) {
  std::string b = Noise(kBlock + shift, 1);
  b += Header("edge.xml") + Noise(100, 2) + Header("after.xml");
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanPositions,
    testing::Values(
        ScanCase{"noise_only", [] { return Noise(100000, 3); }, 0},
        ScanCase{"header_ends_block", [] { return AroundBlockEdge(-30 - 8); }, 2},
        ScanCase{"signature_across_block_1", [] { return AroundBlockEdge(-1); }, 2},
        ScanCase{"signature_across_block_2", [] { return AroundBlockEdge(-2); }, 2},
        ScanCase{"signature_across_block_3", [] { return AroundBlockEdge(-3); }, 2},
        ScanCase{"signature_at_block", [] { return AroundBlockEdge(0); }, 2},
        ScanCase{"signature_after_block", [] { return AroundBlockEdge(1); }, 2},
        // Only the package's own end record ends the scan: anywhere else the signature is data
        // (a package stored in this one, damaged or not, has its own).
        ScanCase{"own_end_record_stops",
                 [] {
                   PackageWriter w;
                   w.AddFile("a.xml", "<a/>");
                   std::string b = w.Build().bytes;
                   const std::string comment = Header("in_comment.xml");
                   PatchU16(b, b.size() - 2, static_cast<uint16_t>(comment.size()));
                   return b + comment;
                 },
                 1},
        ScanCase{"stray_end_record_does_not_stop", [] { return Header("a.xml") + "PK\5\6" + Header("b.xml"); }, 2},
        // A name with control bytes is written by no producer: nothing in it is skipped.
        ScanCase{"end_record_in_implausible_name", [] { return Header("aPK\5\6x") + Header("b.xml"); }, 1},
        ScanCase{"headers_back_to_back", [] { return Header("a") + Header("b") + Header("c"); }, 3},
        ScanCase{"header_inside_implausible_name_found", [] { return Header("x" + Header("inner") + "xyz") + Noise(10, 4); }, 1},
        ScanCase{"name_length_top_bit_skips_nothing",
                 [] {
                   std::string h = Header("a.xml");
                   PatchU16(h, 26, 0x8005);
                   return h + Header("b.xml") + Header("c.xml");
                 },
                 2},
        ScanCase{"end_record_across_name_end", [] { return Header("abPK\5") + "\6" + Header("b.xml"); }, 1},
        ScanCase{"header_cut_short", [] { return Noise(50, 5) + Header("cut.xml").substr(0, 20); }, 0},
        ScanCase{"name_cut_short", [] { return Noise(50, 5) + Header("cut.xml").substr(0, 33); }, 0},
        ScanCase{"name_with_zero_byte", [] { return Header(std::string("a\0b", 3)) + "xyz"; }, 0},
        // Sizes of a header nothing has verified decide nothing: the scan looks into the data.
        ScanCase{"no_skip_by_name", [] { return Header("e.xlsx", 40) + Header("hidden1") + Noise(2, 6) + Header("seen"); }, 3},
        ScanCase{"extra_field_looked_into", [] { return Header("e.docx", 0, 39) + Header("hidden") + Header("seen"); }, 3},
        ScanCase{"size_past_end", [] { return Header("e.pptx", 1000000) + Header("hidden"); }, 2},
        ScanCase{"last_four_bytes_never_examined", [] { return std::string("abcdPK\3\4"); }, 0},
        ScanCase{"header_fields_cut", [] { return std::string("aPK\3\4b"); }, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Scan, EntriesBeyondFourGiBAreExtracted) {
  // Holes cost nothing on disk: a package of 4 GiB plus a little, with entries past 2 and 4 GiB.
  TempDir dir;
  const auto path = dir / "big.zip";
  const uint64_t at2 = (2ull << 30) + 17;
  const uint64_t at4 = (4ull << 30) + 5;
  PackageWriter two, four;
  two.AddFile("two.xml", "<two/>");
  four.AddFile("four.xml", "<four/>", 0);
  {
    const port::FileHandle f = port::CreateFileForWriting(Wide(port::FsPathText(path)));
    ASSERT_NE(f, port::kNoFile);
    const std::string a = two.Build().bytes, b = four.Build().bytes;
    ASSERT_TRUE(port::SetFileSize(f, at2));
    ASSERT_TRUE(port::SeekFile(f, at2));
    port::WriteToFile(f, a.data(), a.size() - 22);  // without its end record, which would end the scan
    ASSERT_TRUE(port::SetFileSize(f, at4));
    ASSERT_TRUE(port::SeekFile(f, at4));
    port::WriteToFile(f, b.data(), b.size());
    ASSERT_TRUE(port::CloseFile(f));
  }
  std::filesystem::create_directories(dir / "out");
  ASSERT_TRUE(decompress(Wide(path.string()).c_str(), Wide(dir.Slash() + "out/").c_str()));
  const CrateFinding* found = nullptr;
  ASSERT_EQ(crate_last_findings(&found), 2u);
  EXPECT_EQ(found[0].headerOffset, at2);
  EXPECT_EQ(found[1].headerOffset, at4);
  EXPECT_EQ(ReadFile(dir / "out/two.xml"), "<two/>");
  EXPECT_EQ(ReadFile(dir / "out/four.xml"), "<four/>");
}

}  // namespace
