// Random-access reading of the package being salvaged, with 64-bit positions throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "limits/saturating.h"
#include "port/file_io.h"

namespace cratekit {

class PackageReader {
 public:
  PackageReader() = default;
  ~PackageReader();
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // Opens a regular file for reading; false for anything else (missing, folder, device).
  bool Open(const std::string& path);
  uint64_t Size() const { return m_size; }
  // Reads up to len bytes at offset; fewer only at the end of the file or on a read error.
  size_t ReadAt(uint64_t offset, void* destination, size_t len) const;

 private:
  port::FileHandle m_file = port::kNoFile;
  uint64_t m_size = 0;
};

inline uint16_t LoadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadU64(const unsigned char* p) { return LoadU32(p) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32); }

}  // namespace cratekit
