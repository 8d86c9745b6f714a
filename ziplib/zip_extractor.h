// One call of decompress: open the package, scan it, extract on a worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "limits/search_budget.h"
#include "port/output_tree.h"
#include "ziplib/central_directory.h"
#include "ziplib/entry_record.h"
#include "ziplib/entry_writer.h"
#include "ziplib/local_header_scan.h"
#include "ziplib/package_reader.h"

namespace cratekit {

// Deflate cannot expand data by more than about 1032:1 (a 258-byte match in two bits), so
// no entry may produce more than this many bytes per byte of compressed data it really has.
constexpr uint64_t kMaxDeflateRatio = 1032;

class CZipExtractor {
 public:
  // `watcher` (may be null) is shown every file entry's bytes as they are written.
  CZipExtractor(std::u16string packagePath, std::u16string outputFolder, const CrateWatcher* watcher = nullptr);

  // The whole call, into `record` (replaced: the package's entries and findings, or, when the
  // package opened yet nothing could be read, only the folder): false when the package can't be
  // opened or memory ran out.
  bool Run(EntryRecord& record);

 private:
  // What extracting one entry showed: its finding, and where its data ends when that data is
  // known to be whole (decoded completely, CRC-32 matched).
  struct Extracted {
    EntryFinding finding;
    std::optional<uint64_t> verifiedEnd;
    // Where stored data whose CRC-32 did not match ends, when its extent is known (its sizes
    // lead to a header or descriptor): its bytes are data all the same, whatever they hold.
    std::optional<uint64_t> storedEnd;
  };

  void ScanAndExtract();  // the worker's body
  Extracted ExtractEntry(const ZipLocalEntry& entry);
  // `name`: the entry's path below the output folder, as bytes. `dataLength`: how many bytes of
  // the package the entry's data takes, set only when the data verified and its exact end was
  // seen (a deflate stream's end, a stored entry's size).
  // `centralCrc`: the CRC-32 the central directory records for the entry, when it lists it: data
  // that matches it (at its size) verifies even where the local header or descriptor is damaged.
  std::optional<uint64_t> WriteEntryFile(const ZipLocalEntry& entry, const std::string& name, EntryFinding& finding,
                                         uint64_t* dataLength, const CentralRecord* central);
  // The entry as the scan found it, with the central directory's sizes where its own are missing
  // or lead nowhere and the directory's lead to the next header or descriptor.
  ZipLocalEntry WithCentralSizes(const ZipLocalEntry& entry, const CentralRecord* central) const;
  // The entry a central directory record describes when its local header is gone: the data the
  // record's sizes and CRC-32 fit whole, right after where the header and its name stood. None
  // when no such data is there.
  std::optional<ZipLocalEntry> ListedEntry(const CentralRecord& listed) const;

  std::u16string m_packagePath;
  std::u16string m_outputFolder;
  port::OutputTree m_tree{m_outputFolder};  // the entries' files and folders below it
  const CrateWatcher* m_watcher;
  WriteBehind* m_writer = nullptr;  // the worker's, while it extracts
  PackageReader m_package;
  CentralDirectory m_central;
  EntryRecord m_record;  // the worker's, while it extracts
  bool m_scanFailed = false;
  // Per recorded entry: the finding (its index + 1; 0: none) of the entry whose content the
  // output folder holds under its name.
  std::vector<uint32_t> m_writtenFinding;
  // Bytes (real and zero-filled) all entries together may still put on disk. Entries found
  // inside each other's data could otherwise multiply the output without limit.
  uint64_t m_outputBudget = 0;
  // Bytes that searches for data descriptors may still read in this call.
  uint64_t m_searchBudget = 0;
  // What the searches in damaged data (a flipped bit, a place to resume) may still cost.
  limits::SearchBudget m_budget{0};
};

}  // namespace cratekit
