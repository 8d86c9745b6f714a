// The central directory as evidence about the entries the local header scan finds. It never
// decides alone: a record counts for an entry only where the local header it points at carries
// the same name, and its sizes only where the data they describe ends at a header or descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ziplib/package_reader.h"

namespace cratekit {

// One central directory record, its local header offset moved by however far the whole
// directory stands from where its end record says (bytes put before the package).
struct CentralRecord {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t headerOffset = 0;
};

class CentralDirectory {
 public:
  // Reads the end record near the file's end and the records it points at; an empty directory
  // when there is none or it cannot be read. Records after the first unreadable one are not used.
  static CentralDirectory Read(const PackageReader& package);

  // Where the package's own end record starts: the one that ends the file (after its comment)
  // and whose directory is where it says. An end record anywhere else belongs to some data.
  std::optional<uint64_t> EndRecord() const { return m_endRecord; }
  // The record for the local header at `headerOffset`, when it names `name`.
  const CentralRecord* At(uint64_t headerOffset, std::string_view name) const;
  // Where the directory puts the entry `name`, when it lists that name exactly once.
  std::optional<uint64_t> ListedOffset(const std::string& name) const;
  // Every record, in the order of the local headers they point at.
  std::vector<const CentralRecord*> InOffsetOrder() const;

 private:
  std::optional<uint64_t> m_endRecord;
  std::unordered_map<uint64_t, CentralRecord> m_byOffset;
  std::unordered_map<std::string, std::optional<uint64_t>> m_byName;  // none: listed more than once
};

// Whether an entry's data may end at `at`: a header of the ZIP format starts there (local,
// central, end record), or, for an entry with flag bit 3, a descriptor for `compressed` bytes.
bool EntryBoundaryAt(const PackageReader& package, uint64_t at, bool descriptor, uint64_t compressed);

}  // namespace cratekit
