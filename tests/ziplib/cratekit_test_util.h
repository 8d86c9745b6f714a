// Runs an extraction on fixture bytes and captures everything it leaves behind.
#pragma once

#include <string>
#include <vector>

#include "port/text.h"
#include "tests/support/package_writer.h"
#include "ziplib/cratekit.h"
#include "ziplib/entry_record.h"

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
  std::vector<std::string> names;     // EntryNameList
  std::vector<Finding> findings;
  std::vector<std::string> tree;      // ListTree of the output folder
};

// Writes `bytes` to dir/package.zip and extracts it into dir/out/ (created first).
inline Extraction Extract(const testsupport::TempDir& dir, const std::string& bytes) {
  Extraction x;
  testsupport::WriteFile(dir / "package.zip", bytes);
  std::filesystem::create_directories(dir / "out");
  const std::u16string out = testsupport::Wide((dir / "out").string() + "/");
  x.result = decompress(testsupport::Wide((dir / "package.zip").string()).c_str(), out.c_str());
  for (size_t i = 0; i < cratekit::EntryNameList.size(); ++i) {
    x.names.push_back(port::ToUtf8(cratekit::EntryNameList[i]));
    // The pairing every packing relies on.
    if (i >= cratekit::EntryPathList.size() || cratekit::EntryPathList[i] != out + cratekit::EntryNameList[i]) x.names.back() += " <path mismatch>";
  }
  if (cratekit::EntryPathList.size() != cratekit::EntryNameList.size()) x.names.push_back("<lists differ in length>");
  const CrateFinding* f = nullptr;
  const size_t n = crate_last_findings(&f);
  for (size_t i = 0; i < n; ++i)
    x.findings.push_back({port::ToUtf8(f[i].name), f[i].headerOffset, f[i].declaredSize, f[i].decodedSize, f[i].kind});
  x.tree = testsupport::ListTree(dir / "out");
  return x;
}

}  // namespace cratekit_test
