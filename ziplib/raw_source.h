// Entries written to the new package as bytes that are already in their final form: the
// original compressed data of an entry that extraction verified, or a part this module
// deflated itself. libzip writes such a source as it is when its stat names the method, the
// compressed size, the size and the CRC-32, and never compresses it again.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "port/file_io.h"

namespace cratekit {

// Where a verified entry's data lies in the package it came from: the entry decoded completely
// and its CRC-32 matched, so these bytes are exactly what its producer wrote. The package is
// the record's (one for all its entries).
struct RawOrigin {
  uint16_t method = 0;      // 0 stored, 8 deflate
  uint64_t dataOffset = 0;  // first byte of the compressed data in the package
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
};

// A span of an open file holding an entry's data in its final form.
struct FinishedData {
  port::FileHandle fd = port::kNoFile;  // stays open (owned by the caller) until the archive is closed
  uint64_t offset = 0;
  uint64_t compressedSize = 0;
  uint16_t method = 8;      // ZIP_CM_DEFLATE or ZIP_CM_STORE
  uint64_t size = 0;
  uint32_t crc = 0;
  time_t mtime = 0;
};

// A source that hands libzip `data` as it is; null when libzip refuses to make one.
zip_source_t* MakeFinishedSource(zip_t* archive, const FinishedData& data);

// Size and CRC-32 of a file, read to its end; none when it can't be read.
struct FileDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
};
bool DigestFile(const std::string& path, FileDigest* digest);

}  // namespace cratekit
