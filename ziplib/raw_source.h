// Entries written to the new package as bytes that are already in their final form: the
// original compressed data of an entry that extraction verified, or a part this module
// deflated itself. libzip writes such a source as it is when its stat names the method, the
// compressed size, the size and the CRC-32, and never compresses it again.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "port/file_io.h"

namespace cratekit {

// Where a verified entry's data lies in the package it came from: the entry decoded completely
// and its CRC-32 matched, so these bytes are exactly what its producer wrote. The package is
// the record's (one for all its entries).
// Widest fields first: the record holds one per entry, a hundred thousand of them in a package.
struct RawOrigin {
  uint64_t dataOffset = 0;  // first byte of the compressed data in the package
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  uint16_t method = 0;  // 0 stored, 8 deflate
};

// A span of an open file holding an entry's data in its final form.
struct FinishedData {
  port::FileHandle fd = port::kNoFile;  // stays open (owned by the caller) until the archive is closed
  uint64_t offset = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t crc = 0;
  uint16_t method = 8;  // ZIP_CM_DEFLATE or ZIP_CM_STORE
};

// The sources of one archive's entries, in one table of a size fixed up front: libzip holds
// every added source until it closes the archive, and a hundred thousand entries each with an
// allocation of their own weighed as much as libzip's own records. An entry copied from the
// package is described by its record's origin (which must last as long), so the table adds only
// its time; libzip reads the sources one after the other while it closes the archive, so the
// reading state is the table's, shared. The table must outlive the archive's close or discard.
class FinishedSources {
 public:
  explicit FinishedSources(size_t capacity);
  ~FinishedSources();
  FinishedSources(const FinishedSources&) = delete;
  FinishedSources& operator=(const FinishedSources&) = delete;

  // A source that hands libzip the original bytes `origin` names in the open package `package`
  // (the same for every entry), taking the time `mtime`; null when the table is full or libzip
  // refuses to make one.
  zip_source_t* AddOriginal(zip_t* archive, const RawOrigin& origin, port::FileHandle package, int64_t mtime);
  // A source that hands libzip `data` as it is.
  zip_source_t* Add(zip_t* archive, const FinishedData& data);

  struct Reading;
  struct Span {
    const RawOrigin* origin = nullptr;      // or
    const FinishedData* written = nullptr;  // in m_written
    int64_t mtime = 0;
    Reading* reading = nullptr;  // the table's
  };

 private:
  zip_source_t* AddSpan(zip_t* archive, const Span& span);

  std::vector<Span> m_spans;  // reserved once: libzip keeps pointers into it
  std::deque<FinishedData> m_written;
  std::unique_ptr<Reading> m_reading;
};

// Size and CRC-32 of a file, read to its end; none when it can't be read.
struct FileDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
};
bool DigestFile(const std::string& path, FileDigest* digest);
// The same for a file open for reading (a regular file); its position is left anywhere.
bool DigestOpenFile(port::FileHandle fd, FileDigest* digest);

}  // namespace cratekit
