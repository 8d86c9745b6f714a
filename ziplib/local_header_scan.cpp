// The local header scan (see local_header_scan.h for its contract).
#include "ziplib/local_header_scan.h"

#include <algorithm>
#include <cstring>

namespace cratekit {
namespace {

constexpr size_t kScanBlock = 4u << 20;

// Sizes of 0xFFFFFFFF in a local header mean "see the ZIP64 extra field" (id 1), which then
// holds the uncompressed size and the compressed size, 8 bytes each, in that order, each
// present only when its header field is 0xFFFFFFFF.
void ApplyZip64Extra(const PackageReader& package, ZipLocalEntry& e) {
  const bool bigU = e.uncompressedSize == 0xFFFFFFFFu;
  const bool bigC = e.compressedSize == 0xFFFFFFFFu;
  if ((!bigU && !bigC) || e.extraLength == 0) return;
  std::string extra(e.extraLength, '\0');
  const size_t got = package.ReadAt(e.headerOffset + 30 + e.nameLength, extra.data(), extra.size());
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  for (size_t at = 0; at + 4 <= got;) {
    const uint16_t id = LoadU16(p + at);
    const uint16_t len = LoadU16(p + at + 2);
    const size_t body = at + 4;
    if (body + len > got) return;
    if (id == 0x0001) {
      size_t field = body;
      if (bigU && field + 8 <= body + len) {
        e.uncompressedSize = LoadU64(p + field);
        field += 8;
      }
      if (bigC && field + 8 <= body + len) e.compressedSize = LoadU64(p + field);
      return;
    }
    at = body + len;
  }
}

bool NamesEmbeddedPackage(const std::string& name) {
  return name.find("docx") != std::string::npos || name.find("pptx") != std::string::npos ||
         name.find("xlsx") != std::string::npos;
}

// Reads the entry at h and returns the position one past what was read for it (and past
// the skip of an embedded package).
uint64_t TakeEntry(const PackageReader& package, uint64_t h, std::vector<ZipLocalEntry>& entries) {
  unsigned char fields[26] = {};
  const size_t got = package.ReadAt(h + 4, fields, sizeof fields);
  ZipLocalEntry e;
  e.headerOffset = h;
  e.versionNeeded = LoadU16(fields + 0);
  e.flags = LoadU16(fields + 2);
  e.method = LoadU16(fields + 4);
  e.modTime = LoadU16(fields + 6);
  e.modDate = LoadU16(fields + 8);
  e.crc = LoadU32(fields + 10);
  e.compressedSize = LoadU32(fields + 14);
  e.uncompressedSize = LoadU32(fields + 18);
  e.nameLength = LoadU16(fields + 22);
  e.extraLength = LoadU16(fields + 24);
  uint64_t position = h + 4 + got;
  if (e.nameLength > 0) {
    std::string raw(e.nameLength, '\0');
    const size_t nameGot = package.ReadAt(position, raw.data(), raw.size());
    position += nameGot;
    raw.resize(nameGot);
    e.name = raw.substr(0, raw.find('\0'));
  }
  ApplyZip64Extra(package, e);
  if (NamesEmbeddedPackage(e.name)) position = SaturatingAdd(SaturatingAdd(position, e.extraLength), e.compressedSize);
  entries.push_back(std::move(e));
  return position;
}

}  // namespace

std::vector<ZipLocalEntry> ScanLocalHeaders(const PackageReader& package) {
  std::vector<ZipLocalEntry> entries;
  const uint64_t size = package.Size();
  if (size <= 4) return entries;
  const uint64_t lastWindow = size - 5;  // p + 4 < size
  std::vector<unsigned char> block(kScanBlock);
  uint64_t blockStart = 0;
  size_t blockLength = 0;
  uint64_t p = 0;
  // Invariant: every window position below p that the scan examines has been examined.
  while (p <= lastWindow) {
    if (p < blockStart || p + 4 > blockStart + blockLength) {
      blockStart = p;
      blockLength = package.ReadAt(p, block.data(), block.size());
      if (blockLength < 4) break;
    }
    const unsigned char* base = block.data();
    const size_t last = static_cast<size_t>(std::min<uint64_t>(blockLength - 4, lastWindow - blockStart));
    size_t i = static_cast<size_t>(p - blockStart);
    bool header = false;
    while (i <= last) {
      const void* hit = std::memchr(base + i, 'P', last - i + 1);
      if (!hit) {
        i = last + 1;
        break;
      }
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - base);
      const uint32_t window = LoadU32(base + i);
      if (window == kEndOfCentralSignature) return entries;
      if (window == kLocalHeaderSignature) {
        header = true;
        break;
      }
      ++i;
    }
    if (!header) {
      p = blockStart + i;
      continue;
    }
    const uint64_t after = TakeEntry(package, blockStart + i, entries);
    if (after < 3) break;  // cannot happen: after >= h + 5
    p = after - 3;
  }
  return entries;
}

}  // namespace cratekit
