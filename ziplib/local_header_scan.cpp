// The local header scan (see local_header_scan.h for its contract).
#include "ziplib/local_header_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ziplib/central_directory.h"

namespace cratekit {
namespace {

// Blocks read by the scan: the first small (the data of the first entry is read by its
// extraction anyway), each next one twice as large, up to the largest.
constexpr size_t kFirstScanBlock = 64u << 10;
constexpr size_t kScanBlock = 4u << 20;

// Sizes of 0xFFFFFFFF in a local header mean "see the ZIP64 extra field" (id 1), which then
// holds the uncompressed size and the compressed size, 8 bytes each, in that order, each
// present only when its header field is 0xFFFFFFFF.
void ApplyZip64Extra(const PackageReader& package, ZipLocalEntry& e) {
  const bool bigU = e.uncompressedSize == 0xFFFFFFFFu;
  const bool bigC = e.compressedSize == 0xFFFFFFFFu;
  if ((!bigU && !bigC) || e.extraLength == 0) return;
  std::string extra(e.extraLength, '\0');
  const size_t got = package.ReadAt(e.NameEnd(), extra.data(), extra.size());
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

bool IsProducerName(const std::string& name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::optional<ZipLocalEntry> ReadLocalHeader(const PackageReader& package, uint64_t h) {
  unsigned char fields[26] = {};
  if (package.ReadAt(h + 4, fields, sizeof fields) != sizeof fields) return std::nullopt;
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
  if (e.nameLength == 0 || e.nameLength > kLongestPlausibleLength || e.extraLength > kLongestPlausibleLength) return std::nullopt;
  if (e.DataOffset() > package.Size()) return std::nullopt;
  e.name.assign(e.nameLength, '\0');
  if (package.ReadAt(h + 30, e.name.data(), e.name.size()) != e.name.size() || !IsProducerName(e.name)) return std::nullopt;
  ApplyZip64Extra(package, e);
  return e;
}

LocalHeaderScanner::LocalHeaderScanner(const PackageReader& package, std::optional<uint64_t> endRecord)
    : m_package(package), m_endRecord(endRecord) {}

std::optional<ZipLocalEntry> LocalHeaderScanner::Next(uint64_t p) {
  const uint64_t size = m_package.Size();
  if (size <= 4) return std::nullopt;
  const uint64_t lastWindow = size - 5;  // p + 4 < size
  while (!m_ended && p <= lastWindow) {
    // Nothing in a stretch passed over is looked at: the scan goes on at its end.
    if (const std::optional<uint64_t> end = PassedOverUntil(p)) {
      p = *end;
      continue;
    }
    if (p < m_blockStart || p + 4 > m_blockStart + m_blockLength) {
      if (m_blockCapacity < kScanBlock) {
        // Not zero-filled: only what was read into it is looked at.
        m_blockCapacity = m_blockCapacity == 0 ? kFirstScanBlock : m_blockCapacity * 2;
        m_block.reset(new unsigned char[m_blockCapacity]);
      }
      m_blockStart = p;
      m_blockLength = m_package.ReadAt(p, m_block.get(), m_blockCapacity);
      if (m_blockLength < 4) break;
    }
    const unsigned char* base = m_block.get();
    const size_t last = static_cast<size_t>(std::min<uint64_t>(m_blockLength - 4, lastWindow - m_blockStart));
    size_t i = static_cast<size_t>(p - m_blockStart);
    std::optional<uint64_t> skipTo;
    while (i <= last) {
      const void* hit = std::memchr(base + i, 'P', last - i + 1);
      if (!hit) {
        i = last + 1;
        break;
      }
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - base);
      const uint32_t window = LoadU32(base + i);
      if (window == kEndOfCentralSignature || window == kLocalHeaderSignature) {
        if ((skipTo = PassedOverUntil(m_blockStart + i))) break;
      }
      if (window == kEndOfCentralSignature && m_endRecord == m_blockStart + i) {
        m_ended = true;
        return std::nullopt;
      }
      if (window == kLocalHeaderSignature) {
        if (auto entry = ReadLocalHeader(m_package, m_blockStart + i)) return entry;
      }
      ++i;
    }
    p = skipTo ? *skipTo : m_blockStart + i;
  }
  return std::nullopt;
}

void LocalHeaderScanner::PassOver(uint64_t start, uint64_t end) {
  if (end <= start) return;
  // Kept disjoint, so one look at the stretch starting before a position answers for it.
  auto it = m_passedOver.upper_bound(start);
  if (it != m_passedOver.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
  }
  while (it != m_passedOver.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = m_passedOver.erase(it);
  }
  m_passedOver[start] = end;
}

std::optional<uint64_t> LocalHeaderScanner::PassedOverUntil(uint64_t at) const {
  auto it = m_passedOver.upper_bound(at);
  if (it == m_passedOver.begin()) return std::nullopt;
  --it;
  if (it->second > at) return it->second;
  return std::nullopt;
}

std::vector<ZipLocalEntry> ScanLocalHeaders(const PackageReader& package) {
  std::vector<ZipLocalEntry> entries;
  LocalHeaderScanner scanner(package, CentralDirectory::Read(package).EndRecord());
  for (uint64_t p = 0; auto entry = scanner.Next(p);) {
    p = entry->NameEnd();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace cratekit
