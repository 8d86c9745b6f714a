// Runs an extraction on fixture bytes and captures everything it leaves behind.
#pragma once

#include <string>
#include <vector>

#include "port/fs_path.h"
#include "port/text.h"
#include "tests/support/package_writer.h"
#include "ziplib/cratekit.h"
#include "ziplib/entry_record.h"
#include "ziplib/lexical_watch.h"
#include "ziplib/zip_extractor.h"
#include "ziplib/zip_packer.h"

namespace cratekit_test {

struct Finding {
  std::string name;
  uint64_t headerOffset;
  uint64_t declaredSize;
  uint64_t decodedSize;
  int kind;
};

struct Extraction {
  bool result = false;
  std::vector<std::string> names;     // the record's entries, in order
  std::vector<Finding> findings;
  std::vector<std::string> tree;      // ListTree of the output folder
  cratekit::EntryRecord record;       // what packing packs
};

// Writes `bytes` to dir/package.zip and extracts it into dir/out/ (created first).
inline Extraction Extract(const testsupport::TempDir& dir, const std::string& bytes) {
  Extraction x;
  testsupport::WriteFile(dir / "package.zip", bytes);
  std::filesystem::create_directories(dir / "out");
  const std::u16string out = testsupport::Wide((dir / "out").string() + "/");
  // What decompress does, into a record of the test's own.
  x.result = cratekit::CZipExtractor(testsupport::Wide((dir / "package.zip").string()), out, cratekit::LexicalWatcher()).Run(x.record);
  for (size_t i = 0; i < x.record.Entries().size(); ++i) {
    x.names.push_back(port::ToUtf8(x.record.Entries()[i].Name()));
    // The path every packing reads from.
    if (x.record.PathOf(i) != out + std::u16string(x.record.Entries()[i].Name())) x.names.back() += " <path mismatch>";
  }
  for (const CrateFinding& f : x.record.Findings())
    x.findings.push_back({port::ToUtf8(f.name), f.headerOffset, f.declaredSize, f.decodedSize, f.kind});
  x.tree = testsupport::ListTree(dir / "out");
  return x;
}

// The record's findings as crate_last_findings hands out the calling thread's.
inline size_t FindingsOf(const Extraction& x, const CrateFinding** findings) {
  *findings = x.record.Findings().empty() ? nullptr : x.record.Findings().data();
  return x.record.Findings().size();
}

// Packs the record as icompress packs the calling thread's.
inline bool Pack(const Extraction& x, const std::filesystem::path& target) {
  return cratekit::PackEntries(x.record, port::FsPathText(target).c_str());
}

}  // namespace cratekit_test
