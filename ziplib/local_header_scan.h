// Finding entries by their local headers alone, never by the central directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ziplib/package_reader.h"

namespace cratekit {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfCentralSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint16_t kFlagDescriptor = 0x0008;

// Name and extra lengths from 0x8000 up are written by no producer; one flipped high bit in a
// length must not make the scan take tens of kilobytes of following headers as a name.
constexpr uint16_t kLongestPlausibleLength = 0x7FFF;

// One entry as its local header describes it.
struct ZipLocalEntry {
  uint64_t headerOffset = 0;   // first byte of the signature
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;    // from the ZIP64 extra field when the header holds 0xFFFFFFFF
  uint64_t uncompressedSize = 0;  // likewise
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  std::string name;
  uint64_t NameEnd() const { return headerOffset + 30 + nameLength; }
  uint64_t DataOffset() const { return headerOffset + 30 + nameLength + extraLength; }
};

// The local header at h when it is plausible: its fixed fields, name and extra field lie inside
// the file, both lengths are below 0x8000, and the name is one a producer writes (not empty, no
// control character, no zero byte). None otherwise: nothing of it is to be trusted, not even how
// far it claims to reach.
std::optional<ZipLocalEntry> ReadLocalHeader(const PackageReader& package, uint64_t h);

// Finds local header signatures with a four-byte window read in large blocks. The caller takes
// each header found and says where the scan goes on, so that what the data of a verified entry
// holds is never taken for entries of this package.
class LocalHeaderScanner {
 public:
  // `endRecord`: where the package's own end-of-central-directory record starts, if it has one
  // (CentralDirectory::EndRecord). Only that one ends the scan: the signature anywhere else is
  // part of some data (a package stored in this one, damaged or not).
  LocalHeaderScanner(const PackageReader& package, std::optional<uint64_t> endRecord);
  // The first plausible local header whose signature starts at or after `from` and outside
  // every stretch passed over. None at the end of the file or at the package's end record.
  std::optional<ZipLocalEntry> Next(uint64_t from);
  // Signatures in [start, end) are no longer looked at: the data of an entry known to be whole.
  void PassOver(uint64_t start, uint64_t end);

 private:
  // The end of the stretch passed over that holds `at`, if any.
  std::optional<uint64_t> PassedOverUntil(uint64_t at) const;

  std::map<uint64_t, uint64_t> m_passedOver;  // start -> end
  const PackageReader& m_package;
  std::optional<uint64_t> m_endRecord;
  std::unique_ptr<unsigned char[]> m_block;
  size_t m_blockCapacity = 0;  // grows with each read, so that a package of a few entries reads little
  uint64_t m_blockStart = 0;
  size_t m_blockLength = 0;
  bool m_ended = false;
};

// Every plausible local header when no entry's data is known to be whole: after each one the
// scan goes on right after its name, so headers inside the data are found too (what follows a
// damaged entry must be found). Throws std::bad_alloc when memory runs out.
std::vector<ZipLocalEntry> ScanLocalHeaders(const PackageReader& package);

}  // namespace cratekit
