// Finding entries by their local headers alone, never by the central directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/package_reader.h"

namespace cratekit {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfCentralSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint16_t kFlagDescriptor = 0x0008;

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
  std::string name;               // name bytes up to the first zero byte
  uint64_t DataOffset() const { return headerOffset + 30 + nameLength + extraLength; }
};

// Slides a four-byte window over the package, one position at a time from 0, and takes an
// entry at every local header signature.
//
// On entry: the package is open; nothing else is assumed of its content.
// Window positions examined: p = 0, 1, 2, ... while p + 4 < size, except that after an entry
// at h the scan resumes three bytes before the end of what was read for it (30-byte header
// plus name, clipped at the end of the file), and, for a name containing "docx", "pptx" or
// "xlsx", after its extra field and compressed data as well, so a package stored inside is
// passed over. Extra fields and data of other entries are scanned like everything else.
// The scan ends after examining the first end-of-central-directory signature.
// On return: the entries in file order. The file is read in large blocks, which changes
// nothing of the above. Throws std::bad_alloc when memory runs out.
std::vector<ZipLocalEntry> ScanLocalHeaders(const PackageReader& package);

}  // namespace cratekit
