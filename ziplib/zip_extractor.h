// One call of decompress: open the package, scan it, extract on a worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/entry_record.h"
#include "ziplib/local_header_scan.h"
#include "ziplib/package_reader.h"

namespace cratekit {

// Deflate cannot expand data by more than about 1032:1 (a 258-byte match in two bits), so
// no entry may produce more than this many bytes per byte of compressed data it really has.
constexpr uint64_t kMaxDeflateRatio = 1032;

class CZipExtractor {
 public:
  CZipExtractor(std::u16string packagePath, std::u16string outputFolder);

  // The whole call: false when the package can't be opened or memory ran out in the scan.
  bool Run();

 private:
  void ExtractAll();  // the worker's body
  EntryFinding ExtractEntry(const ZipLocalEntry& entry);
  void WriteEntryFile(const ZipLocalEntry& entry, EntryFinding& finding);

  std::u16string m_packagePath;
  std::u16string m_outputFolder;
  PackageReader m_package;
  std::vector<ZipLocalEntry> m_entries;
  std::vector<EntryFinding> m_findings;
  // Bytes (real and zero-filled) all entries together may still put on disk. Entries found
  // inside each other's data could otherwise multiply the output without limit.
  uint64_t m_outputBudget = 0;
  // Bytes that searches for data descriptors may still read in this call.
  uint64_t m_searchBudget = 0;
};

}  // namespace cratekit
