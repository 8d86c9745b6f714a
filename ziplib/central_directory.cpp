// Reading the central directory (see central_directory.h for how far it is trusted).
#include "ziplib/central_directory.h"

#include <algorithm>
#include <vector>

#include "ziplib/local_header_scan.h"

namespace cratekit {
namespace {

constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kLongestComment = 0xFFFF;
// A directory claiming more than this is not read: its records are held in memory.
constexpr uint64_t kLargestDirectory = 256u << 20;

// Sizes and offset of 0xFFFFFFFF in a central record are in its ZIP64 extra field (id 1), in
// the order uncompressed size, compressed size, offset, each only when its field is full.
void ApplyZip64(const unsigned char* extra, size_t length, CentralRecord& r, bool bigOffset) {
  const bool bigU = r.uncompressedSize == 0xFFFFFFFFu;
  const bool bigC = r.compressedSize == 0xFFFFFFFFu;
  for (size_t at = 0; at + 4 <= length;) {
    const uint16_t id = LoadU16(extra + at);
    const size_t body = at + 4;
    const size_t end = body + LoadU16(extra + at + 2);
    if (end > length) return;
    if (id == 0x0001) {
      size_t field = body;
      for (uint64_t* value : {bigU ? &r.uncompressedSize : nullptr, bigC ? &r.compressedSize : nullptr, bigOffset ? &r.headerOffset : nullptr}) {
        if (!value) continue;
        if (field + 8 > end) return;
        *value = LoadU64(extra + field);
        field += 8;
      }
      return;
    }
    at = end;
  }
}

struct Located {
  uint64_t endRecord = 0;
  uint64_t directoryStart = 0;   // where the directory really is
  uint64_t directoryOffset = 0;  // where the end record says it is
  uint64_t directorySize = 0;
};

bool SignatureAt(const PackageReader& package, uint64_t at, uint32_t signature) {
  unsigned char b[4];
  return package.ReadAt(at, b, 4) == 4 && LoadU32(b) == signature;
}

// The ZIP64 end record that the locator before an end record at `at` points at, if any.
std::optional<Located> Zip64Directory(const PackageReader& package, uint64_t at) {
  if (at < 20) return std::nullopt;
  unsigned char locator[20];
  if (package.ReadAt(at - 20, locator, sizeof locator) != sizeof locator || LoadU32(locator) != kZip64LocatorSignature) return std::nullopt;
  // The locator's offset may be moved like every other; the record stands right before it.
  const uint64_t record = at - 20;
  unsigned char end[56];
  for (uint64_t candidate : {LoadU64(locator + 8), record >= 56 ? record - 56 : UINT64_MAX}) {
    if (candidate >= record || package.ReadAt(candidate, end, sizeof end) != sizeof end || LoadU32(end) != kZip64EndSignature) continue;
    const uint64_t size = LoadU64(end + 40);
    if (size > candidate) continue;
    return Located{at, candidate - size, LoadU64(end + 48), size};
  }
  return std::nullopt;
}

std::optional<Located> LocateEnd(const PackageReader& package) {
  const uint64_t size = package.Size();
  if (size < kEndRecordSize) return std::nullopt;
  const uint64_t from = size - std::min(size, kEndRecordSize + kLongestComment);
  std::vector<unsigned char> tail(static_cast<size_t>(size - from));
  if (package.ReadAt(from, tail.data(), tail.size()) != tail.size()) return std::nullopt;
  for (size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
    if (LoadU32(tail.data() + i) != kEndOfCentralSignature) continue;
    const unsigned char* e = tail.data() + i;
    const uint64_t at = from + i;
    const bool endsFile = at + kEndRecordSize + LoadU16(e + 20) == size;
    Located l{at, 0, LoadU32(e + 16), LoadU32(e + 12)};
    if (l.directoryOffset == 0xFFFFFFFFu || l.directorySize == 0xFFFFFFFFu) {
      if (auto z = Zip64Directory(package, at)) l = *z;
      else continue;
    } else {
      if (l.directorySize > at) continue;
      l.directoryStart = at - l.directorySize;
    }
    // Only the record that ends the file, with its directory where it says: a package stored
    // inside this one near its end has an end record and a directory of its own, and taking them
    // for this package's would make its entries look listed here.
    const bool pointsAtDirectory = l.directorySize == 0 || SignatureAt(package, l.directoryStart, kCentralHeaderSignature);
    if (endsFile && pointsAtDirectory) return l;
  }
  return std::nullopt;
}

}  // namespace

CentralDirectory CentralDirectory::Read(const PackageReader& package) {
  CentralDirectory cd;
  const std::optional<Located> l = LocateEnd(package);
  if (!l) return cd;
  cd.m_endRecord = l->endRecord;
  if (l->directorySize == 0 || l->directorySize > kLargestDirectory) return cd;
  std::vector<unsigned char> bytes(static_cast<size_t>(l->directorySize));
  if (package.ReadAt(l->directoryStart, bytes.data(), bytes.size()) != bytes.size()) return cd;
  const uint64_t shift = l->directoryStart - l->directoryOffset;  // wraps when moved back: adds as well
  for (size_t at = 0; at + 46 <= bytes.size();) {
    const unsigned char* c = bytes.data() + at;
    if (LoadU32(c) != kCentralHeaderSignature) break;
    const size_t nameLength = LoadU16(c + 28);
    const size_t extraLength = LoadU16(c + 30);
    const size_t next = at + 46 + nameLength + extraLength + LoadU16(c + 32);
    if (next > bytes.size()) break;
    CentralRecord r;
    r.flags = LoadU16(c + 8);
    r.method = LoadU16(c + 10);
    r.modTime = LoadU16(c + 12);
    r.modDate = LoadU16(c + 14);
    r.crc = LoadU32(c + 16);
    r.compressedSize = LoadU32(c + 20);
    r.uncompressedSize = LoadU32(c + 24);
    r.headerOffset = LoadU32(c + 42);
    r.name.assign(reinterpret_cast<const char*>(c + 46), nameLength);
    ApplyZip64(c + 46 + nameLength, extraLength, r, r.headerOffset == 0xFFFFFFFFu);
    r.headerOffset += shift;
    auto named = cd.m_byName.try_emplace(r.name, r.headerOffset);
    if (!named.second) named.first->second.reset();
    cd.m_byOffset.emplace(r.headerOffset, std::move(r));
    at = next;
  }
  return cd;
}

const CentralRecord* CentralDirectory::At(uint64_t headerOffset, std::string_view name) const {
  auto found = m_byOffset.find(headerOffset);
  return found != m_byOffset.end() && found->second.name == name ? &found->second : nullptr;
}

std::optional<uint64_t> CentralDirectory::ListedOffset(const std::string& name) const {
  auto found = m_byName.find(name);
  return found != m_byName.end() ? found->second : std::nullopt;
}

std::vector<const CentralRecord*> CentralDirectory::InOffsetOrder() const {
  std::vector<const CentralRecord*> records;
  records.reserve(m_byOffset.size());
  for (const auto& [offset, record] : m_byOffset) records.push_back(&record);
  std::sort(records.begin(), records.end(), [](const CentralRecord* a, const CentralRecord* b) { return a->headerOffset < b->headerOffset; });
  return records;
}

bool EntryBoundaryAt(const PackageReader& package, uint64_t at, bool descriptor, uint64_t compressed) {
  unsigned char b[28] = {};
  const size_t got = package.ReadAt(at, b, sizeof b);
  auto headerAt = [&](size_t i) {
    if (got < i + 4) return false;
    const uint32_t window = LoadU32(b + i);
    return window == kLocalHeaderSignature || window == kCentralHeaderSignature || window == kEndOfCentralSignature;
  };
  if (headerAt(0)) return true;
  if (!descriptor || got < 12) return false;
  if (LoadU32(b) == kDescriptorSignature && (LoadU32(b + 8) == compressed || (got >= 16 && LoadU64(b + 8) == compressed))) return true;
  // A descriptor in any of its layouts (damaged or not) with the next header right after it.
  for (size_t width : {12u, 16u, 20u, 24u})
    if (headerAt(width)) return true;
  return false;
}

}  // namespace cratekit
