// Packing with origins: a verified entry whose file is unchanged goes into the new package as
// its original compressed bytes; anything else is compressed again. The extraction records
// the origins of entries whose CRC-32 matched; one test fills them in by hand.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "deflate/part_deflate.h"
#include "port/file_io.h"
#include "tests/support/host_shell.h"
#include "tests/ziplib/cratekit_test_util.h"
#include "ziplib/raw_source.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;

std::string Inflate(const std::string& raw, size_t size) {
  std::string out(size + 1, '\0');
  z_stream zs{};
  inflateInit2(&zs, -15);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<inflate failed>";
}

// One entry of a written package as its central directory and local header describe it.
struct WrittenEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string compressed;  // the raw data bytes
  std::string content;     // read back through libzip
};

// The package's entries, read strictly (libzip consistency check, then `unzip -t`).
std::vector<WrittenEntry> ReadPackage(const std::filesystem::path& path) {
  std::vector<WrittenEntry> out;
  int err = 0;
  zip_t* za = zip_open(port::FsPathText(path).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  if (!za) {
    ADD_FAILURE() << "libzip refuses " << path << ": error " << err;
    return out;
  }
  const std::string bytes = ReadFile(path);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    WrittenEntry e{st.name, st.comp_method, st.crc, st.size, {}, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_TRUE(f && zip_fread(f, e.content.data(), e.content.size()) == static_cast<zip_int64_t>(e.content.size())) << st.name;
    if (f) zip_fclose(f);
    // The local header is found by the name's position; its data follows name and extra field.
    const size_t header = bytes.find(std::string("PK\3\4"));
    for (size_t at = header; at != std::string::npos; at = bytes.find("PK\3\4", at + 4)) {
      const auto u16 = [&](size_t o) { return static_cast<size_t>(static_cast<uint8_t>(bytes[o]) | static_cast<uint8_t>(bytes[o + 1]) << 8); };
      if (bytes.compare(at + 30, u16(at + 26), e.name) != 0 || u16(at + 26) != e.name.size()) continue;
      e.compressed = bytes.substr(at + 30 + u16(at + 26) + u16(at + 28), st.comp_size);
      break;
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  EXPECT_EQ(HostShell("unzip -tqq " + ShellQuote(HostPath(path)) + " >/dev/null 2>&1"), 0) << "unzip -t rejects " << path;
  return out;
}

std::string Noise(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

struct Fixture {
  TempDir dir;
  std::vector<ZipEntry> parts;
  BuiltPackage pkg;
  cratekit_test::Extraction x;
};

// A workbook with a stored picture, extracted. (A part compressed again always differs from
// the writer's bytes: the packer's stream ends on a sync flush and an empty final block.)
std::unique_ptr<Fixture> Extracted(const std::string& wrongCrc = "") {
  auto f = std::make_unique<Fixture>();
  f->parts = XlsxParts({.rows = 2000});
  f->parts.push_back({.name = "xl/media/image1.png", .data = Noise(40000, 3), .method = 0});
  f->pkg = BuildPackage(f->parts);
  DropCentralDirectory(f->pkg);
  for (const auto& e : f->pkg.entries)
    if (e.name == wrongCrc) PatchU32(f->pkg.bytes, e.headerOffset + 14, e.crc ^ 1);
  f->x = Extract(f->dir, f->pkg.bytes);
  EXPECT_TRUE(f->x.result);
  return f;
}

TEST(RawCopy, VerifiedUnchangedEntriesKeepTheirOriginalBytes) {
  auto f = Extracted();
  ASSERT_TRUE(cratekit_test::Pack(f->x, f->dir / "out.xlsx"));
  const auto written = ReadPackage(f->dir / "out.xlsx");
  ASSERT_EQ(written.size(), f->parts.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const auto& loc = f->pkg.entries[i];
    SCOPED_TRACE(written[i].name);
    EXPECT_EQ(written[i].name, f->parts[i].name);
    EXPECT_EQ(written[i].content, f->parts[i].data);
    EXPECT_EQ(written[i].method, f->parts[i].method);
    EXPECT_EQ(written[i].crc, loc.crc);
    EXPECT_TRUE(written[i].compressed == f->pkg.bytes.substr(loc.dataOffset, loc.dataSize)) << "not the original bytes";
  }
}

TEST(RawCopy, ChangedOrUnverifiedEntriesAreCompressedAgain) {
  // The styles' recorded CRC-32 is wrong: the extraction finds a mismatch and records no origin.
  auto f = Extracted("xl/styles.xml");
  const size_t sheet = 5, workbook = 2, styles = 4;
  ASSERT_EQ(f->parts[sheet].name, "xl/worksheets/sheet1.xml");
  // Same size, one byte different: only the CRC-32 can tell.
  std::string changed = f->parts[sheet].data;
  changed[changed.size() / 2] ^= 1;
  WriteFile(f->dir / "out" / f->parts[sheet].name, changed);
  // Longer, same start.
  WriteFile(f->dir / "out" / f->parts[workbook].name, f->parts[workbook].data + " ");

  ASSERT_TRUE(cratekit_test::Pack(f->x, f->dir / "out.xlsx"));
  const auto written = ReadPackage(f->dir / "out.xlsx");
  ASSERT_EQ(written.size(), f->parts.size());
  for (size_t i : {sheet, workbook, styles}) {
    const auto& loc = f->pkg.entries[i];
    SCOPED_TRACE(written[i].name);
    EXPECT_FALSE(written[i].compressed == f->pkg.bytes.substr(loc.dataOffset, loc.dataSize)) << "copied, not compressed";
    EXPECT_EQ(written[i].content, ReadFile(f->dir / "out" / f->parts[i].name));
    EXPECT_EQ(written[i].crc, Crc32(written[i].content));
  }
  const auto& untouched = f->pkg.entries[3];
  EXPECT_TRUE(written[3].compressed == f->pkg.bytes.substr(untouched.dataOffset, untouched.dataSize));
}

// Every entry's bytes come through one shared read-ahead of 256 KiB: parts larger than that,
// copied and compressed again in turn, each get their own bytes whole.
TEST(RawCopy, LargePartsCopiedAndCompressedInTurnKeepTheirBytes) {
  TempDir dir;
  std::vector<ZipEntry> parts = {{.name = "0.bin", .data = Noise(10, 6), .method = 0},
                                 {.name = "a.bin", .data = Noise(700000, 1), .method = 0},
                                 {.name = "b.bin", .data = Noise(600000, 2), .method = 8},
                                 {.name = "c.bin", .data = Noise(300000, 3), .method = 0},
                                 {.name = "d.bin", .data = Noise(10, 4), .method = 8}};
  BuiltPackage pkg = BuildPackage(parts);
  DropCentralDirectory(pkg);
  const auto x = Extract(dir, pkg.bytes);
  ASSERT_TRUE(x.result);
  const std::string rewritten = Noise(650000, 5);
  WriteFile(dir / "out/b.bin", rewritten);
  ASSERT_TRUE(cratekit_test::Pack(x, dir / "out.zip"));
  const auto written = ReadPackage(dir / "out.zip");
  ASSERT_EQ(written.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].name);
    EXPECT_EQ(written[i].content, i == 2 ? rewritten : parts[i].data);
    if (i != 2) EXPECT_TRUE(written[i].compressed == pkg.bytes.substr(pkg.entries[i].dataOffset, pkg.entries[i].dataSize));
  }
}

// Packing packs the record it is given, whichever thread extracted it.
TEST(RawCopy, ARecordPacksOnAnotherThread) {
  auto f = Extracted();
  bool packed = false;
  std::thread([&] { packed = cratekit_test::Pack(f->x, f->dir / "out.xlsx"); }).join();
  ASSERT_TRUE(packed);
  const auto written = ReadPackage(f->dir / "out.xlsx");
  ASSERT_EQ(written.size(), f->parts.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const auto& loc = f->pkg.entries[i];
    EXPECT_EQ(written[i].name, f->parts[i].name);
    EXPECT_TRUE(written[i].compressed == f->pkg.bytes.substr(loc.dataOffset, loc.dataSize)) << written[i].name;
  }
}

// The sameness check reads a large file in pieces on several threads: every byte counts,
// wherever the pieces' borders fall.
TEST(RawCopy, DigestCoversEveryByteWhateverThePieces) {
  TempDir dir;
  const std::string file = (dir / "part.xml").string();
  const uint64_t piece = 16u << 20;
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, piece - 1, 2 * piece + 12345, 3 * piece + 7}) {
    SCOPED_TRACE(size);
    std::string data = Noise(static_cast<size_t>(size), static_cast<unsigned>(size));
    for (uint64_t at : {uint64_t{0}, size / 2, size - 1}) {
      if (size == 0) break;
      data[at] ^= 0x10;
      ASSERT_TRUE(WriteFile(file, data));
      cratekit::FileDigest digest;
      ASSERT_TRUE(cratekit::DigestFile(file, &digest));
      EXPECT_EQ(digest.size, size);
      EXPECT_EQ(digest.crc, Crc32(data)) << "changed byte at " << at;
    }
    ASSERT_TRUE(WriteFile(file, data));
    cratekit::FileDigest digest;
    ASSERT_TRUE(cratekit::DigestFile(file, &digest));
    EXPECT_EQ(digest.crc, Crc32(data));
  }
}

// The packer's two ways to deflate: blocks compressed apart must join into one stream that
// inflates to the input, whatever the input's length is against the block size; a part
// compressed whole is read to its end whatever size it was thought to have. Both give the
// input's CRC-32.
TEST(PartDeflate, BlocksJoinIntoOneStream) {
  TempDir dir;
  const std::string text = XlsxParts({.rows = 20000})[5].data;
  for (size_t size : {size_t{0}, size_t{1}, size_t{256} << 10, (size_t{256} << 10) * 16 + 7, text.size()}) {
    SCOPED_TRACE(size);
    const std::string input = size <= text.size() ? text.substr(0, size) : text;
    WriteFile(dir / "in", input);
    for (int way : {0, 1, 2}) {
      const bool whole = way == 0;
      SCOPED_TRACE(whole ? "whole" : way == 1 ? "zlib blocks" : "libdeflate blocks");
      const port::FileHandle in = port::OpenFileForReading(Wide(port::FsPathText(dir / "in")));
      const port::FileHandle out = port::CreateFileForWriting(Wide(port::FsPathText(dir / "out")), 0600);
      // (whole: told a smaller size than the file has, as when a file grew after it was sized)
      const flate::DeflatedPart part =
          whole ? flate::DeflateWhole(in, out, input.size() / 2)
                : flate::DeflateBlocks(in, out, way == 1 ? flate::kPartDeflateLevel : flate::kBlockLevel, 3,
                                          way == 1 ? flate::BlockCoder::Zlib : flate::BlockCoder::Libdeflate);
      port::CloseFile(in);
      port::CloseFile(out);
      ASSERT_TRUE(part.ok);
      EXPECT_EQ(part.size, input.size());
      EXPECT_EQ(part.crc, Crc32(input));
      const std::string deflated = ReadFile(dir / "out");
      EXPECT_EQ(part.compressedSize, deflated.size());
      EXPECT_TRUE(Inflate(deflated, input.size()) == input);
    }
  }
}

}  // namespace
