// Extraction of intact and damaged packages: what lands in the output folder, what is recorded
// for packing, and what the findings say.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif
#include <zlib.h>

#include <functional>
#include <map>
#include <random>

#include "tests/ziplib/cratekit_test_util.h"
#include "ziplib/zip_extractor.h"

namespace {

using namespace testsupport;
using cratekit_test::Extract;
using cratekit_test::Extraction;

std::string Pattern(size_t size, unsigned seed = 1) {
  // Compressible but not trivially so, so that deflate damage shows part-way.
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += "<row r=\"" + std::to_string(rng() % 100000) + "\"><v>" + std::to_string(rng() % 1000) + "</v></row>";
  s.resize(size);
  return s;
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

const std::string kBig = Pattern(200000);

BuiltPackage Basic() {
  PackageWriter w;
  w.AddFile("[Content_Types].xml", "<Types/>").AddFile("_rels/.rels", "<Relationships/>").AddFolder("xl");
  w.AddFile("xl/workbook.xml", "<workbook/>", 0).AddFile("xl/worksheets/sheet1.xml", kBig);
  return w.Build();
}

const std::vector<std::string> kBasicNames = {"[Content_Types].xml", "_rels/.rels", "xl/", "xl/workbook.xml", "xl/worksheets/sheet1.xml"};
const std::vector<std::string> kBasicTree = {"[Content_Types].xml", "_rels/", "_rels/.rels", "xl/", "xl/workbook.xml", "xl/worksheets/",
                                             "xl/worksheets/sheet1.xml"};

// ---- the central directory never matters ----

struct DamageCase {
  const char* label;
  std::function<void(BuiltPackage&)> damage;
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }
};

class OutsideTheEntries : public testing::TestWithParam<DamageCase> {};

TEST_P(OutsideTheEntries, ExtractLikeTheIntactPackage) {
  BuiltPackage pkg = Basic();
  GetParam().damage(pkg);
  TempDir dir;
  const Extraction x = Extract(dir, pkg.bytes);
  EXPECT_TRUE(x.result);
  EXPECT_EQ(x.names, kBasicNames);
  EXPECT_EQ(x.tree, kBasicTree);
  EXPECT_EQ(ReadFile(dir / "out/xl/worksheets/sheet1.xml"), kBig);
  EXPECT_EQ(ReadFile(dir / "out/xl/workbook.xml"), "<workbook/>");
  ASSERT_EQ(x.findings.size(), 5u);
  for (size_t i = 0; i < x.findings.size(); ++i) {
    EXPECT_EQ(x.findings[i].headerOffset, pkg.entries[i].headerOffset);
    EXPECT_EQ(x.findings[i].kind, i == 2 ? CRATE_ENTRY_FOLDER : CRATE_ENTRY_OK) << x.findings[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Extract, OutsideTheEntries,
    testing::Values(DamageCase{"intact", [](BuiltPackage&) {}},
                    DamageCase{"central_directory_dropped", DropCentralDirectory},
                    DamageCase{"central_directory_zeroed", ZeroCentralDirectory},
                    DamageCase{"central_directory_wrong", [](BuiltPackage& p) { FlipBytes(p, p.centralOffset + 20, 40); }},
                    DamageCase{"central_directory_half", [](BuiltPackage& p) { TruncateTo(p, p.centralOffset + 50); }},
                    DamageCase{"junk_before", [](BuiltPackage& p) { PrependJunk(p, std::string(1000, 'P')); }},
                    DamageCase{"junk_after", [](BuiltPackage& p) { AppendJunk(p, Random(5000, 3)); }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- one entry at a time: file, record and finding ----

struct EntryCase {
  const char* label;
  std::function<BuiltPackage()> build;   // a package whose entry 0 is the one looked at
  std::string name;                       // recorded name of entry 0
  int kind;
  uint64_t fileSize;                      // size of the extracted file (UINT64_MAX: no file)
  std::string prefix;                     // the file starts with these bytes
  bool zeroTail;                          // every byte after the prefix is zero
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }
};

constexpr uint64_t kNoFile = UINT64_MAX;
constexpr uint64_t kAnySize = UINT64_MAX - 1;  // whatever decoded; only the prefix is known

BuiltPackage One(ZipEntry e) {
  PackageWriter w;
  w.Add(std::move(e));
  return w.Build();
}

BuiltPackage OneFile(const std::string& name, const std::string& data, uint16_t method = 8) {
  PackageWriter w;
  w.AddFile(name, data, method);
  return w.Build();
}

ZipEntry Streamed(const std::string& name, const std::string& data, uint16_t method, Descriptor d) {
  ZipEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  e.descriptor = d;
  return e;
}

class EntryOutcome : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryOutcome, FileRecordAndFinding) {
  const auto& c = GetParam();
  TempDir dir;
  const Extraction x = Extract(dir, c.build().bytes);
  ASSERT_TRUE(x.result);
  ASSERT_FALSE(x.findings.empty());
  EXPECT_EQ(x.findings[0].name, c.name);
  EXPECT_EQ(x.findings[0].kind, c.kind);
  ASSERT_FALSE(x.names.empty());
  EXPECT_EQ(x.names[0], c.name);
  const auto path = dir / ("out/" + c.name);
  if (c.fileSize == kNoFile) {
    EXPECT_FALSE(std::filesystem::is_regular_file(path));
    return;
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  if (c.fileSize != kAnySize) {
    EXPECT_EQ(std::filesystem::file_size(path), c.fileSize);
  }
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.substr(0, c.prefix.size()), c.prefix);
  if (c.zeroTail) {
    EXPECT_EQ(content.find_first_not_of('\0', c.prefix.size()), std::string::npos);
  }
}

const std::string kSmall = Pattern(30000, 7);
const std::string kInnerPackage = [] {
  PackageWriter inner;
  inner.AddFile("inner.xml", kSmall, 0).AddFile("inner2.xml", kSmall);
  return inner.Build().bytes;
}();

INSTANTIATE_TEST_SUITE_P(
    Extract, EntryOutcome,
    testing::Values(
        EntryCase{"deflate", [] { return OneFile("a.xml", kSmall); }, "a.xml", CRATE_ENTRY_OK, kSmall.size(), kSmall, false},
        EntryCase{"stored", [] { return OneFile("a.xml", kSmall, 0); }, "a.xml", CRATE_ENTRY_OK, kSmall.size(), kSmall, false},
        // Cut half-way: the declared size is still plausible for the data present, so the file
        // keeps it; what could not be decoded is zero.
        EntryCase{"deflate_truncated",
                  [] {
                    auto p = OneFile("a.xml", kSmall);
                    TruncateTo(p, p.entries[0].dataOffset + p.entries[0].dataSize / 2);
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_DATA_SHORT, kSmall.size(), kSmall.substr(0, 2000), false},
        EntryCase{"deflate_corrupted",
                  [] {
                    auto p = OneFile("a.xml", kSmall);
                    FlipEntryData(p, 0, p.entries[0].dataSize / 2, 64);
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_DECODE_FAILED, kSmall.size(), kSmall.substr(0, 2000), false},
        EntryCase{"stored_truncated",
                  [] {
                    auto p = OneFile("a.xml", kSmall, 0);
                    TruncateTo(p, p.entries[0].dataOffset + 1000);
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_DATA_SHORT, 1000, kSmall.substr(0, 1000), false},
        EntryCase{"longer_than_declared",
                  [] {
                    auto p = OneFile("a.xml", kSmall);
                    SetLocalSizes(p, 0, static_cast<uint32_t>(p.entries[0].dataSize), 100);
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_CRC_MISMATCH, 100, kSmall.substr(0, 100), false},
        // Bytes after the stream's end inside the declared compressed size: the content is whole.
        EntryCase{"stream_ends_before_its_compressed_size",
                  [] {
                    auto p = OneFile("a.xml", kSmall);
                    p.bytes.insert(p.entries[0].dataOffset + p.entries[0].dataSize, 10, 'x');
                    SetLocalSizes(p, 0, static_cast<uint32_t>(p.entries[0].dataSize + 10), static_cast<uint32_t>(kSmall.size()));
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_OK, kSmall.size(), kSmall, false},
        EntryCase{"method_12_gives_zeros",
                  [] {
                    auto p = OneFile("a.xml", kSmall, 0);
                    SetLocalMethod(p, 0, 12);
                    return p;
                  },
                  "a.xml", CRATE_ENTRY_BAD_METHOD, kSmall.size(), "", true},
        EntryCase{"empty_stored_entry_is_folder", [] { return OneFile("a.xml", "", 0); }, "a.xml", CRATE_ENTRY_FOLDER, kNoFile, "", false},
        EntryCase{"folder", [] { return One(ZipEntry{"xl/media/", "", 0}); }, "xl/media/", CRATE_ENTRY_FOLDER, kNoFile, "", false},
        EntryCase{"name_without_dot", [] { return OneFile("xl/media/logo", "PNG"); }, "xl/media/logo", CRATE_ENTRY_OK, 3, "PNG", false},
        EntryCase{"folder_with_dot", [] { return OneFile("a.b/c/d.xml", "<d/>"); }, "a.b/c/d.xml", CRATE_ENTRY_OK, 4, "<d/>", false},
        EntryCase{"utf8_name", [] { return OneFile("xl/B\xC3\xBC" "cher.xml", "<b/>"); }, "xl/B\xC3\xBC" "cher.xml", CRATE_ENTRY_OK, 4, "<b/>", false},
        EntryCase{"zip64_sizes", [] { return One(ZipEntry{"big.xml", kSmall, 8, Descriptor::None, true, ""}); }, "big.xml",
                  CRATE_ENTRY_OK, kSmall.size(), kSmall, false},
        // Streaming writers put the sizes after the data.
        EntryCase{"descriptor_16", [] { return One(Streamed("s.xml", kSmall, 8, Descriptor::Signed16)); }, "s.xml", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_12", [] { return One(Streamed("s.xml", kSmall, 8, Descriptor::Plain12)); }, "s.xml", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_24", [] { return One(Streamed("s.xml", kSmall, 8, Descriptor::Signed24)); }, "s.xml", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_20", [] { return One(Streamed("s.xml", kSmall, 8, Descriptor::Plain20)); }, "s.xml", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_empty_file", [] { return One(Streamed("e.xml", "", 8, Descriptor::Signed16)); }, "e.xml", CRATE_ENTRY_OK, 0, "",
                  false},
        EntryCase{"descriptor_stored_16", [] { return One(Streamed("s.bin", kSmall, 0, Descriptor::Signed16)); }, "s.bin", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_stored_12", [] { return One(Streamed("s.bin", kSmall, 0, Descriptor::Plain12)); }, "s.bin", CRATE_ENTRY_OK,
                  kSmall.size(), kSmall, false},
        EntryCase{"descriptor_stored_holding_headers",
                  [] { return One(Streamed("s.bin", kInnerPackage, 0, Descriptor::Signed16)); }, "s.bin", CRATE_ENTRY_OK,
                  kInnerPackage.size(), kInnerPackage, false},
        EntryCase{"descriptor_stored_lost",
                  [] {
                    PackageWriter w;
                    w.Add(Streamed("s.bin", kSmall, 0, Descriptor::Signed16)).AddFile("next.xml", "<n/>");
                    auto p = w.Build();
                    p.bytes.erase(p.entries[0].dataOffset + p.entries[0].dataSize, 16);  // the descriptor
                    return p;
                  },
                  "s.bin", CRATE_ENTRY_DATA_SHORT, kSmall.size(), kSmall, false},
        EntryCase{"descriptor_truncated",
                  [] {
                    auto p = One(Streamed("s.xml", kSmall, 8, Descriptor::Signed16));
                    TruncateTo(p, p.entries[0].dataOffset + p.entries[0].dataSize / 2);
                    return p;
                  },
                  "s.xml", CRATE_ENTRY_DATA_SHORT, kAnySize, kSmall.substr(0, 2000), false},
        // A broken stream: the descriptor found by its distance still tells the declared size.
        EntryCase{"descriptor_corrupted",
                  [] {
                    auto p = One(Streamed("s.xml", kSmall, 8, Descriptor::Signed16));
                    FlipEntryData(p, 0, p.entries[0].dataSize / 2, 64);
                    return p;
                  },
                  "s.xml", CRATE_ENTRY_DECODE_FAILED, kSmall.size(), kSmall.substr(0, 2000), false},
        EntryCase{"descriptor_folder", [] { return One(Streamed("xl/media/", "", 0, Descriptor::Signed16)); }, "xl/media/", CRATE_ENTRY_FOLDER,
                  kNoFile, "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- headers that lie about their size ----

struct LieCase {
  const char* label;
  uint16_t method;
  bool corrupt;
  uint64_t maxFileSize;  // what the data can produce at most
  int kind;
  friend void PrintTo(const LieCase& c, std::ostream* os) { *os << c.label; }
};

class LyingHeader : public testing::TestWithParam<LieCase> {};

TEST_P(LyingHeader, OutputIsBoundedByTheData) {
  const auto& c = GetParam();
  auto p = OneFile("big.xml", kSmall, c.method);
  const uint64_t dataSize = p.entries[0].dataSize;
  if (c.corrupt) FlipEntryData(p, 0, dataSize / 2, 64);
  SetLocalSizes(p, 0, 0xFFFFFFF0u, 0xFFFFFFF0u);  // about 4 GiB each
  DropCentralDirectory(p);                        // whose sizes would stand in for them
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_EQ(x.findings.size(), 1u);
  EXPECT_EQ(x.findings[0].kind, c.kind);
  EXPECT_EQ(x.findings[0].declaredSize, 0xFFFFFFF0u);
  const uint64_t size = std::filesystem::file_size(dir / "out/big.xml");
  EXPECT_LE(size, c.maxFileSize == 0 ? kSmall.size() : c.maxFileSize * (p.bytes.size() - p.entries[0].dataOffset));
  EXPECT_GE(size, c.corrupt ? 2000u : kSmall.size());
  EXPECT_EQ(ReadFile(dir / "out/big.xml").substr(0, 2000), kSmall.substr(0, 2000));
}

INSTANTIATE_TEST_SUITE_P(Extract, LyingHeader,
                         testing::Values(LieCase{"deflate_ends_cleanly", 8, false, 0, CRATE_ENTRY_DATA_SHORT},
                                         LieCase{"deflate_broken", 8, true, 1032, CRATE_ENTRY_DECODE_FAILED},
                                         LieCase{"stored", 0, false, 1, CRATE_ENTRY_DATA_SHORT}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- names that point outside the output folder ----

class UnsafeName : public testing::TestWithParam<std::string> {};

TEST_P(UnsafeName, IsNeitherExtractedNorRecorded) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out/a");
  PackageWriter w;
  w.AddFile(GetParam(), "evil").AddFile("ok.xml", "fine");
  const Extraction x = Extract(dir, w.Build().bytes);
  ASSERT_EQ(x.findings.size(), 2u);
  EXPECT_EQ(x.findings[0].kind, CRATE_ENTRY_UNSAFE_NAME);
  EXPECT_EQ(x.names, (std::vector<std::string>{"ok.xml", "_rels/.rels", "[Content_Types].xml"}));
  EXPECT_EQ(x.tree, (std::vector<std::string>{"a/", "ok.xml"}));
  EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"out/", "out/a/", "out/ok.xml", "package.zip"}));
}

INSTANTIATE_TEST_SUITE_P(Extract, UnsafeName,
                         testing::Values("../evil.txt", "a/../../evil.txt", "a/..", "/tmp/evil.txt", "\\evil.txt", "C:evil.txt",
                                         "c:/evil.txt", "a\\..\\..\\evil.txt", "..\\evil.txt", ".", "./", "//"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- headers that no producer writes: not entries, and nothing they claim is skipped ----

struct ImplausibleCase {
  const char* label;
  std::function<void(BuiltPackage&)> damage;  // applied to entry 1 of three
  friend void PrintTo(const ImplausibleCase& c, std::ostream* os) { *os << c.label; }
};

class ImplausibleHeader : public testing::TestWithParam<ImplausibleCase> {};

TEST_P(ImplausibleHeader, IsNoEntryAndLaterEntriesStay) {
  PackageWriter w;
  w.AddFile("a.xml", kSmall).AddFile("b.xml", "<b/>").AddFile("c.xml", kSmall, 0).AddFile("d.xml", "<d/>");
  BuiltPackage p = w.Build();
  GetParam().damage(p);
  {
    // Without a central directory nothing tells what the header was.
    BuiltPackage bare = p;
    DropCentralDirectory(bare);
    TempDir dir;
    const Extraction x = Extract(dir, bare.bytes);
    EXPECT_EQ(x.names, (std::vector<std::string>{"a.xml", "c.xml", "d.xml", "_rels/.rels", "[Content_Types].xml"}));
    EXPECT_EQ(ReadFile(dir / "out/c.xml"), kSmall);
    EXPECT_EQ(ReadFile(dir / "out/d.xml"), "<d/>");
  }
  // With one, its record of the entry finds the data its sizes and CRC-32 fit.
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  EXPECT_EQ(x.names, (std::vector<std::string>{"a.xml", "c.xml", "d.xml", "b.xml", "_rels/.rels", "[Content_Types].xml"}));
  EXPECT_EQ(ReadFile(dir / "out/b.xml"), "<b/>");
  EXPECT_EQ(ReadFile(dir / "out/c.xml"), kSmall);
  EXPECT_EQ(ReadFile(dir / "out/d.xml"), "<d/>");
}

INSTANTIATE_TEST_SUITE_P(
    Extract, ImplausibleHeader,
    testing::Values(
        // One flipped bit: the name would swallow every header of the next 32 KiB.
        ImplausibleCase{"name_length_top_bit", [](BuiltPackage& p) { PatchU16(p.bytes, p.entries[1].headerOffset + 26, 0x8005); }},
        ImplausibleCase{"extra_length_top_bit", [](BuiltPackage& p) { PatchU16(p.bytes, p.entries[1].headerOffset + 28, 0x8000); }},
        ImplausibleCase{"empty_name", [](BuiltPackage& p) { PatchU16(p.bytes, p.entries[1].headerOffset + 26, 0); }},
        ImplausibleCase{"zero_byte_in_name", [](BuiltPackage& p) { p.bytes[p.entries[1].headerOffset + 31] = '\0'; }},
        ImplausibleCase{"control_byte_in_name", [](BuiltPackage& p) { p.bytes[p.entries[1].headerOffset + 30] = '\x01'; }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the record ----

TEST(Extract, NoSignatureMeansNothingRecorded) {
  for (const std::string& bytes : {std::string(), std::string("PK\3\4"), Random(100000, 5), std::string("PK\5\6PK\3\4xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")}) {
    SCOPED_TRACE(bytes.size());
    TempDir dir;
    const Extraction x = Extract(dir, bytes);
    EXPECT_TRUE(x.result);
    EXPECT_TRUE(x.names.empty());
    EXPECT_TRUE(x.findings.empty());
    EXPECT_TRUE(x.tree.empty());
  }
}

TEST(Extract, UnreadablePackageIsFalseAndClearsTheRecord) {
  TempDir dir;
  Extraction x = Extract(dir, Basic().bytes);
  ASSERT_TRUE(x.result);
  ASSERT_FALSE(x.record.Entries().empty());
  const std::u16string out = Wide(dir.Slash());
  EXPECT_FALSE(cratekit::CZipExtractor(Wide((dir / "missing.zip").string()), out).Run(x.record));
  EXPECT_TRUE(x.record.Entries().empty());
  EXPECT_TRUE(x.record.Findings().empty());
  EXPECT_TRUE(x.record.Folder().empty());
  // The exported calls, on the calling thread's record: nothing found, nothing to add to.
  testsupport::WriteFile(dir / "package.zip", Basic().bytes);
  ASSERT_TRUE(decompress(Wide((dir / "package.zip").string()).c_str(), Wide((dir / "out").string() + "/").c_str()));
  ASSERT_GT(crate_last_findings(nullptr), 0u);
  EXPECT_FALSE(decompress(Wide((dir / "missing.zip").string()).c_str(), out.c_str()));
  EXPECT_EQ(crate_last_findings(nullptr), 0u);
  EXPECT_FALSE(crate_record_entry(u"added.xml"));
  EXPECT_FALSE(decompress(Wide(dir.Path().string()).c_str(), out.c_str()));  // a folder
  EXPECT_FALSE(decompress(nullptr, out.c_str()));
}

struct RecordCase {
  const char* label;
  std::function<BuiltPackage()> build;
  std::vector<std::string> names;
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.label; }
};

class Record : public testing::TestWithParam<RecordCase> {};

TEST_P(Record, NamesInScanOrder) {
  TempDir dir;
  const Extraction x = Extract(dir, GetParam().build().bytes);
  EXPECT_EQ(x.names, GetParam().names);
}

BuiltPackage WithEmbedded(const std::string& name) {
  PackageWriter inner;
  inner.AddFile("inner.xml", "<i/>", 0).AddFile("inner2.xml", "<j/>");
  BuiltPackage in = inner.Build();
  DropCentralDirectory(in);  // an inner end record would end the scan of the outer package
  PackageWriter outer;
  outer.AddFile("[Content_Types].xml", "<T/>").AddFile(name, in.bytes, 0).AddFile("_rels/.rels", "<R/>");
  return outer.Build();
}

INSTANTIATE_TEST_SUITE_P(
    Extract, Record,
    testing::Values(
        RecordCase{"both_bookkeeping_missing",
                   [] { return OneFile("xl/workbook.xml", "<w/>"); },
                   {"xl/workbook.xml", "_rels/.rels", "[Content_Types].xml"}},
        RecordCase{"other_letter_case_counts_as_missing",
                   [] {
                     PackageWriter w;
                     w.AddFile("_rels/.RELS", "<r/>").AddFile("[Content_Types].xml", "<t/>");
                     return w.Build();
                   },
                   {"_rels/.RELS", "[Content_Types].xml", "_rels/.rels"}},
        RecordCase{"duplicates_recorded_once",
                   [] {
                     PackageWriter w;
                     w.AddFile("a.xml", "first").AddFile("a.xml", "second");
                     return w.Build();
                   },
                   {"a.xml", "_rels/.rels", "[Content_Types].xml"}},
        // Whatever the name says: a package stored in an entry whose data verified is content.
        RecordCase{"embedded_xlsx_passed_over", [] { return WithEmbedded("word/embeddings/sheet.xlsx"); },
                   {"[Content_Types].xml", "word/embeddings/sheet.xlsx", "_rels/.rels"}},
        RecordCase{"embedded_bin_passed_over", [] { return WithEmbedded("xl/embeddings/oleObject1.bin"); },
                   {"[Content_Types].xml", "xl/embeddings/oleObject1.bin", "_rels/.rels"}},
        RecordCase{"embedded_with_its_directory_passed_over",
                   [] {
                     PackageWriter inner;
                     inner.AddFile("xl/workbook.xml", "<inner/>", 0);
                     PackageWriter outer;
                     outer.AddFile("xl/embeddings/x", inner.Build().bytes, 0).AddFile("xl/workbook.xml", "<outer/>");
                     return outer.Build();
                   },
                   {"xl/embeddings/x", "xl/workbook.xml", "_rels/.rels", "[Content_Types].xml"}},
        RecordCase{"signature_inside_stored_data",
                   [] {
                     std::string data = "abc" + std::string("PK\3\4") + std::string(22, '\0') + std::string("\5\0\0\0", 4) + "x.xml";
                     return OneFile("a.bin", data, 0);
                   },
                   {"a.bin", "_rels/.rels", "[Content_Types].xml"}},
        // Stored data that failed its check is data all the same where its sizes lead to the next
        // header: the headers in it are a stored package's.
        RecordCase{"embedded_in_damaged_stored_entry_passed_over",
                   [] {
                     BuiltPackage p = WithEmbedded("word/embeddings/sheet.xlsx");
                     p.bytes[p.entries[1].dataOffset + p.entries[1].dataSize - 1] ^= 0x55;
                     return p;
                   },
                   {"[Content_Types].xml", "word/embeddings/sheet.xlsx", "_rels/.rels"}},
        // Where they lead nowhere, headers in it are looked for: they may be all that is left.
        RecordCase{"embedded_in_damaged_entry_of_wrong_size_taken",
                   [] {
                     BuiltPackage p = WithEmbedded("word/embeddings/sheet.xlsx");
                     p.bytes[p.entries[1].dataOffset + p.entries[1].dataSize - 1] ^= 0x55;
                     SetLocalSizes(p, 1, static_cast<uint32_t>(p.entries[1].dataSize + 7), static_cast<uint32_t>(p.entries[1].dataSize + 7));
                     DropCentralDirectory(p);
                     return p;
                   },
                   {"[Content_Types].xml", "word/embeddings/sheet.xlsx", "inner.xml", "inner2.xml", "_rels/.rels"}},
        RecordCase{"entry_lost", [] {
                     BuiltPackage p = Basic();
                     RemoveEntry(p, 1);
                     return p;
                   },
                   {"[Content_Types].xml", "xl/", "xl/workbook.xml", "xl/worksheets/sheet1.xml", "_rels/.rels"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Extract, TheVerifiedOfTwoSameNamesWins) {
  for (bool laterDamaged : {false, true}) {
    SCOPED_TRACE(laterDamaged);
    TempDir dir;
    PackageWriter w;
    w.AddFile("a.xml", "first", 0).AddFile("a.xml", "second", 0);
    BuiltPackage p = w.Build();
    if (laterDamaged) FlipBytes(p, p.entries[1].dataOffset, 2);
    const Extraction x = Extract(dir, p.bytes);
    EXPECT_EQ(ReadFile(dir / "out/a.xml"), laterDamaged ? "first" : "second");
    ASSERT_EQ(x.findings.size(), 2u);
    EXPECT_EQ(x.findings[laterDamaged ? 1 : 0].kind, CRATE_ENTRY_DUPLICATE);
  }
}

// Most of the compressed data after a corrupt stretch is intact: it comes back in place, and the
// gaps say exactly which bytes are not data.
TEST(Extract, DecodingGoesOnAfterDamage) {
  std::string rows;
  for (int r = 1; rows.size() < 1500000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r * 7919 % 100003) + "</v></c></row>";
  PackageWriter w;
  w.AddFile("xl/worksheets/sheet1.xml", rows).AddFile("after.xml", "<a/>");
  BuiltPackage p = w.Build();
  // A sector of the disk read back as noise in the middle of the entry.
  const uint64_t sector = (p.entries[0].dataOffset + p.entries[0].dataSize / 2) & ~uint64_t{4095};
  const std::string noise = Random(4096, 3);
  p.bytes.replace(sector, noise.size(), noise);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  ASSERT_EQ(x.findings.size(), 2u);
  EXPECT_EQ(x.findings[0].kind, CRATE_ENTRY_DECODE_FAILED);
  const CrateFinding* f = nullptr;
  ASSERT_EQ(cratekit_test::FindingsOf(x, &f), 2u);
  ASSERT_GT(f[0].gapCount, 0u);
  const std::string got = ReadFile(dir / "out/xl/worksheets/sheet1.xml");
  EXPECT_EQ(got.size(), rows.size());
  std::vector<bool> data(got.size(), true);
  for (size_t g = 0; g < f[0].gapCount; ++g) {
    EXPECT_TRUE(f[0].gaps[g].lengthKnown);
    for (uint64_t i = f[0].gaps[g].start; i < f[0].gaps[g].end && i < data.size(); ++i) data[i] = false;
  }
  // Before the first gap stands what plain decoding gave before the damage showed (its last
  // symbols may be garbage, judged by the XML salvage as ever); after it, every byte the gaps do
  // not name is the original's.
  uint64_t after = 0;
  for (size_t i = f[0].gaps[0].end; i < got.size(); ++i) {
    if (!data[i]) continue;
    ASSERT_EQ(got[i], rows[i]) << "a wrong byte at " << i;
    ++after;
  }
  // Bytes copied from the lost stretch stay unknown (how many depends on the data: the bench
  // measures that against what is recoverable at all), yet known bytes come back after it.
  EXPECT_GT(after, 10000u);
  EXPECT_EQ(ReadFile(dir / "out/after.xml"), "<a/>");
}

// A stored embedded package whose size field is corrupt must not hide the entries after it.
TEST(Extract, EmbeddedEntryWithCorruptSizeLosesNothingAfterIt) {
  BuiltPackage p = WithEmbedded("xl/embeddings/Microsoft_Excel_Worksheet.xlsx");
  PatchU32(p.bytes, p.entries[1].headerOffset + 18, 0x00FFFFFF);
  TempDir dir;
  const Extraction x = Extract(dir, p.bytes);
  EXPECT_EQ(ReadFile(dir / "out/_rels/.rels"), "<R/>");
  EXPECT_NE(std::find(x.names.begin(), x.names.end(), "_rels/.rels"), x.names.end());
}

TEST(Extract, StreamingWriterWorkbookComesOutWhole) {
  // Every part with sizes after the data, as LibreOffice and streaming libraries write them.
  XlsxOptions o;
  o.rows = 200;
  o.descriptor = Descriptor::Signed16;
  const auto parts = XlsxParts(o);
  TempDir dir;
  const Extraction x = Extract(dir, BuildPackage(parts).bytes);
  ASSERT_EQ(x.findings.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(x.findings[i].kind, CRATE_ENTRY_OK) << parts[i].name;
    EXPECT_EQ(ReadFile(dir / "out" / parts[i].name), parts[i].data) << parts[i].name;
  }
}

TEST(Extract, OverlappingEntriesCannotMultiplyTheOutput) {
  // 200 headers whose extra fields all end where one stream of 4 MiB of zeros begins, so
  // every one of them decodes the same few kilobytes.
  const std::string zeros(4u << 20, '\0');
  const std::string stream = Deflate(zeros, 9);
  constexpr int kHeaders = 200;
  std::string bytes;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < kHeaders; ++i) {
    ZipEntry e;
    e.name = "f" + std::to_string(i);
    e.method = 8;
    PackageWriter w;
    w.Add(e);
    BuiltPackage p = w.Build();
    offsets.push_back(bytes.size());
    bytes += p.bytes.substr(0, 30) + e.name;
  }
  const uint64_t streamStart = bytes.size();
  bytes += stream;
  for (int i = 0; i < kHeaders; ++i) {
    const uint64_t h = offsets[i];
    const uint64_t afterName = h + 30 + ("f" + std::to_string(i)).size();
    PatchU32(bytes, h + 14, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()))));
    PatchU32(bytes, h + 18, static_cast<uint32_t>(stream.size()));
    PatchU32(bytes, h + 22, static_cast<uint32_t>(zeros.size()));
    PatchU16(bytes, h + 28, static_cast<uint16_t>(streamStart - afterName));
  }
  TempDir dir;
  const Extraction x = Extract(dir, bytes);
  uint64_t total = 0;
  for (const auto& f : x.tree) total += std::filesystem::file_size(dir / "out" / f);
  EXPECT_LE(total, 1032 * bytes.size());
  ASSERT_EQ(x.findings.size(), static_cast<size_t>(kHeaders));
  EXPECT_EQ(x.findings.front().kind, CRATE_ENTRY_OK);
  EXPECT_EQ(std::filesystem::file_size(dir / "out/f0"), zeros.size());
  EXPECT_EQ(x.findings.back().kind, CRATE_ENTRY_NOT_WRITTEN);
}

}  // namespace

namespace {

// The most memory the process has held so far (Windows: its peak working set).
long PeakRssKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

TEST(Extract, PeakMemoryDoesNotFollowEntrySize) {
  // 256 MiB of XML-like text, deflated piece by piece so the fixture itself stays small.
  constexpr size_t kPiece = 1u << 20, kPieces = 256;
  const std::string piece = Pattern(kPiece, 11);
  std::string chunk(2 * kPiece, '\0');
  std::string compressed;
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  for (size_t i = 0; i < kPieces; ++i) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = kPiece;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, i + 1 == kPieces ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(chunk.data(), chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  PackageWriter w;
  w.AddFile("xl/worksheets/sheet1.xml", "", 0);
  BuiltPackage pkg = w.Build();
  DropCentralDirectory(pkg);
  pkg.bytes.erase(pkg.entries[0].dataOffset);
  PatchU16(pkg.bytes, 8, 8);
  PatchU32(pkg.bytes, 18, static_cast<uint32_t>(compressed.size()));
  PatchU32(pkg.bytes, 22, static_cast<uint32_t>(kPiece * kPieces));
  uLong crc = crc32(0, nullptr, 0);
  for (size_t i = 0; i < kPieces; ++i) crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(kPiece));
  PatchU32(pkg.bytes, 14, static_cast<uint32_t>(crc));
  pkg.bytes += compressed;

  TempDir dir;
  WriteFile(dir / "package.zip", pkg.bytes);
  pkg.bytes.clear();
  pkg.bytes.shrink_to_fit();
  compressed.clear();
  compressed.shrink_to_fit();
  std::filesystem::create_directories(dir / "out");
  const long before = PeakRssKiB();
  ASSERT_TRUE(decompress(Wide((dir / "package.zip").string()).c_str(), Wide(dir.Slash() + "out/").c_str()));
  const long grown = PeakRssKiB() - before;
  const CrateFinding* f = nullptr;
  ASSERT_EQ(crate_last_findings(&f), 1u);
  EXPECT_EQ(f[0].kind, CRATE_ENTRY_OK);
  EXPECT_EQ(std::filesystem::file_size(dir / "out/xl/worksheets/sheet1.xml"), kPiece * kPieces);
  EXPECT_LT(grown, 32 * 1024) << "KiB";
}

}  // namespace

// What a watcher sees is exactly what each file holds, across chunks and however the entry was
// stored; its verdict is kept only for data that verified.
TEST(Extract, TheWatcherSeesEveryByteWrittenAndJudgesOnlyVerifiedData) {
  struct Seen {
    std::map<std::string, std::string> bytes;  // by entry name, at end
  } seen;
  struct Watch {
    Seen* seen;
    std::string name;
    std::string bytes;
  };
  CrateWatcher watcher{};
  watcher.context = &seen;
  watcher.begin = [](void* context, const char16_t* name) -> void* {
    const std::string n = port::ToUtf8(name);
    if (n.ends_with(".bin")) return nullptr;  // not watched
    return new Watch{static_cast<Seen*>(context), n, {}};
  };
  watcher.feed = [](void* state, const unsigned char* data, size_t length) {
    static_cast<Watch*>(state)->bytes.append(reinterpret_cast<const char*>(data), length);
  };
  watcher.end = [](void* state) -> int32_t {
    auto* watch = static_cast<Watch*>(state);
    watch->seen->bytes[watch->name] = watch->bytes;
    delete watch;
    return 7;
  };
  const std::string big = Pattern(3500000, 5);  // several chunks of the writing side
  PackageWriter w;
  w.AddFile("big.xml", big).AddFile("stored.xml", kSmall, 0).AddFile("skipped.bin", kSmall).AddFile("crc.xml", kSmall);
  w.AddFile("broken.xml", kSmall).AddFile("after.xml", "<a/>").AddFile("cut.xml", kSmall);
  BuiltPackage p = w.Build();
  PatchU32(p.bytes, p.entries[3].headerOffset + 14, 0x12345678);
  FlipEntryData(p, 4, p.entries[4].dataSize / 2, 64);
  TruncateTo(p, p.entries[6].dataOffset + p.entries[6].dataSize / 2);  // the file ends inside it
  TempDir dir;
  testsupport::WriteFile(dir / "package.zip", p.bytes);
  std::filesystem::create_directories(dir / "out");
  cratekit::CZipExtractor extractor(Wide((dir / "package.zip").string()), Wide((dir / "out").string() + "/"), &watcher);
  cratekit::EntryRecord record;
  ASSERT_TRUE(extractor.Run(record));
  const CrateFinding* f = record.Findings().data();
  ASSERT_EQ(record.Findings().size(), 7u);
  const std::map<std::string, int32_t> expected = {{"big.xml", 7},          {"stored.xml", 7},
                                                   {"skipped.bin", CRATE_NOT_WATCHED}, {"crc.xml", CRATE_NOT_WATCHED},
                                                   {"broken.xml", CRATE_NOT_WATCHED}, {"after.xml", 7},
                                                   {"cut.xml", CRATE_NOT_WATCHED}};
  for (size_t i = 0; i < 7; ++i) {
    const std::string name = port::ToUtf8(f[i].name);
    SCOPED_TRACE(name);
    EXPECT_EQ(f[i].watched, expected.at(name));
    if (name != "skipped.bin" && name != "broken.xml" && name != "cut.xml") EXPECT_EQ(seen.bytes.at(name), ReadFile(dir / "out" / name));
  }
  // Not shown at all: a name the watcher declines, data the file cuts short.
  EXPECT_EQ(seen.bytes.count("skipped.bin"), 0u);
  EXPECT_EQ(seen.bytes.count("cut.xml"), 0u);
  // The exported extraction checks only XML parts, and only those that verified.
  const Extraction plain = Extract(dir, p.bytes);
  ASSERT_EQ(cratekit_test::FindingsOf(plain, &f), 7u);
  for (size_t i = 0; i < 7; ++i) {
    const std::string name = port::ToUtf8(f[i].name);
    SCOPED_TRACE(name);
    EXPECT_EQ(f[i].watched != CRATE_NOT_WATCHED, expected.at(name) != CRATE_NOT_WATCHED);
  }
}

namespace {

// Damage that decodes to the stream's end: the part's XML shows where it is, the decoder goes on
// past it, and every byte the gaps do not name is the original's, in place.
TEST(Extract, DamageThatDecodesIsLocatedByTheXml) {
  std::string rows = "<worksheet><sheetData>";
  for (int r = 1; rows.size() < 400000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7919 % 100003) + "</v></c></row>";
  rows += "</sheetData></worksheet>";
  PackageWriter w;
  w.AddFile("xl/worksheets/sheet1.xml", rows);
  const BuiltPackage intact = w.Build();
  const uint64_t start = intact.entries[0].dataOffset;
  const uint64_t size = intact.entries[0].dataSize;
  int tried = 0;
  // Bytes in the middle half, until three changes that zlib decodes to the end without an error.
  // Two bits each: one flipped bit alone is found from the CRC-32 and turned back.
  for (uint64_t at = start + size / 4, found = 0; found < 3 && at < start + size * 3 / 4; at += 997) {
    BuiltPackage p = intact;
    p.bytes[at] ^= 0x11;
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    std::string out(rows.size() * 2, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(p.bytes.data() + start);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    out.resize(zs.total_out);
    if (rc != Z_STREAM_END || out == rows) continue;
    ++found;
    SCOPED_TRACE(at);
    TempDir dir;
    const Extraction x = Extract(dir, p.bytes);
    const CrateFinding* f = nullptr;
    ASSERT_EQ(cratekit_test::FindingsOf(x, &f), 1u);
    const std::string got = ReadFile(dir / "out/xl/worksheets/sheet1.xml");
    if (f[0].gapCount == 0) {
      // No place in the XML broke (a changed digit): kept as decoded, the CRC says it differs.
      EXPECT_EQ(f[0].kind, CRATE_ENTRY_CRC_MISMATCH);
      continue;
    }
    ++tried;
    EXPECT_EQ(f[0].kind, CRATE_ENTRY_CRC_MISMATCH);
    EXPECT_EQ(got.size(), rows.size());
    std::vector<bool> data(got.size(), true);
    for (size_t g = 0; g < f[0].gapCount; ++g) {
      EXPECT_TRUE(f[0].gaps[g].lengthKnown);
      for (uint64_t i = f[0].gaps[g].start; i < f[0].gaps[g].end && i < data.size(); ++i) data[i] = false;
    }
    // Before the first gap, zlib's bytes up to where the XML broke; after it, the original's.
    const uint64_t firstGap = f[0].gaps[0].start;
    EXPECT_EQ(got.substr(0, 64), rows.substr(0, 64));
    uint64_t after = 0;
    for (size_t i = f[0].gaps[0].end; i < got.size(); ++i) {
      if (!data[i]) continue;
      ASSERT_EQ(got[i], rows[i]) << "a wrong byte at " << i << ", first gap at " << firstGap;
      ++after;
    }
    // History from before the damage stays known: most of what follows comes back.
    EXPECT_GT(after, (rows.size() - f[0].gaps[0].end) / 2);
  }
  EXPECT_GT(tried, 0);
}

}  // namespace
